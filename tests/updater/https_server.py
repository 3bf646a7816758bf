#!/usr/bin/env python3
"""A scripted HTTPS server on 127.0.0.1 for the update flow tests.

usage: https_server.py ROOT PORT_FILE CERT KEY [CERT KEY ...]

Listens on one port per certificate, plus one plain-TCP port that acts as an
HTTP CONNECT proxy, and writes the ports (certificate ports first, proxy port
last) to PORT_FILE once they all listen. Each request is answered from
ROOT/routes.json, read afresh for every request:

  {"/path?query": {"status": 200, "headers": {...}, "body": "text"
                   | "body_file": "name in ROOT", "chunked": false}}

A path without a route gets 404. A route whose headers give a Content-Length
is sent with that length, whatever the body's, and the connection is closed
after the body. Every request is logged as one JSON line in
ROOT/requests.log: {"port": index, "target": "/path?query", "headers": {...}}
(the proxy logs {"connect": "host:port"}).
"""
import http.server
import io
import json
import os
import select
import socket
import socketserver
import ssl
import sys
import threading
import time

ROOT = sys.argv[1]
PORT_FILE = sys.argv[2]
PAIRS = list(zip(sys.argv[3::2], sys.argv[4::2]))
LOG_LOCK = threading.Lock()


def log(entry):
    with LOG_LOCK, open(os.path.join(ROOT, "requests.log"), "a") as f:
        f.write(json.dumps(entry) + "\n")


def make_handler(index):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_GET(self):
            log({"port": index, "target": self.path,
                 "headers": {k: v for k, v in self.headers.items()}})
            try:
                with open(os.path.join(ROOT, "routes.json")) as f:
                    routes = json.load(f)
            except FileNotFoundError:
                routes = {}
            route = routes.get(self.path, {"status": 404, "body": "no route\n"})
            status = route.get("status", 200)
            self.send_response(status)
            for name, value in route.get("headers", {}).items():
                self.send_header(name, value)
            if status in (204, 304):
                self.end_headers()
                return
            if "body_file" in route:
                # Streamed from the file, so a large release costs the server
                # no more memory than one piece.
                body = open(os.path.join(ROOT, route["body_file"]), "rb")
                length = os.fstat(body.fileno()).st_size
            else:
                data = route.get("body", "").encode()
                body, length = io.BytesIO(data), len(data)
            with body:
                if route.get("chunked"):
                    self.send_header("Transfer-Encoding", "chunked")
                    self.end_headers()
                    while piece := body.read(4096):
                        self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                    self.wfile.write(b"0\r\n\r\n")
                else:
                    # A route may declare its own length, true or not; the
                    # connection then ends with the body.
                    declared = any(k.lower() == "content-length" for k in route.get("headers", {}))
                    if declared:
                        self.close_connection = True
                    else:
                        self.send_header("Content-Length", str(length))
                    self.end_headers()
                    while piece := body.read(1 << 20):
                        self.wfile.write(piece)

    return Handler


class TlsServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, index, cert, key):
        super().__init__(("127.0.0.1", 0), make_handler(index))
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        # The handshake runs in the request's thread, so a client that
        # refuses the certificate cannot stall the accept loop.
        self.socket = context.wrap_socket(self.socket, server_side=True,
                                          do_handshake_on_connect=False)

    def handle_error(self, request, client_address):
        pass  # refused handshakes are what some tests expect


class ProxyHandler(socketserver.BaseRequestHandler):
    def handle(self):
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.request.recv(4096)
            if not chunk:
                return
            head += chunk
        request_line = head.split(b"\r\n", 1)[0].decode()
        method, target = request_line.split(" ")[:2]
        log({"connect": target} if method == "CONNECT" else {"proxy": request_line})
        if method != "CONNECT":
            self.request.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
            return
        host, port = target.rsplit(":", 1)
        upstream = socket.create_connection((host, int(port)))
        self.request.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        sockets = [self.request, upstream]
        try:
            while True:
                readable, _, _ = select.select(sockets, [], [])
                for s in readable:
                    data = s.recv(65536)
                    if not data:
                        return
                    (upstream if s is self.request else self.request).sendall(data)
        finally:
            upstream.close()


class Proxy(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    servers = [TlsServer(i, cert, key) for i, (cert, key) in enumerate(PAIRS)]
    servers.append(Proxy(("127.0.0.1", 0), ProxyHandler))
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    ports = " ".join(str(s.server_address[1]) for s in servers)
    with open(PORT_FILE + ".tmp", "w") as f:
        f.write(ports + "\n")
    os.replace(PORT_FILE + ".tmp", PORT_FILE)
    # Serve until the test that started us is gone, even if it crashed.
    parent = os.getppid()
    while os.getppid() == parent:
        time.sleep(0.2)


if __name__ == "__main__":
    main()
