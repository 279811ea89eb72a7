#!/usr/bin/env python3
"""A phone reachable over IP, for the IP notification queue tests: receives
datagrams on 127.0.0.1:2948 and prints one line per datagram, the sender's
port and the bytes in hexadecimal. Prints "ready" once bound. One thread only
receives, into a large buffer, so a burst of a thousand is not dropped while
lines are printed."""
import queue
import socket
import threading

s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
for option in (getattr(socket, "SO_RCVBUFFORCE", None), socket.SO_RCVBUF):
    if option is None:
        continue
    try:
        s.setsockopt(socket.SOL_SOCKET, option, 8 << 20)
        break
    except OSError:
        pass
s.bind(("127.0.0.1", 2948))
received = queue.Queue()


def receive():
    while True:
        received.put(s.recvfrom(70000))


threading.Thread(target=receive, daemon=True).start()
print("ready", flush=True)
while True:
    data, peer = received.get()
    print("%d %s" % (peer[1], data.hex()), flush=True)
