#!/usr/bin/env python3
"""A push proxy stand-in for the centre's push proxy queue tests. Prints its
port, then for every request one line of JSON: the request's raw bytes (hex)
and what it found wrong when it read the request as a PAP 2.0 submission
(request line, header lines, multipart/related body with each part's
Content-Length, the control document through xml.etree, the Basic
credentials). It answers by the mode given on its standard input, one word a
line: "202" (the default), "400", "close" (no answer at all) or "slow" (202
after 300 ms); each mode
taken is acknowledged with a line "mode <word>", so that a test knows the
next request is answered by it."""
import base64
import json
import os
import socket
import sys
import threading
import time
import xml.etree.ElementTree as ET

mode = "202"
out = threading.Lock()  # one line at a time from the reading threads


def say(line):
    with out:
        print(line, flush=True)


def read_modes():
    global mode
    for line in sys.stdin:
        if line.strip():
            mode = line.strip()
            say("mode " + mode)
    os._exit(0)  # the test program has gone


def check(raw):
    errors = []
    head, _, body = raw.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    request_line, fields = lines[0], lines[1:]
    if not (request_line.startswith("POST /") and request_line.endswith(" HTTP/1.0")):
        errors.append("request line " + request_line)
    names = [f.split(":", 1)[0] for f in fields]
    headers = {f.split(":", 1)[0].lower(): f.split(":", 1)[1].strip() for f in fields}
    wanted = ["User-Agent", "Accept", "Connection", "Host", "Content-Type", "Content-Length"]
    if "Authorization" in names:
        wanted.insert(3, "Authorization")
    if names != wanted:
        errors.append("header order " + ",".join(names))
    if int(headers.get("content-length", "-1")) != len(body):
        errors.append("body length")
    ctype = headers.get("content-type", "")
    if not ctype.startswith("multipart/related; boundary=\"") or 'type="application/xml"' not in ctype:
        errors.append("content type " + ctype)
    boundary = ctype.split('boundary="', 1)[1].split('"', 1)[0].encode()
    user = ""
    if "authorization" in headers:
        user = base64.b64decode(headers["authorization"].split(" ", 1)[1]).decode()
    delimiter = b"--" + boundary + b"\r\n"
    if not body.startswith(delimiter) or not body.endswith(b"\r\n--" + boundary + b"--\r\n"):
        errors.append("delimiters")
    parts = []
    rest = body[len(delimiter):]
    for _ in range(2):
        phead, _, rest = rest.partition(b"\r\n\r\n")
        pfields = dict(l.split(": ", 1) for l in phead.decode("latin-1").split("\r\n"))
        length = int(pfields["Content-Length"])
        content, rest = rest[:length], rest[length:]
        parts.append((pfields, content))
        if rest.startswith(b"\r\n"):
            rest = rest[2:]
        if rest.startswith(delimiter):
            rest = rest[len(delimiter):]
    if rest != b"--" + boundary + b"--\r\n":
        errors.append("after the parts")
    control = ET.fromstring(parts[0][1])
    message = control.find("push-message")
    address = message.find("address").get("address-value")
    return {
        "errors": errors,
        "boundary": boundary.decode(),
        "user": user,
        "push_id": message.get("push-id"),
        "address": address,
        "content_headers": parts[1][0],
        "content": parts[1][1].hex(),
        "raw": raw.hex(),
    }


def serve(conn):
    with conn:
        raw = b""
        while b"\r\n\r\n" not in raw:
            data = conn.recv(65536)
            if not data:
                return
            raw += data
        head = raw.split(b"\r\n\r\n", 1)[0].decode("latin-1").lower()
        length = int(head.split("content-length:", 1)[1].split("\r\n", 1)[0])
        while len(raw.split(b"\r\n\r\n", 1)[1]) < length:
            data = conn.recv(65536)
            if not data:
                break
            raw += data
        try:
            verdict = check(raw)
        except Exception as e:  # a request this reader cannot take is a finding too
            verdict = {"errors": ["unreadable: %r" % e], "raw": raw.hex()}
        say(json.dumps(verdict))
        if mode == "close":
            return
        accepted = mode in ("202", "slow")
        if mode == "slow":
            time.sleep(0.3)
        status = "202 Accepted" if accepted else "400 Bad Request"
        body = ('<?xml version="1.0"?><pap><push-response push-id="x"><response-result code="%s"/>'
                '</push-response></pap>' % ("1001" if accepted else "2000")).encode()
        conn.sendall(("HTTP/1.0 %s\r\nContent-Type: application/xml\r\nContent-Length: %d\r\n\r\n"
                      % (status, len(body))).encode() + body)


listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", 0))
listener.listen(16)
print(listener.getsockname()[1], flush=True)
threading.Thread(target=read_modes, daemon=True).start()
while True:
    c, _ = listener.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
