#!/usr/bin/python3
"""Loopback stand-in for the certificate repository web service.

Usage: repository_server.py DIR REQUEST_LOG

Listens on 127.0.0.1 on a port the system picks and writes that port as the first line of its
standard output. Serves HTTPS when DIR holds tls.pem and tls.key, plain HTTP otherwise.

DIR/table holds the answers, one per line:
  snils DIGITS FINGERPRINT [FINGERPRINT...]    fingerprints of an owner (getCertsByOwner)
  cert FINGERPRINT PEMFILE                      certificate by fingerprint (getCertsByIds)
DIR/mode, read at every request, changes how it answers (absent: "normal"):
  normal     200 with the SOAP answer; certificate lines end in "&#13;" and a line feed
  fault      500 "Internal Server Error" with a SOAP fault body
  chunked    the normal answer in chunked transfer coding
  pem        the certificate as PEM text (beginning with '-') in the <pkcs> element
  slow N     wait N seconds, then answer normally
  silent     accept the request and never answer
  close      close the connection without answering
Every request is appended to REQUEST_LOG as "POST PATH N" and its header and body are written to
DIR/request-N.head and DIR/request-N.body. Stops on SIGTERM.
"""
import os
import re
import signal
import socket
import socketserver
import ssl
import sys
import threading
import time

SOAP_HEAD = ('<?xml version="1.0" ?><S:Envelope xmlns:S="http://schemas.xmlsoap.org/soap/envelope/">'
             '<S:Body>')
SOAP_TAIL = '</S:Body></S:Envelope>'


def read_table(directory):
    owners, certs = {}, {}
    path = os.path.join(directory, "table")
    if not os.path.exists(path):
        return owners, certs
    with open(path, encoding="utf-8") as table:
        for line in table:
            parts = line.split()
            if len(parts) >= 2 and parts[0] == "snils":
                owners[parts[1]] = parts[2:]
            elif len(parts) == 3 and parts[0] == "cert":
                certs[parts[1].lower()] = parts[2]
    return owners, certs


def read_mode(directory):
    try:
        with open(os.path.join(directory, "mode"), encoding="utf-8") as f:
            return f.read().split()
    except OSError:
        return ["normal"]


def answer_body(directory, body, mode):
    owners, certs = read_table(directory)
    if "<ws:getCertsByOwner>" in body:
        m = re.search(r"<snils>(.*?)</snils>", body)
        fps = owners.get(m.group(1) if m else "", [])
        items = "".join("<certs><fingerprint>%s</fingerprint><state>1</state></certs>" % fp
                        for fp in fps)
        return SOAP_HEAD + "<ns2:getCertsByOwnerResponse xmlns:ns2=\"x\"><return>" + items + \
            "<total>%d</total></return></ns2:getCertsByOwnerResponse>" % len(fps) + SOAP_TAIL
    m = re.search(r"<fingerprint>(.*?)</fingerprint>", body)
    fp = re.sub("[ :]", "", m.group(1)).lower() if m else ""
    pem_file = certs.get(fp)
    if pem_file is None:
        return SOAP_HEAD + "<ns2:getCertsByIdsResponse xmlns:ns2=\"x\"><return><total>0</total>" \
            "</return></ns2:getCertsByIdsResponse>" + SOAP_TAIL
    with open(os.path.join(directory, pem_file), encoding="ascii") as f:
        pem = f.read()
    if mode[0] == "pem":
        value = pem.replace("&", "&amp;")
    else:
        lines = [l for l in pem.splitlines() if l and not l.startswith("-----")]
        value = "".join(l + "&#13;\n" for l in lines)
    return SOAP_HEAD + "<ns2:getCertsByIdsResponse xmlns:ns2=\"x\"><return><certs><pkcs>" + value + \
        "</pkcs></certs><total>1</total></return></ns2:getCertsByIdsResponse>" + SOAP_TAIL


class Handler(socketserver.BaseRequestHandler):
    def read_request(self):
        sock = self.request
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = sock.recv(4096)
            if not chunk:
                return None, None
            data += chunk
        head, rest = data.split(b"\r\n\r\n", 1)
        m = re.search(rb"(?i)content-length:\s*(\d+)", head)
        length = int(m.group(1)) if m else 0
        while len(rest) < length:
            chunk = sock.recv(4096)
            if not chunk:
                break
            rest += chunk
        return head.decode("latin-1"), rest.decode("utf-8", "replace")

    def handle(self):
        server = self.server
        try:
            head, body = self.read_request()
        except (OSError, ssl.SSLError):
            return
        if head is None:
            return
        with server.lock:
            server.count += 1
            n = server.count
            path = head.split("\r\n", 1)[0].split(" ")[1] if " " in head else "?"
            with open(server.request_log, "a", encoding="utf-8") as log:
                log.write("POST %s %d\n" % (path, n))
            with open(os.path.join(server.directory, "request-%d.head" % n), "w",
                      encoding="latin-1", newline="") as f:
                f.write(head)
            with open(os.path.join(server.directory, "request-%d.body" % n), "w",
                      encoding="utf-8", newline="") as f:
                f.write(body)
        mode = read_mode(server.directory)
        sock = self.request
        if mode[0] == "silent":
            time.sleep(3600)
            return
        if mode[0] == "close":
            return
        if mode[0] == "slow":
            time.sleep(float(mode[1]))
        if mode[0] == "fault":
            payload = (SOAP_HEAD + "<S:Fault><faultcode>S:Server</faultcode><faultstring>denied"
                       "</faultstring></S:Fault>" + SOAP_TAIL).encode()
            reply = b"HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/xml\r\n" \
                b"Content-Length: %d\r\nConnection: close\r\n\r\n" % len(payload) + payload
        else:
            payload = answer_body(server.directory, body, mode).encode()
            if mode[0] == "chunked":
                chunks = b""
                for i in range(0, len(payload), 100):
                    part = payload[i:i + 100]
                    chunks += b"%x\r\n" % len(part) + part + b"\r\n"
                chunks += b"0\r\n\r\n"
                reply = b"HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n" \
                    b"Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n" + chunks
            else:
                reply = b"HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n" \
                    b"Content-Length: %d\r\nConnection: close\r\n\r\n" % len(payload) + payload
        try:
            sock.sendall(reply)
        except (OSError, ssl.SSLError):
            pass


class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def get_request(self):
        sock, addr = super().get_request()
        if self.tls is not None:
            sock.settimeout(10)
            try:
                sock = self.tls.wrap_socket(sock, server_side=True)
            except (OSError, ssl.SSLError):
                sock.close()
                raise OSError("handshake failed")
            sock.settimeout(None)
        return sock, addr


def main():
    directory, request_log = sys.argv[1], sys.argv[2]
    server = Server(("127.0.0.1", 0), Handler)
    server.directory = directory
    server.request_log = request_log
    server.lock = threading.Lock()
    server.count = 0
    server.tls = None
    cert, key = os.path.join(directory, "tls.pem"), os.path.join(directory, "tls.key")
    if os.path.exists(cert):
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        server.tls = ctx
    signal.signal(signal.SIGTERM, lambda *a: os._exit(0))
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
