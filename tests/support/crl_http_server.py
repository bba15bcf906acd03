#!/usr/bin/python3
"""Loopback HTTP server for CRL downloads and for time-stamp and OCSP exchanges.

Usage: crl_http_server.py DOCUMENT_DIR REQUEST_LOG

Listens on 127.0.0.1 on a port the system picks and writes that port as the first line of its
standard output. GET /NAME serves DOCUMENT_DIR/NAME. Query parameters change the answer:
  delay=SECONDS   wait before answering
  status=CODE     answer with that status and no body
  redirect=URL    answer 302 with Location URL
  loop=1          answer 302 with Location the request itself
  garbage=1       answer 200 with text that is no CRL
  stream=BYTES    answer 200 with BYTES bytes and no Content-Length (connection close)
Every request is appended to REQUEST_LOG as "METHOD PATH USER-AGENT".

POST /NAME answers with the responder NAME of DOCUMENT_DIR/responders.json, read at every
request so that a test can switch it at any time:
  {"NAME": {"kind": "tsp" | "ocsp",
            "args": [...],          arguments of "openssl ts -reply" or "openssl ocsp"
                                    (the request and answer files are added)
            "env": {...},           further environment (OPENSSL_CONF for an engine, what
                                    openssl needs to load it, libfaketime for a frozen clock)
            "mode": "normal" | "status500" | "html" | "drop" | "empty" | "huge" | "badsig",
            "delay": SECONDS}}      wait before answering
openssl runs one-shot per request (-queryfile/-out, -reqin/-respout). The request body is kept
as DOCUMENT_DIR/NAME.request.der, the answer openssl made as DOCUMENT_DIR/NAME.response.der,
and the POST is logged as
"POST PATH USER-AGENT|CONTENT-TYPE|CONNECTION|PROXY-AUTHORIZATION".
Mode "badsig" answers an OCSP request with openssl's answer whose signature has its last bit
flipped. What openssl writes goes to DOCUMENT_DIR/openssl.log. Stops on SIGTERM.
"""
import json
import subprocess
import tempfile
import http.server
import os
import signal
import sys
import threading
import time
import urllib.parse


def der_value(data, at):
    """The start and length of the value of the DER element at `at`."""
    first = data[at + 1]
    if first < 0x80:
        return at + 2, first
    n = first & 0x7f
    return at + 2 + n, int.from_bytes(data[at + 2:at + 2 + n], "big")


def flip_ocsp_signature(answer):
    """OCSPResponse {status, [0] {type, OCTET STRING BasicOCSPResponse {tbs, algorithm,
    BIT STRING signature, ...}}}: the last bit of the signature flipped."""
    data = bytearray(answer)
    at, _ = der_value(data, 0)              # OCSPResponse
    start, length = der_value(data, at)     # responseStatus
    at, _ = der_value(data, start + length)  # [0]
    at, _ = der_value(data, at)             # ResponseBytes
    start, length = der_value(data, at)     # responseType
    at, _ = der_value(data, start + length)  # response OCTET STRING
    at, _ = der_value(data, at)             # BasicOCSPResponse
    start, length = der_value(data, at)     # tbsResponseData
    start, length = der_value(data, start + length)  # signatureAlgorithm
    start, length = der_value(data, start + length)  # signature
    data[start + length - 1] ^= 0x01
    return bytes(data)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, fmt, *args):
        pass

    def log_line(self, line):
        with self.server.log_lock:
            with open(self.server.request_log, "a", encoding="utf-8") as log:
                log.write(line + "\n")

    def answer(self, status, body, content_type):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length > 0 else b""
        # Proxied requests carry the whole URL as their path.
        path = urllib.parse.urlsplit(self.path).path
        name = os.path.basename(path)
        self.log_line("%s %s %s|%s|%s|%s" % (
            self.command, path, self.headers.get("User-Agent", "-"),
            self.headers.get("Content-Type", "-"), self.headers.get("Connection", "-"),
            self.headers.get("Proxy-Authorization", "-")))
        try:
            with open(os.path.join(self.server.document_dir, "responders.json"),
                      encoding="utf-8") as f:
                responders = json.load(f)
        except (OSError, ValueError):
            responders = {}
        spec = responders.get(name)
        try:
            if spec is None:
                self.answer(404, b"", "text/plain")
                return
            with open(os.path.join(self.server.document_dir, name + ".request.der"), "wb") as f:
                f.write(body)
            if spec.get("delay"):
                time.sleep(float(spec["delay"]))
            mode = spec.get("mode", "normal")
            if mode == "drop":
                self.close_connection = True
                self.connection.shutdown(2)
                return
            if mode == "html":
                self.answer(200, b"<html><body>Service unavailable</body></html>\n", "text/html")
                return
            if mode == "huge":
                self.send_response(200)
                self.end_headers()
                chunk = b"0" * 65536
                for _ in range(int(spec.get("size", 5 * 1024 * 1024)) // len(chunk)):
                    self.wfile.write(chunk)
                return
            if mode == "empty":
                self.answer(200, b"", "application/octet-stream")
                return
            answer = self.run_openssl(spec, body)
            if mode == "badsig" and answer:
                answer = flip_ocsp_signature(answer)
            with open(os.path.join(self.server.document_dir, name + ".response.der"), "wb") as f:
                f.write(answer)
            kind = "timestamp-reply" if spec.get("kind") == "tsp" else "ocsp-response"
            status = 500 if mode == "status500" else (200 if answer else 500)
            self.answer(status, answer, "application/" + kind)
        except (BrokenPipeError, ConnectionResetError, OSError):
            pass

    def run_openssl(self, spec, body):
        with tempfile.TemporaryDirectory(dir=self.server.document_dir) as tmp:
            request = os.path.join(tmp, "request.der")
            response = os.path.join(tmp, "response.der")
            with open(request, "wb") as f:
                f.write(body)
            if spec.get("kind") == "tsp":
                command = ["/usr/bin/openssl", "ts", "-reply", "-queryfile", request,
                           "-out", response] + spec.get("args", [])
            else:
                command = ["/usr/bin/openssl", "ocsp", "-reqin", request,
                           "-respout", response] + spec.get("args", [])
            env = dict(os.environ)
            env["TZ"] = "UTC"
            env.update(spec.get("env", {}))
            with open(os.path.join(self.server.document_dir, "openssl.log"), "ab") as log:
                subprocess.run(command, env=env, stdout=log, stderr=log, timeout=60,
                               check=False)
            try:
                with open(response, "rb") as f:
                    return f.read()
            except OSError:
                return b""

    def do_GET(self):
        with self.server.log_lock:
            with open(self.server.request_log, "a", encoding="utf-8") as log:
                log.write("%s %s %s\n" % (self.command, self.path,
                                          self.headers.get("User-Agent", "-")))
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        try:
            if "delay" in query:
                time.sleep(float(query["delay"]))
            if "status" in query:
                self.send_response(int(query["status"]))
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if "redirect" in query:
                self.send_response(302)
                self.send_header("Location", query["redirect"])
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if "loop" in query:
                self.send_response(302)
                self.send_header("Location", self.path)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if "garbage" in query:
                body = b"<html><body>This is not a CRL</body></html>\n"
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
                return
            if "stream" in query:
                remaining = int(query["stream"])
                self.send_response(200)
                self.end_headers()
                chunk = b"0" * 65536
                while remaining > 0:
                    n = min(remaining, len(chunk))
                    self.wfile.write(chunk[:n])
                    remaining -= n
                return
            name = os.path.basename(urllib.parse.unquote(url.path))
            path = os.path.join(self.server.document_dir, name)
            if not name or not os.path.isfile(path):
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            with open(path, "rb") as f:
                body = f.read()
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError):
            pass


def main():
    if len(sys.argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.document_dir = sys.argv[1]
    server.request_log = sys.argv[2]
    server.log_lock = threading.Lock()

    def stop(signum, frame):
        threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, stop)
    sys.stdout.write("%d\n" % server.server_address[1])
    sys.stdout.flush()
    server.serve_forever()
    server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
