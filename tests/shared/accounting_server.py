#!/usr/bin/env python3
# A stand-in for an operator's accounting web application, started by the
# accounting callback tests: it logs every request and answers as its path
# says. Usage: accounting_server.py LOGFILE; prints the port it listens on.
#
# Paths: /ok, /deny, /denymsg, /code/<n>, /error, /close (no answer),
# /hang (answers after 5 s), /route/<text>, /okclose (Connection: close),
# /answer/<text> (the text, %-escaped in the path, as the body).
# Log lines: "<client port> <Connection header or -> <request target>".
import http.server
import sys
import time
import urllib.parse

log = open(sys.argv[1], "a", buffering=1)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        connection = self.headers.get("Connection", "-")
        log.write("%d %s %s\n" % (self.client_address[1], connection, self.path))
        parts = self.path.split("?", 1)[0].split("/")
        mode = parts[1] if len(parts) > 1 else ""
        arg = urllib.parse.unquote(parts[2]) if len(parts) > 2 else ""
        status, body, close = 200, "OK", False
        if mode == "deny":
            body = "<html>PreAuth=Deny</html>"
        elif mode == "denymsg":
            body = "Result: preauth=deny\r\nRejectMessage=   Not enough money<br>\r\n"
        elif mode == "code":
            body = "SMPPErrorCode= " + arg + "\r\nRejectMessage=No\tway"
        elif mode == "error":
            status, body = 500, "PreAuth=Accept"
        elif mode == "close":
            self.close_connection = True
            return
        elif mode == "hang":
            time.sleep(5)
        elif mode == "route":
            body = "smscroute= " + arg + "  \r\n"
        elif mode == "answer":
            body = arg
        elif mode == "okclose":
            close = True
        data = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(data)))
        if close:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        self.wfile.write(data)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()
