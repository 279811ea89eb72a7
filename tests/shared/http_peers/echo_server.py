#!/usr/bin/env python3
"""HTTP/1.1 peer of the request tests, on the standard library's http.server:
answers every request with what that server parsed of it, so a test sees the
request as an independent reader did. The answer body is the request line,
the header lines in order, "Peer-Port: <client port>" (one port for requests
on one kept connection), an empty line and the request body as received.
/redirect/<code> answers with that status and "Location: /echo" (or the
URL given as ?to=);
?sleep=<seconds> waits that long before answering. Prints its port."""
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        path = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(path.query)
        if "sleep" in query:
            time.sleep(float(query["sleep"][0]))
        if path.path.startswith("/redirect/"):
            self.send_response(int(path.path.split("/")[2]))
            self.send_header("Location", query.get("to", ["/echo"])[0])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        text = self.requestline + "\r\n"
        text += "".join(f"{name}: {value}\r\n" for name, value in self.headers.items())
        text += f"Peer-Port: {self.client_address[1]}\r\n\r\n"
        content = text.encode("latin-1") + body
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(content)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(content)

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = answer


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
