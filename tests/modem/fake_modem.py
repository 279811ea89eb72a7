#!/usr/bin/env python3
"""A GSM modem (DCE) for the tests, on a pseudo-terminal or on TCP.

It answers the AT commands the modem links and the modem reception use,
keeps message storages (PDU and text entries), injects +CMT/+CDS
indications at chosen moments and records every command it receives.
Used by the modem device, reception and link tests and the benchmarks.

Start:  fake_modem.py --config CONFIG.json [--tcp] [--log FILE]
It prints one JSON line on stdout once it is ready:
  {"pty": "/dev/pts/N", "port": P, "control": C}
("pty" in pseudo-terminal mode, "port" in TCP mode.) It runs until its
standard input closes or it gets SIGTERM.

Control (TCP, 127.0.0.1:C): one JSON object a line, one JSON answer a line.
  {"cmd": "inject", "text": "...", "bytewise": false}  send at once
  {"cmd": "add", "storage": "SM", "entry": {...}}     store an entry
  {"cmd": "log"}             -> {"log": [every command received]}
  {"cmd": "storage", "storage": "SM"} -> {"entries": [...]}
  {"cmd": "set", "key": K, "value": V}  change a configuration key
  {"cmd": "wait", "match": "AT+CNMA", "count": 1, "seconds": 10}
                             -> {"ok": true} once that many logged commands
                                start with match (case-insensitive)

Configuration keys (all optional):
  echo (true)            ATE0/ATE1 change it
  baud (0)               pseudo-terminal: answer only when the line is set to
                         this speed (0: any)
  silent_until_escape    say nothing until "+++" and an ESC were received
  silent_until_plus      say nothing until "+++" was received
  atz_error              answer ATZ with ERROR
  identity               the ATI0 text ("Fake modem" by default)
  storages               {"SM": [entry, ...], "ME": [...], "BR": [...]};
                         an entry: {"index": n (default: next free),
                         "stat": 0 unread / 1 read, "pdu": hex} or
                         {"stat", "sender", "text", "time"} for text mode
  cpms_list              storages "AT+CPMS=?" names (default: SM, ME)
  cpms_used              {"SM": n}: the used count "AT+CPMS=" reports
                         instead of the real one
  text_unread_error      text mode: AT+CMGL="REC UNREAD" answers ERROR
  mark_read (true)       listing an unread entry marks it read
  cmgs_ref (1)           first +CMGS reference
  csca                   the service centre number "+CSCA:" reports
  login                  TCP: {"user": u, "password": p,
                         "user_prompt": "Username: ",
                         "password_prompt": "Password: "}
  banner                 TCP: text sent after the login
  rules                  [{"match": prefix, "reply": raw text,
                         "inject": raw text, "where": "before" | "middle" |
                         "after", "bytewise": false, "times": 1,
                         "silent": false}]; the first rule whose match
                         begins the command (case-insensitive) applies;
                         "SMS:" matches the text sent after the prompt.
"""

import argparse
import json
import os
import select
import signal
import socket
import sys
import termios
import time
import tty

ESC = 0x1B
CTRL_Z = 0x1A

BAUDS = {
    termios.B2400: 2400, termios.B9600: 9600, termios.B19200: 19200, termios.B38400: 38400,
    termios.B57600: 57600, termios.B115200: 115200,
}


class Modem:
    def __init__(self, config, log_path):
        self.config = config
        self.echo = config.get("echo", True)
        self.text_mode = False
        self.storages = {}
        for name, entries in config.get("storages", {}).items():
            for e in entries:
                self.add_entry(name, dict(e))
        self.storages.setdefault("SM", [])
        self.storages.setdefault("ME", [])
        self.current = "SM"
        self.log = []
        self.log_file = open(log_path, "a", encoding="utf-8") if log_path else None
        self.rules = [dict(r) for r in config.get("rules", [])]
        self.seen_plus = False
        self.seen_esc = False
        self.in_prompt = False
        self.line = bytearray()
        self.ref = int(config.get("cmgs_ref", 1))
        self.pending = "AT+CMGS"
        self.out = None  # callable(bytes, bytewise)
        self.speed_ok = lambda: True

    # ---- storages ----
    def add_entry(self, name, entry):
        entries = self.storages.setdefault(name, [])
        if "index" not in entry:
            used = {e["index"] for e in entries}
            i = 1
            while i in used:
                i += 1
            entry["index"] = i
        entry.setdefault("stat", 0)
        entries.append(entry)
        entries.sort(key=lambda e: e["index"])

    # ---- output ----
    def send(self, data, bytewise=False):
        if isinstance(data, str):
            data = data.encode("latin-1")
        if data:
            self.out(data, bytewise)

    def record(self, text):
        self.log.append(text)
        if self.log_file:
            self.log_file.write(text.encode("unicode_escape").decode("ascii") + "\n")
            self.log_file.flush()

    # ---- input ----
    def receive(self, data):
        for b in data:
            self.receive_byte(b)

    def receive_byte(self, b):
        if self.in_prompt:
            if b == CTRL_Z:
                self.in_prompt = False
                text = self.line.decode("latin-1")
                self.line.clear()
                self.record("SMS:" + text)
                self.after_sms(text)
            elif b == ESC:
                self.in_prompt = False
                self.line.clear()
                self.record("SMS-CANCELLED")
            else:
                self.line.append(b)
            return
        if b == ESC:
            self.seen_esc = True
            self.record("<ESC>")
            return
        if b in (0x0D,):
            text = self.line.decode("latin-1")
            self.line.clear()
            if self.echo and not self.quiet():
                self.send(text + "\r")
            self.command(text)
            return
        if b == 0x0A and not self.line:
            return
        self.line.append(b)
        if self.line.endswith(b"+++"):
            self.seen_plus = True
            del self.line[-3:]
            self.record("+++")

    def quiet(self):
        if self.config.get("silent_until_escape") and not (self.seen_plus and self.seen_esc):
            return True
        if self.config.get("silent_until_plus") and not self.seen_plus:
            return True
        return not self.speed_ok()

    # ---- answers ----
    def find_rule(self, text):
        for r in self.rules:
            if r.get("times", 1) == 0:
                continue
            if text.upper().startswith(r["match"].upper()):
                r["times"] = r.get("times", 1) - 1
                return r
        return None

    def answer(self, text, body):
        """body: the reply (raw) the modem gives; a rule may change it."""
        rule = self.find_rule(text)
        if rule and rule.get("silent"):
            return
        if rule and "reply" in rule:
            body = rule["reply"]
        if self.quiet():
            return
        inject = rule.get("inject") if rule else None
        if not inject:
            self.send(body)
            return
        where = rule.get("where", "before")
        bytewise = rule.get("bytewise", False)
        if where == "before":
            self.send(inject, bytewise)
            self.send(body)
        elif where == "after":
            self.send(body)
            self.send(inject, bytewise)
        else:
            half = len(body) // 2
            self.send(body[:half])
            self.send(inject, bytewise)
            self.send(body[half:])

    @staticmethod
    def ok(*lines):
        return "".join("\r\n%s\r\n" % l for l in lines) + "\r\nOK\r\n"

    ERROR = "\r\nERROR\r\n"

    def command(self, text):
        stripped = text.replace("\x00", "").strip()  # some clients end a command with CR NUL
        if not stripped:
            return
        self.record(stripped)
        up = stripped.upper()
        if not up.startswith("AT"):
            self.answer(stripped, self.ERROR)
            return
        body = self.dispatch(up, stripped)
        if body is not None:
            self.answer(stripped, body)

    def storage_counts(self, name):
        used = len(self.storages.get(name, []))
        return self.config.get("cpms_used", {}).get(name, used), 255

    def dispatch(self, up, text):
        c = self.config
        if up in ("AT", "ATE0V1", "ATV1", "ATH0", "ATH", "AT+CMEE=1", "AT+CMEE=0", "AT&F", "ATQ0", "AT+CSDH=0",
                  "AT+CSDH=1") or up.startswith("AT+CNMI=") or up.startswith("AT+CGATT") or \
                up.startswith("AT+CGSMS") or up.startswith("AT+CFUN=") or up.startswith("AT+CNMA") or \
                up.startswith("AT+CPIN="):
            if up.startswith("ATE0"):
                self.echo = False
            return self.ok()
        if up in ("ATE0", "ATE1"):
            self.echo = up == "ATE1"
            return self.ok()
        if up == "ATZ":
            return self.ERROR if c.get("atz_error") else self.ok()
        if up in ("ATI0", "ATI", "AT+CGMI", "AT+CGMM", "AT+CGMR", "AT+CGSN"):
            return self.ok(c.get("identity", "Fake modem"))
        if up == "AT+CFUN?":
            return self.ok("+CFUN: 1")
        if up == "AT+CPIN?":
            return self.ok("+CPIN: READY")
        if up == "AT+CSCA?":
            return self.ok('+CSCA: "%s",145' % c.get("csca", "+447000000000"))
        if up.startswith("AT+CSCA=") or up.startswith("AT+CSCS="):
            return self.ok()
        if up == "AT+CSMS?":
            return self.ok("+CSMS: %d,1,1,1" % c.get("csms", 0))
        if up == "AT+CSMS=?":
            return self.ok("+CSMS: (0,1)")
        if up.startswith("AT+CSMS="):
            return self.ok("+CSMS: 1,1,1")
        if up == "AT+CMGF?":
            return self.ok("+CMGF: %d" % (1 if self.text_mode else 0))
        if up == "AT+CMGF=?":
            return self.ok("+CMGF: (0,1)")
        if up in ("AT+CMGF=0", "AT+CMGF=1"):
            self.text_mode = up.endswith("1")
            return self.ok()
        if up == "AT+CNMI?":
            return self.ok("+CNMI: 2,0,0,0,0")
        if up == "AT+CNMI=?":
            return self.ok("+CNMI: (0-2),(0-3),(0-3),(0,1),(0,1)")
        if up == "AT+CPMS=?":
            names = ",".join('"%s"' % n for n in c.get("cpms_list", ["SM", "ME"]))
            return self.ok("+CPMS: (%s),(%s),(%s)" % (names, names, names))
        if up == "AT+CPMS?":
            used, total = self.storage_counts(self.current)
            return self.ok('+CPMS: "%s",%d,%d,"%s",%d,%d,"%s",%d,%d' % (
                self.current, used, total, self.current, used, total, self.current, used, total))
        if up.startswith("AT+CPMS="):
            names = [n.strip().strip('"').upper() for n in text[8:].split(",")]
            if not names or names[0] not in self.storages and names[0] not in c.get("cpms_list", ["SM", "ME"]):
                return "\r\n+CMS ERROR: 302\r\n"
            self.current = names[0]
            self.storages.setdefault(self.current, [])
            used, total = self.storage_counts(self.current)
            return self.ok("+CPMS: %d,%d,%d,%d,%d,%d" % (used, total, used, total, used, total))
        if up.startswith("AT+CMGL"):
            return self.list_messages(text[7:].lstrip("=").strip())
        if up.startswith("AT+CMGR="):
            return self.read_message(text[8:].strip())
        if up.startswith("AT+CMGD="):
            try:
                index = int(text[8:].split(",")[0])
            except ValueError:
                return self.ERROR
            entries = self.storages.get(self.current, [])
            for e in entries:
                if e["index"] == index:
                    entries.remove(e)
                    return self.ok()
            return "\r\n+CMS ERROR: 321\r\n"
        if up.startswith("AT+CMGS=") or up.startswith("AT+CMGW="):
            if self.quiet():
                return None
            rule = self.find_rule(text)
            self.in_prompt = True
            self.pending = up[:7]
            self.send(rule["reply"] if rule and "reply" in rule else "\r\n> ")
            return None
        return self.ERROR

    def after_sms(self, text):
        if self.pending == "AT+CMGW":
            self.add_entry(self.current, {"stat": 2, "pdu": text} if not self.text_mode else
                           {"stat": 2, "sender": "", "text": text})
            self.answer("SMS:" + text, self.ok("+CMGW: %d" % self.storages[self.current][-1]["index"]))
            return
        ref = self.ref
        self.ref = self.ref % 255 + 1
        self.answer("SMS:" + text, self.ok("+CMGS: %d" % ref))

    TEXT_STAT = {0: "REC UNREAD", 1: "REC READ", 2: "STO UNSENT", 3: "STO SENT"}

    def entry_lines(self, e, prefix, with_index=True):
        head = "%d," % e["index"] if with_index else ""
        if self.text_mode:
            if "text" not in e:
                return None
            return '%s: %s"%s","%s",,"%s"\r\n%s' % (prefix, head, self.TEXT_STAT.get(e["stat"], "REC READ"),
                                                  e.get("sender", ""), e.get("time", "09/01/01,12:00:00+00"),
                                                  e["text"])
        if "pdu" not in e:
            return None
        pdu = e["pdu"]
        smsc_len = int(pdu[:2], 16) if len(pdu) >= 2 and all(ch in "0123456789abcdefABCDEF" for ch in pdu[:2]) else 0
        length = max(0, len(pdu) // 2 - smsc_len - 1)
        return "%s: %s%d,,%d\r\n%s" % (prefix, head, e["stat"], length, pdu)

    def list_messages(self, arg):
        arg = arg.strip('"').upper()
        if self.text_mode:
            if arg == "REC UNREAD" and self.config.get("text_unread_error"):
                return self.ERROR
            wanted = {"REC UNREAD": [0], "UREAD": [0], "REC READ": [1], "STO UNSENT": [2], "STO SENT": [3],
                      "ALL": [0, 1, 2, 3]}.get(arg)
        else:
            wanted = {"0": [0], "1": [1], "2": [2], "3": [3], "4": [0, 1, 2, 3], "": [0]}.get(arg)
        if wanted is None:
            return self.ERROR
        lines = []
        for e in self.storages.get(self.current, []):
            if e["stat"] in wanted:
                text = self.entry_lines(e, "+CMGL")
                if text is not None:
                    lines.append(text)
                    if e["stat"] == 0 and self.config.get("mark_read", True):
                        e["stat"] = 1
        return self.ok(*lines)

    def read_message(self, arg):
        try:
            index = int(arg)
        except ValueError:
            return self.ERROR
        for e in self.storages.get(self.current, []):
            if e["index"] == index:
                text = self.entry_lines(e, "+CMGR", with_index=False)
                if text is None:
                    return self.ERROR
                if e["stat"] == 0 and self.config.get("mark_read", True):
                    e["stat"] = 1
                return self.ok(text)
        return "\r\n+CMS ERROR: 321\r\n"


class Server:
    def __init__(self, args):
        with open(args.config, encoding="utf-8") as f:
            self.config = json.load(f) if os.path.getsize(args.config) else {}
        self.modem = Modem(self.config, args.log)
        self.modem.out = self.write
        self.tcp = args.tcp
        self.fd = None          # where the modem's bytes go (pty master or TCP client)
        self.client = None
        self.listener = None
        self.control = socket.socket()
        self.control.bind(("127.0.0.1", 0))
        self.control.listen(8)
        self.control_clients = {}
        self.waits = []          # (socket, match, count, deadline)
        self.login_state = None
        self.login_buffer = bytearray()
        ready = {"control": self.control.getsockname()[1]}
        if self.tcp:
            self.listener = socket.socket()
            self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            self.listener.bind(("127.0.0.1", args.port))
            self.listener.listen(1)
            ready["port"] = self.listener.getsockname()[1]
        else:
            self.master, self.slave = os.openpty()
            tty.setraw(self.slave)
            self.fd = self.master
            ready["pty"] = os.ttyname(self.slave)
            baud = int(self.config.get("baud", 0))
            if baud:
                self.modem.speed_ok = lambda: BAUDS.get(termios.tcgetattr(self.slave)[4]) == baud
        print(json.dumps(ready), flush=True)

    def write(self, data, bytewise=False):
        if self.fd is None:
            return
        try:
            if bytewise:
                for i in range(len(data)):
                    self.write_all(data[i:i + 1])
                    time.sleep(0.005)
            else:
                self.write_all(data)
        except OSError:
            self.drop_client()

    def write_all(self, data):
        while data:
            if self.client is not None:
                n = self.client.send(data)
            else:
                n = os.write(self.fd, data)
            data = data[n:]

    def drop_client(self):
        if self.client is not None:
            self.client.close()
            self.client = None
            self.fd = None

    def accept(self):
        conn, _ = self.listener.accept()
        if self.client is not None:
            conn.close()
            return
        self.client = conn
        self.fd = conn.fileno()
        self.modem.echo = self.config.get("echo", True)
        login = self.config.get("login")
        if login:
            self.login_buffer = bytearray()  # what a dropped client still had sent is not this one's
            self.login_state = "user"
            self.write(login.get("user_prompt", "Username: ").encode("latin-1"))
        else:
            self.after_login()

    def after_login(self):
        self.login_state = None
        if self.config.get("banner"):
            self.write(self.config["banner"].encode("latin-1"))

    def login_input(self, data):
        login = self.config["login"]
        self.login_buffer.extend(data)
        while b"\r" in self.login_buffer:
            line, _, rest = bytes(self.login_buffer).partition(b"\r")
            self.login_buffer = bytearray(rest.lstrip(b"\n"))
            text = line.decode("latin-1").strip()
            self.modem.record("LOGIN:" + text)
            if self.login_state == "user":
                if text != login.get("user", ""):
                    self.write(b"Login incorrect\r\n")
                    self.drop_client()
                    return
                self.login_state = "password"
                self.write(login.get("password_prompt", "Password: ").encode("latin-1"))
            else:
                if text != login.get("password", ""):
                    self.write(b"Login incorrect\r\n")
                    self.drop_client()
                    return
                self.after_login()
                if self.login_buffer:
                    rest = bytes(self.login_buffer)
                    self.login_buffer.clear()
                    self.modem.receive(rest)
                return

    def control_request(self, conn, line):
        try:
            req = json.loads(line)
        except ValueError:
            return {"error": "bad request"}
        cmd = req.get("cmd")
        if cmd == "inject":
            self.write(req["text"].encode("latin-1"), req.get("bytewise", False))
            return {"ok": True}
        if cmd == "add":
            self.modem.add_entry(req.get("storage", "SM"), dict(req["entry"]))
            return {"ok": True}
        if cmd == "log":
            return {"log": self.modem.log}
        if cmd == "storage":
            return {"entries": self.modem.storages.get(req.get("storage", "SM"), [])}
        if cmd == "set":
            self.config[req["key"]] = req["value"]
            if req["key"] == "rules":
                self.modem.rules = [dict(r) for r in req["value"]]
            if req["key"] == "echo":
                self.modem.echo = req["value"]
            return {"ok": True}
        if cmd == "wait":
            self.waits.append((conn, req.get("match", ""), int(req.get("count", 1)),
                               time.monotonic() + float(req.get("seconds", 10))))
            return None
        return {"error": "unknown command"}

    def check_waits(self):
        now = time.monotonic()
        left = []
        for conn, match, count, deadline in self.waits:
            seen = sum(1 for l in self.modem.log if l.upper().startswith(match.upper()))
            if seen >= count or now >= deadline:
                self.reply(conn, {"ok": seen >= count, "seen": seen})
            else:
                left.append((conn, match, count, deadline))
        self.waits = left

    def reply(self, conn, answer):
        try:
            conn.sendall((json.dumps(answer) + "\n").encode())
        except OSError:
            pass

    def run(self):
        stdin_open = True
        while True:
            rlist = [self.control] + list(self.control_clients)
            if stdin_open:
                rlist.append(sys.stdin)
            if self.listener is not None:
                rlist.append(self.listener)
            if self.fd is not None:
                rlist.append(self.fd)
            readable, _, _ = select.select(rlist, [], [], 0.05 if self.waits else 1.0)
            for r in readable:
                if r is sys.stdin:
                    if not os.read(sys.stdin.fileno(), 4096):
                        return
                elif r is self.control:
                    conn, _ = self.control.accept()
                    self.control_clients[conn] = bytearray()
                elif r is self.listener:
                    self.accept()
                elif r in self.control_clients:
                    data = r.recv(65536)
                    if not data:
                        del self.control_clients[r]
                        r.close()
                        continue
                    buf = self.control_clients[r]
                    buf.extend(data)
                    while b"\n" in buf:
                        line, _, rest = bytes(buf).partition(b"\n")
                        buf[:] = rest
                        answer = self.control_request(r, line.decode())
                        if answer is not None:
                            self.reply(r, answer)
                elif r == self.fd:
                    try:
                        data = os.read(self.fd, 65536) if self.client is None else self.client.recv(65536)
                    except OSError:
                        data = b""
                    if not data:
                        if self.client is not None:
                            self.drop_client()
                        else:
                            time.sleep(0.01)  # pseudo-terminal without a reader: nothing to do yet
                        continue
                    if self.login_state:
                        self.login_input(data)
                    else:
                        self.modem.receive(data)
            self.check_waits()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--config", required=True)
    parser.add_argument("--tcp", action="store_true")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--log")
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    Server(args).run()


if __name__ == "__main__":
    main()
