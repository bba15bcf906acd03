#!/usr/bin/python3
"""Loopback HTTP server for CRL download tests.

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
Stops on SIGTERM.
"""
import http.server
import os
import signal
import sys
import threading
import time
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, fmt, *args):
        pass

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
