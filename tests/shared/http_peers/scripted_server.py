#!/usr/bin/env python3
"""HTTP test server of the HTTP client tests: answers by path with exact
bytes (chunked, interim 100, redirects, cut bodies, silence, slow drips),
counts TCP connections, keeps connections alive when asked. Prints its port.
With --log FILE every request line is appended to FILE as "<connection> <line>"
(the HTTP link tests read what the gateway sent from there). /record?...
stores its query as urllib.parse parses it, /recorded answers them all as JSON.
/script?status=...&body=...&times=N&silent=1 sets how /reply answers (the
body repeated N times, or silence); /reply?... keeps its query as it came
and answers so; /replied answers the kept queries, one a line."""
import json
import socket
import sys
import urllib.parse
import threading
import time

connections = 0
recorded = []  # the queries of /record requests, parsed
replied = []  # the queries of /reply requests, as sent
script = {"status": "200 OK", "body": "", "times": 1, "silent": False}
lock = threading.Lock()
log_path = None


def log_request(number, line):
    if log_path:
        with lock, open(log_path, "a", encoding="latin-1") as f:
            f.write(f"{number} {line}\n")


def read_head(conn, buf):
    while b"\r\n\r\n" not in buf:
        data = conn.recv(4096)
        if not data:
            return None, b""
        buf += data
    head, rest = buf.split(b"\r\n\r\n", 1)
    return head.decode("latin-1"), rest


def answer(status, body=b"", extra=""):
    return (f"HTTP/1.1 {status}\r\nContent-Length: {len(body)}\r\nContent-Type: text/plain\r\n{extra}\r\n").encode() + body


def handle(conn, port, number):
    buf = b""
    served = 0
    while True:
        head, buf = read_head(conn, buf)
        if head is None:
            return
        line = head.split("\r\n")[0]
        log_request(number, line)
        served += 1
        target = line.split(" ")[1]
        path = target.split("?")[0] if target.startswith("/link/") else target
        close = "connection: close" in head.lower()
        if path.startswith("/link/"):
            # What an HTTP service centre may answer to the gateway's HTTP link.
            name = path[len("/link/"):]
            if name == "ok":
                conn.sendall(answer("200 OK", b"Accepted"))
            elif name in ("401", "403", "500"):
                conn.sendall(answer(f"{name} Refused", b"no"))
            elif name == "failbody":
                conn.sendall(answer("200 OK", b"Status: REJECTED"))
            elif name == "failheader":
                conn.sendall(answer("200 OK", b"Accepted", "X-Status: REJECTED\r\n"))
            elif name == "msgid":
                conn.sendall(answer("200 OK", b"Accepted MessageID=ab12.;"))
            elif name == "http10":
                conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Length: 8\r\n\r\nAccepted")
            elif name == "http10keep":
                conn.sendall(b"HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 8\r\n\r\nAccepted")
            elif name == "dropsecond" and served == 2:
                return  # a kept connection the server ends instead of answering
            elif name == "dropsecond":
                conn.sendall(answer("200 OK", b"Accepted"))
            else:
                conn.sendall(answer("404 Not Found", b""))
        elif path == "/plain":
            conn.sendall(answer("200 OK", b"hello"))
        elif path == "/recorded":
            with lock:
                body = json.dumps(recorded, sort_keys=True).encode()
            conn.sendall(answer("200 OK", body))
        elif path == "/record" or path.startswith("/record?"):
            query = urllib.parse.urlsplit(path).query
            with lock:
                recorded.append(urllib.parse.parse_qs(query, keep_blank_values=True))
            conn.sendall(answer("200 OK", b"recorded"))
        elif path.startswith("/script?"):
            params = urllib.parse.parse_qs(urllib.parse.urlsplit(path).query, keep_blank_values=True,
                                           encoding="latin-1")
            with lock:
                script["status"] = params.get("status", ["200 OK"])[0]
                script["body"] = params.get("body", [""])[0]
                script["times"] = int(params.get("times", ["1"])[0])
                script["silent"] = "silent" in params
            conn.sendall(answer("200 OK", b"scripted"))
        elif path == "/reply" or path.startswith("/reply?"):
            with lock:
                replied.append(urllib.parse.urlsplit(path).query)
                now = dict(script)
            if now["silent"]:
                time.sleep(8)
                return
            conn.sendall(answer(now["status"], (now["body"] * now["times"]).encode("latin-1")))
        elif path == "/replied":
            with lock:
                body = "".join(q + "\n" for q in replied).encode("latin-1")
            conn.sendall(answer("200 OK", body))
        elif path == "/html":
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 8\r\nContent-Type: text/html\r\n\r\n<p>x</p>")
        elif path == "/count":
            with lock:
                conn.sendall(answer("200 OK", str(connections).encode()))
        elif path == "/echo" or path.startswith("/echo?"):
            conn.sendall(answer("200 OK", head.encode("latin-1")))
        elif path == "/chunked":
            conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
            for part in (b"3\r\nhel", b"\r\n2;x=y\r\nlo\r\n", b"0\r\n", b"\r\n"):
                time.sleep(0.05)
                conn.sendall(part)
        elif path == "/chunked-trailer":
            conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\nX-Sum: 1\r\n\r\n")
        elif path == "/chunked-bad":
            conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhelloXX0\r\n\r\n")
        elif path == "/chunked-cut":
            conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel")
            return
        elif path == "/continue":
            conn.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
            time.sleep(0.05)
            conn.sendall(answer("200 OK", b"hello"))
        elif path.startswith("/redirect/"):
            n = int(path.rsplit("/", 1)[1])
            if n == 0:
                conn.sendall(answer("200 OK", b"done"))
            else:
                conn.sendall(answer("302 Found", b"", f"Location: /redirect/{n - 1}\r\n"))
        elif path == "/redirect-same":
            conn.sendall(answer("302 Found", b"", f"Location: http://127.0.0.1:{port}/echo\r\n"))
        elif path == "/redirect-other":
            conn.sendall(answer("302 Found", b"", f"Location: http://localhost:{port}/echo\r\n"))
        elif path == "/close":
            conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nuntil close")
            return
        elif path == "/204":
            conn.sendall(b"HTTP/1.1 204 No Content\r\n\r\n")
        elif path == "/304":
            conn.sendall(b"HTTP/1.1 304 Not Modified\r\nETag: \"1\"\r\n\r\n")
        elif path == "/huge":
            # A body announced above any client's ceiling; only its start comes.
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100000000000\r\n\r\n" + b"x" * 65536)
            time.sleep(8)
            return
        elif path == "/cut":
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello")
            return
        elif path == "/nostatus":
            conn.sendall(b"HTTP/1.1 OK\r\nContent-Length: 2\r\n\r\nok")
        elif path == "/missing":
            conn.sendall(answer("404 Not Found", b"nope"))
        elif path == "/silent":
            time.sleep(8)
            return
        elif path == "/slow":
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n")
            for c in b"abcdef":
                time.sleep(0.4)
                conn.sendall(bytes([c]))
        else:
            conn.sendall(answer("404 Not Found", b""))
        if close:
            return


def serve(conn, port, number):
    try:
        handle(conn, port, number)
    except OSError:
        pass
    finally:
        conn.close()


def main():
    global connections, log_path
    if len(sys.argv) > 2 and sys.argv[1] == "--log":
        log_path = sys.argv[2]
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(50)
    port = listener.getsockname()[1]
    print(port, flush=True)
    while True:
        conn, _ = listener.accept()
        with lock:
            connections += 1
            number = connections
        threading.Thread(target=serve, args=(conn, port, number), daemon=True).start()


if __name__ == "__main__":
    main()
