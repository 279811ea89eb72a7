"""The fake modem (tests/modem/fake_modem.py) checked once against independent
modem clients: gsm-utils' gsmsendsms sends a message through it and
gsmsmsstore lists its storage, both on its pseudo-terminal. A pseudo-terminal
has no modem control lines, so the clients run with a small preloaded shim
that lets their DTR/RTS ioctls succeed."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.environ.get("TARSK_SOURCE", os.path.join(os.path.dirname(__file__), "..", ".."))
FAKE = os.path.join(SOURCE, "tests", "modem", "fake_modem.py")

SHIM = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdarg.h>
#include <sys/ioctl.h>
int ioctl(int fd, unsigned long request, ...) {
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  static int (*real)(int, unsigned long, ...);
  if (!real) real = (int (*)(int, unsigned long, ...))dlsym(RTLD_NEXT, "ioctl");
  if (request == TIOCMBIC || request == TIOCMBIS || request == TIOCMSET) return 0;
  if (request == TIOCMGET) {
    *(int*)arg = TIOCM_DTR | TIOCM_RTS | TIOCM_CTS | TIOCM_DSR | TIOCM_CD;
    return 0;
  }
  return real(fd, request, arg);
}
"""

DELIVER = "0791447700091032040C914477000940650000901012315400400BE8329BFD06DDDF723619"


class FakeModemAgainstGsmUtils(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for tool, package in (("gsmsendsms", "gsm-utils"), ("gsmsmsstore", "gsm-utils"), ("cc", "build-essential")):
            if shutil.which(tool) is None:
                raise AssertionError("Missing peer: %s (install the Debian package %s; scripts/setup.sh test)"
                                     % (tool, package))
        cls.folder = tempfile.mkdtemp(prefix="tarsk-test-gsm-utils-")
        with open(os.path.join(cls.folder, "shim.c"), "w") as f:
            f.write(SHIM)
        cls.shim = os.path.join(cls.folder, "shim.so")
        subprocess.run(["cc", "-shared", "-fPIC", "-o", cls.shim, os.path.join(cls.folder, "shim.c"), "-ldl"],
                       check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def start(self, config):
        path = os.path.join(self.folder, "config.json")
        with open(path, "w") as f:
            json.dump(config, f)
        self.log = os.path.join(self.folder, "commands.log")
        if os.path.exists(self.log):
            os.remove(self.log)
        self.fake = subprocess.Popen([sys.executable, FAKE, "--config", path, "--log", self.log],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.addCleanup(self.stop)
        return json.loads(self.fake.stdout.readline())["pty"]

    def stop(self):
        self.fake.stdin.close()
        self.fake.wait(10)
        self.fake.stdout.close()

    def client(self, *args):
        env = dict(os.environ, LD_PRELOAD=self.shim)
        env.pop("ASAN_OPTIONS", None)
        return subprocess.run(list(args), env=env, capture_output=True, text=True, timeout=60)

    def commands(self):
        with open(self.log) as f:
            return [line.rstrip("\n") for line in f]

    def test_gsmsendsms_sends_through_it(self):
        pty = self.start({})
        result = self.client("gsmsendsms", "-d", pty, "-b", "115200", "+447700900999", "hello from a client")
        self.assertEqual(result.returncode, 0, result.stderr)
        log = self.commands()
        sends = [c for c in log if c.startswith("AT+CMGS=")]
        pdus = [c[4:] for c in log if c.startswith("SMS:")]
        self.assertEqual(len(sends), 1, log)
        self.assertEqual(len(pdus), 1, log)
        # The recipient's digits, swapped in pairs, and the length the client gave.
        self.assertIn("0C91447700099099", pdus[0])
        self.assertEqual(int(sends[0][8:]), len(pdus[0]) // 2 - 1 - int(pdus[0][:2], 16))

    def test_gsmsmsstore_lists_its_storage(self):
        pty = self.start({"storages": {"SM": [{"pdu": DELIVER, "stat": 0}, {"pdu": DELIVER, "stat": 1}]}})
        result = self.client("gsmsmsstore", "-s", pty, "-b", "115200", "-t", "SM", "-l")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.count("User data: 'hello world'"), 2, result.stdout)
        self.assertEqual(result.stdout.count("Originating address: '447700900456'"), 2)
        self.assertIn('AT+CPMS="SM"', self.commands())


if __name__ == "__main__":
    unittest.main()
