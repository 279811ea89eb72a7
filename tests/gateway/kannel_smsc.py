#!/usr/bin/env python3
"""A real HTTP service centre for the HTTP link tests, all on loopback:
Kannel's bearerbox with a fake SMSC group, its fakesmsc connected to it as
the handset side, and smsbox offering /cgi-bin/sendsms to the user "tester"
(password "secret"). Usage: kannel_smsc.py WORKDIR. Prints the sendsms port
once it answers, then one line per message fakesmsc receives, as
"<sender receiver type ... data>". Ends its children when stdin closes or
on SIGTERM."""
import os
import signal
import socket
import subprocess
import sys
import threading
import time

FAKESMSC = "/usr/lib/kannel/test/fakesmsc"


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def wait_for_port(port, seconds=20):
    end = time.time() + seconds
    while time.time() < end:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            time.sleep(0.1)
    return False


def main():
    work = sys.argv[1]
    admin, box, fake, sendsms = (free_port() for _ in range(4))
    conf = os.path.join(work, "kannel.conf")
    with open(conf, "w") as f:
        f.write(f"""group = core
admin-port = {admin}
admin-password = adm
smsbox-port = {box}
box-allow-ip = 127.0.0.1
log-level = 1
log-file = "{work}/bearerbox.log"

group = smsc
smsc = fake
smsc-id = fake
port = {fake}
connect-allow-ip = 127.0.0.1

group = smsbox
bearerbox-host = 127.0.0.1
bearerbox-port = {box}
sendsms-port = {sendsms}
log-file = "{work}/smsbox.log"
log-level = 1

group = sendsms-user
username = tester
password = secret
""")
    quiet = open(os.path.join(work, "kannel.out"), "w")
    children = [subprocess.Popen(["bearerbox", conf], stdout=quiet, stderr=quiet)]
    if not wait_for_port(fake) or not wait_for_port(box):
        sys.exit("bearerbox did not start")
    # It sends one message of its own at once, then waits: it stays connected.
    fakesmsc = subprocess.Popen([FAKESMSC, "-H", "127.0.0.1", "-r", str(fake), "-i", "100000", "-m", "2",
                                 "0 0 text start"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    children.append(fakesmsc)
    children.append(subprocess.Popen(["smsbox", conf], stdout=quiet, stderr=quiet))
    if not wait_for_port(sendsms):
        sys.exit("smsbox did not start")
    print(sendsms, flush=True)

    def relay():
        for raw in fakesmsc.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            at = line.find("Got message ")
            if at >= 0:
                print(line[line.find(": <", at) + 2:], flush=True)

    def stop(*_):
        # Peers of a test: nothing of theirs is worth an orderly shutdown.
        for c in children:
            c.kill()
        os._exit(0)

    signal.signal(signal.SIGTERM, stop)
    threading.Thread(target=relay, daemon=True).start()
    sys.stdin.read()
    stop()


if __name__ == "__main__":
    main()
