#!/usr/bin/env python3
"""Content server and centre stand-in of the inbound MMS tests.

GET /mms/<name>      200, application/vnd.wap.mms-message, the file <dir>/<name>
GET /text/<name>     200, text/plain, the same file
GET /status/<code>   that status, text/plain
GET /drip/<name>     the file as /mms/ serves it, one byte a second
GET /<path>          any other path: the file <dir>/<path> when there is one, as /mms/
POST <anything>      the whole request (head and body) kept as <dir>/post-<n>.bin
                     (written whole, then renamed), answered with --post-status
                     and the bytes of --post-body (default 8C 81); status 0
                     closes the connection without an answer

Usage: mms_content_server.py <dir> [--post-status N] [--post-body FILE]. Prints its port.
"""
import http.server
import os
import sys
import threading
import time

directory = sys.argv[1]
post_status = 200
if "--post-status" in sys.argv:
    post_status = int(sys.argv[sys.argv.index("--post-status") + 1])
post_body = b"\x8c\x81"
if "--post-body" in sys.argv:
    with open(sys.argv[sys.argv.index("--post-body") + 1], "rb") as f:
        post_body = f.read()
counter = 0
lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, ctype, body):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def local_path(self):
        # A proxy is asked with the whole URL.
        path = self.path.split("?", 1)[0]
        if path.startswith("http://"):
            path = "/" + path[7:].split("/", 1)[-1]
        return path

    def do_GET(self):
        parts = self.local_path().split("/")
        if len(parts) >= 3 and parts[1] in ("mms", "text"):
            path = os.path.join(directory, os.path.basename(parts[2]))
            try:
                with open(path, "rb") as f:
                    body = f.read()
            except OSError:
                self.answer(404, "text/plain", b"missing")
                return
            ctype = "application/vnd.wap.mms-message" if parts[1] == "mms" else "text/plain"
            self.answer(200, ctype, body)
        elif len(parts) >= 3 and parts[1] == "drip":
            self.send_response(200)
            self.send_header("Content-Type", "application/vnd.wap.mms-message")
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.flush()
            try:
                for _ in range(1000):
                    self.wfile.write(b"\x8c")
                    self.wfile.flush()
                    time.sleep(1)
            except OSError:
                pass
        elif len(parts) >= 3 and parts[1] == "status":
            self.answer(int(parts[2]), "text/plain", b"status")
        else:
            root = os.path.realpath(directory)
            path = os.path.realpath(os.path.join(root, self.local_path().lstrip("/")))
            if path.startswith(root + os.sep) and os.path.isfile(path):
                with open(path, "rb") as f:
                    self.answer(200, "application/vnd.wap.mms-message", f.read())
            else:
                self.answer(404, "text/plain", b"unknown")

    def do_POST(self):
        global counter
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        head = self.requestline + "\r\n" + "".join("%s: %s\r\n" % kv for kv in self.headers.items())
        with lock:
            counter += 1
            n = counter
        path = os.path.join(directory, "post-%d.bin" % n)
        with open(path + ".tmp", "wb") as f:
            f.write(head.encode("latin-1") + b"\r\n" + body)
        os.rename(path + ".tmp", path)
        if post_status == 0:
            self.close_connection = True
            self.connection.shutdown(2)
            return
        self.answer(post_status, "application/vnd.wap.mms-message", post_body)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
