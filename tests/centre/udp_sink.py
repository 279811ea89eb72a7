#!/usr/bin/env python3
"""A phone reachable over IP, for the IP notification queue tests: receives
datagrams on 127.0.0.1:2948 and prints one line per datagram, the sender's
port and the bytes in hexadecimal. Prints "ready" once bound."""
import socket

s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 2948))
print("ready", flush=True)
while True:
    data, peer = s.recvfrom(70000)
    print("%d %s" % (peer[1], data.hex()), flush=True)
