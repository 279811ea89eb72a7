#!/usr/bin/env python3
"""The fake UCP/EMI SMSC of the link tests (fake_text_smsc.py) against an
independent client, bearerbox with an "smsc = emi" group: it logs in, a
message from smsbox's sendsms reaches the fake as a submission with valid
frames, an operation 52 from the fake is acknowledged by bearerbox, and the
fake's operation 53 for each submission (numeric and alphanumeric senders)
is matched by bearerbox to its message: smsbox calls the message's dlr-url.
So the fake is not only our own reading of the protocol."""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request
import http.server
import threading
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def events(path):
    out = []
    with open(path, errors="replace") as f:
        for line in f:
            if line.startswith("{"):
                out.append(json.loads(line))
    return out


def wait(condition, seconds):
    end = time.time() + seconds
    while time.time() < end:
        if condition():
            return True
        time.sleep(0.1)
    return condition()


def main():
    if not shutil.which("bearerbox") or not shutil.which("smsbox"):
        # Required under CI (the environment variable CI, as tests/test_support/peers.h reads it).
        required = os.environ.get("CI", "") not in ("", "0", "false")
        print("Missing peer: bearerbox and smsbox (install the Debian package kannel; scripts/setup.sh test)")
        return 1 if required else 0
    work = tempfile.mkdtemp(prefix="tarsk-fake-ucp-")
    procs = []
    try:
        smsc_port, admin, box, send = free_port(), free_port(), free_port(), free_port()
        log = os.path.join(work, "fake.txt")
        procs.append(subprocess.Popen(
            [sys.executable, os.path.join(HERE, "fake_text_smsc.py"), "--protocol", "ucp", "--port", str(smsc_port),
             "--password", "secret", "--deliver", "from the fake", "--notify"],
            stdout=open(log, "w"), stderr=subprocess.STDOUT))
        if not wait(lambda: any(e["event"] == "listening" for e in events(log)), 20):
            print("the fake did not start")
            return 1
        conf = os.path.join(work, "kannel.conf")
        with open(conf, "w") as f:
            f.write(f"""group = core
admin-port = {admin}
admin-password = x
smsbox-port = {box}
log-level = 1
box-allow-ip = 127.0.0.1

group = smsc
smsc = emi
host = 127.0.0.1
port = {smsc_port}
smsc-username = gw
smsc-password = secret

group = smsbox
bearerbox-host = 127.0.0.1
sendsms-port = {send}
log-level = 1

group = sendsms-user
username = u
password = p

group = sms-service
keyword = default
text = ""
max-messages = 0
""")
        procs.append(subprocess.Popen(["bearerbox", conf], stdout=open(os.path.join(work, "bearerbox.txt"), "w"),
                                      stderr=subprocess.STDOUT))
        def listening(port):
            try:
                socket.create_connection(("127.0.0.1", port), 0.5).close()
                return True
            except OSError:
                return False
        if not wait(lambda: listening(box), 30):
            print("bearerbox did not start")
            return 1
        # A port found free can be taken as another test's source port before
        # smsbox binds it (a full parallel run opens thousands of connections):
        # then smsbox ends, and it is started again on a fresh sendsms port.
        for attempt in range(3):
            smsbox = subprocess.Popen(["smsbox", conf], stdout=open(os.path.join(work, "smsbox.txt"), "a"),
                                      stderr=subprocess.STDOUT)
            procs.append(smsbox)
            if wait(lambda: listening(send) or smsbox.poll() is not None, 30) and smsbox.poll() is None:
                break
            smsbox.terminate()
            smsbox.wait(10)
            old_send, send = send, free_port()
            with open(conf) as f:
                text = f.read()
            with open(conf, "w") as f:
                f.write(text.replace(f"sendsms-port = {old_send}", f"sendsms-port = {send}"))
        # smsbox reports each receipt bearerbox matched to its message here.
        reports = []

        class Reports(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                reports.append(dict(urllib.parse.parse_qsl(urllib.parse.urlparse(self.path).query)))
                self.send_response(200)
                self.end_headers()

            def log_message(self, *args):
                pass

        report_server = http.server.HTTPServer(("127.0.0.1", 0), Reports)
        threading.Thread(target=report_server.serve_forever, daemon=True).start()
        report_url = "http://127.0.0.1:%d/dlr?type=%%d&sender=" % report_server.server_address[1]

        failures = []
        if not wait(lambda: any(e["event"] == "login" for e in events(log)), 30):
            failures.append("bearerbox did not log in")
        else:
            login = [e for e in events(log) if e["event"] == "login"][0]
            if login["user"] != "gw" or login["password"] != "secret":
                failures.append("login fields: %s" % login)

        def sendsms(sender, to):
            def attempt():
                try:
                    url = ("http://127.0.0.1:%d/cgi-bin/sendsms?username=u&password=p&to=%s&from=%s&text=hello"
                           "&dlr-mask=3&dlr-url=%s" % (send, to, sender, urllib.parse.quote(report_url + sender)))
                    urllib.request.urlopen(url, timeout=5).read()
                    return True
                except OSError:
                    return False
            return attempt
        for sender, to in (("12345", "447700900001"), ("Shop", "447700900002")):
            if not wait(sendsms(sender, to), 30):
                failures.append("sendsms did not take the message from %s" % sender)
        if not wait(lambda: len([e for e in events(log) if e["event"] == "submit"]) >= 2, 30):
            failures.append("the submissions did not reach the fake")
        else:
            submit = [e for e in events(log) if e["event"] == "submit" and e["adc"] == "447700900001"][0]
            if submit["sender"] != "12345" or submit["text"] != "hello":
                failures.append("submission fields: %s" % submit)
        # Each operation 53 is matched to its message and reported as delivered (type 1).
        if not wait(lambda: len(reports) >= 2, 30):
            failures.append("bearerbox matched %d of 2 receipts: %s" % (len(reports), reports))
        elif sorted((r.get("sender"), r.get("type")) for r in reports) != [("12345", "1"), ("Shop", "1")]:
            failures.append("receipt reports: %s" % reports)
        if not wait(lambda: any(e["event"] == "answer" and e["ot"] == 52 and e["ack"] for e in events(log)), 30):
            failures.append("bearerbox did not acknowledge the operation 52")
        bad = [e for e in events(log) if e["event"] == "bad_frame"]
        if bad:
            failures.append("frames the fake could not read: %s" % bad)
        for f in failures:
            print("FAIL:", f)
        if failures:
            print(open(log).read())
        return 1 if failures else 0
    finally:
        for p in procs:
            p.terminate()
        for p in procs:
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
        if os.environ.get("KEEP") is None:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
