#!/usr/bin/env python3
"""A UCP/EMI or CIMD2 SMSC for the link tests, written from the public
interface descriptions. One JSON line per event on stdout ("listening",
"login", "submit", "alert", "alive", "answer", "bad_frame", ...).

  --protocol ucp|cimd   --port P (0: any)   --password W (others are refused)
  --reject PREFIX:CODE  recipients starting with PREFIX are refused with CODE
  --notify              a receipt (UCP 53 / CIMD2 23) follows each accepted
                        submission that asked for one. UCP 53 as EMI 4.x
                        reads it: AdC the message's originator (where the
                        notification goes), OAdC its recipient, SCTS the time
                        stamp the submission's ACK gave ("AdC:SCTS")
  --notify-own          ... sent on the connection of --connect-to instead
  --deliver TEXT        after login, deliver TEXT (UCP 52 / CIMD2 20), again
                        every second until the gateway acknowledges it
  --deliver-when FILE   ... only once FILE exists
  --connect-to PORT     open a connection to the gateway's receive port, log
                        in there and deliver --deliver on it
"""
import argparse
import json
import os
import socket
import sys
import threading
import time

STX, ETX, TAB = b"\x02", b"\x03", b"\x09"
lock = threading.Lock()
own_session = []  # the session of --connect-to, once logged in


def notify(session, ot, fields):
    """Sends a receipt now, or on the fake's own connection a moment later."""
    if session.opts.notify_own:
        def later():
            while not own_session:
                time.sleep(0.05)
            time.sleep(0.3)
            own_session[0].operation(ot, fields)
        threading.Thread(target=later, daemon=True).start()
    else:
        session.operation(ot, fields)


def emit(**event):
    with lock:
        sys.stdout.write(json.dumps(event, separators=(",", ":")) + "\n")
        sys.stdout.flush()


def checksum(data):
    return ("%02X" % (sum(data) & 0xFF)).encode()


# ---- UCP/EMI ------------------------------------------------------------------------------
def ucp_frame(trn, kind, ot, fields):
    data = "".join(f + "/" for f in fields)
    body = "%02d/%05d/%s/%02d/" % (trn, 14 + len(data) + 2, kind, ot) + data
    body = body.encode("latin-1")
    return STX + body + checksum(body) + ETX


def ucp_parse(inner):
    """Checks LEN and the checksum; fields or None."""
    text = inner.decode("latin-1")
    if len(text) < 16 or int(text[3:8]) != len(text):
        return None, "LEN"
    if checksum(inner[:-2]) != inner[-2:].upper():
        return None, "checksum"
    parts = text[:-2].split("/")
    return parts, None


def ira_text(hexs):
    try:
        return bytes.fromhex(hexs).decode("latin-1")
    except ValueError:
        return None


def unpack7(hexs, count):
    data = bytes.fromhex(hexs)
    out, acc, bits = [], 0, 0
    for b in data:
        acc |= b << bits
        bits += 8
        while bits >= 7 and len(out) < count:
            out.append(acc & 0x7F)
            acc >>= 7
            bits -= 7
    return bytes(out).decode("latin-1")


class UcpSession:
    def __init__(self, conn, opts, inbound):
        self.conn, self.opts, self.inbound = conn, opts, inbound
        self.trn = 0
        self.scts = 0

    def send(self, frame):
        self.conn.sendall(frame)

    def operation(self, ot, fields):
        self.send(ucp_frame(self.trn, "O", ot, fields))
        self.trn = (self.trn + 1) % 100

    def deliver(self, text):
        fields = [""] * 33
        fields[0], fields[1], fields[14] = "5555", "+447700900123", time.strftime("%d%m%y%H%M%S")
        fields[18], fields[20] = "3", text.encode("latin-1").hex().upper()
        self.operation(52, fields)

    def handle(self, parts):
        trn, kind, ot, f = int(parts[0]), parts[2], int(parts[3]), parts[4:-1]
        if kind == "R":
            emit(event="answer", ot=ot, ack=f[0] == "A", code=f[1] if f[0] == "N" else "", sm=f[-1])
            if ot == 52 and f[0] == "A":
                self.inbound.set()
            return
        if ot == 60:
            pwd = ira_text(f[4])
            emit(event="login", user=f[0], oton=f[1], onpi=f[2], styp=f[3], password=pwd, vers=f[6], n=len(f))
            if pwd == self.opts.password:
                self.send(ucp_frame(trn, "R", 60, ["A", ""]))
                if self.opts.deliver and not self.opts.connect_to:
                    threading.Thread(target=self.keep_delivering, daemon=True).start()
            else:
                self.send(ucp_frame(trn, "R", 60, ["N", "07", ""]))
        elif ot == 51:
            adc, oadc, otoa, mt = f[0], f[1], f[28], f[18]
            sender = unpack7(oadc[2:], int(oadc[:2], 16) * 4 // 7) if otoa == "5039" else oadc
            text = ira_text(f[20]) if mt == "3" else f[20]
            emit(event="submit", adc=adc, oadc=oadc, sender=sender, otoa=otoa, mt=mt, nb=f[19], msg=f[20], text=text,
                 nrq=f[3], nt=f[5], npid=f[6], rpid=f[13], xser=f[30], n=len(f))
            for rule in self.opts.reject:
                prefix, code = rule.split(":")
                if adc.startswith(prefix):
                    self.send(ucp_frame(trn, "R", 51, ["N", code, ""]))
                    return
            self.scts += 1
            scts = "010126%06d" % self.scts
            self.send(ucp_frame(trn, "R", 51, ["A", "", adc + ":" + scts]))
            if self.opts.notify and f[3] == "1":
                n = [""] * 33
                n[0], n[1], n[14], n[15], n[16] = oadc, adc, scts, "0", "000"
                n[17] = time.strftime("%d%m%y%H%M%S")
                n[18], n[20] = "3", b"delivered".hex().upper()
                notify(self, 53, n)
        elif ot == 31:
            emit(event="alert", adc=f[0], pid=f[1])
            self.send(ucp_frame(trn, "R", 31, ["A", ""]))
        else:
            self.send(ucp_frame(trn, "R", ot, ["N", "03", ""]))

    def keep_delivering(self):
        while self.opts.deliver_when and not os.path.exists(self.opts.deliver_when):
            time.sleep(0.1)
        while not self.inbound.is_set():
            try:
                self.deliver(self.opts.deliver)
            except OSError:
                return
            emit(event="delivered")
            self.inbound.wait(1.0)

    def frame(self, inner):
        parts, why = ucp_parse(inner)
        if parts is None:
            emit(event="bad_frame", why=why, frame=inner.decode("latin-1"))
            return
        self.handle(parts)

    def run(self):
        pending = b""
        while True:
            try:
                data = self.conn.recv(65536)
            except OSError:
                data = b""
            if not data:
                emit(event="closed")
                return
            pending += data
            while True:
                start = pending.find(STX)
                end = pending.find(ETX, start + 1)
                if start < 0 or end < 0:
                    break
                inner, pending = pending[start + 1:end], pending[end + 1:]
                self.frame(inner)


# ---- CIMD2 -----------------------------------------------------------------------------------
def cimd_frame(op, packet, params):
    body = STX + ("%02d:%03d" % (op, packet)).encode() + TAB
    for code, value in params:
        body += ("%03d:" % code).encode() + value.encode("latin-1") + TAB
    return body + checksum(body) + ETX


class CimdSession(UcpSession):
    def __init__(self, conn, opts, inbound):
        super().__init__(conn, opts, inbound)
        self.packet = 0

    def operation(self, op, params):
        self.send(cimd_frame(op, self.packet, params))
        self.packet = (self.packet + 2) % 256

    def deliver(self, text):
        self.operation(20, [(21, "5555"), (23, "+447700900123"), (60, time.strftime("%y%m%d%H%M%S")), (33, text)])

    def frame(self, inner):
        last = inner.rfind(TAB)
        if checksum(STX + inner[:last + 1]) != inner[last + 1:].upper():
            emit(event="bad_frame", why="checksum", frame=inner.decode("latin-1"))
            return
        items = inner[:last].decode("latin-1").split("\t")
        op, packet = int(items[0][:2]), int(items[0][3:])
        p = {}
        for item in items[1:]:
            p[item[:3]] = item[4:]
        if packet % 2 == 0 and op < 50:
            emit(event="bad_frame", why="even packet number from the client", frame=inner.decode("latin-1"))
        if op >= 50:
            emit(event="answer", op=op, code=p.get("900", ""))
            if op == 70 and "900" not in p:
                self.inbound.set()
            return
        if op == 1:
            emit(event="login", user=p.get("010"), password=p.get("011"))
            if p.get("011") == self.opts.password:
                self.send(cimd_frame(51, packet, []))
                if self.opts.deliver and not self.opts.connect_to:
                    threading.Thread(target=self.keep_delivering, daemon=True).start()
            else:
                self.send(cimd_frame(51, packet, [(900, "100"), (901, "Invalid login")]))
        elif op == 3:
            emit(event="submit", dest=p.get("021"), orig=p.get("023", ""), alpha=p.get("027", ""), text=p.get("033"),
                 binary=p.get("034"), udh=p.get("032"), dcs=p.get("030"), pid=p.get("052"), report=p.get("056"),
                 packet=packet)
            for rule in self.opts.reject:
                prefix, code = rule.split(":")
                if p.get("021", "").startswith(prefix):
                    self.send(cimd_frame(53, packet, [(900, code)]))
                    return
            self.scts += 1
            ts = "260101%06d" % self.scts
            self.send(cimd_frame(53, packet, [(21, p.get("021", "")), (60, ts)]))
            if self.opts.notify and p.get("056"):
                notify(self, 23, [(21, p.get("021", "")), (60, ts), (61, "4"), (63, ts)])
        elif op == 40:
            emit(event="alive")
            self.send(cimd_frame(90, packet, []))
        elif op == 2:
            emit(event="logout")
            self.send(cimd_frame(52, packet, []))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--protocol", default="ucp")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--password", default="secret")
    ap.add_argument("--reject", action="append", default=[])
    ap.add_argument("--notify", action="store_true")
    ap.add_argument("--notify-own", action="store_true")
    ap.add_argument("--deliver", default="")
    ap.add_argument("--deliver-when", default="")
    ap.add_argument("--connect-to", type=int, default=0)
    opts = ap.parse_args()
    session = UcpSession if opts.protocol == "ucp" else CimdSession
    inbound = threading.Event()

    if opts.connect_to:
        def connect_in():
            while True:
                try:
                    conn = socket.create_connection(("127.0.0.1", opts.connect_to))
                    break
                except OSError:
                    time.sleep(0.2)
            emit(event="connected_in")
            s = session(conn, opts, inbound)
            if opts.protocol == "ucp":
                s.operation(60, ["smsc", "6", "5", "1", b"x".hex(), "", "0100", "", "", "", "", ""])
            else:
                s.operation(1, [(10, "smsc"), (11, "x")])
            own_session.append(s)
            if opts.deliver:
                threading.Thread(target=s.keep_delivering, daemon=True).start()
            s.run()
        threading.Thread(target=connect_in, daemon=True).start()

    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", opts.port))
    srv.listen(10)
    emit(event="listening", port=srv.getsockname()[1])
    while True:
        conn, _ = srv.accept()
        emit(event="connect")
        threading.Thread(target=session(conn, opts, inbound).run, daemon=True).start()


if __name__ == "__main__":
    main()
