"""The build keeps the layers: compiled with the flags of its own target, a
layer sees exactly the headers of its folders and of the layers it uses, and
a file of a lower layer that includes a header of a higher (or unrelated)
layer does not compile. Every layer a layer uses is included by one of its
files, and socket calls (shutdown, close on a socket, the peer's address, the
resolver, address texts), poll() and calls to them without "::" stay in
platform/ (and the TLS stream, which bounds Halvec's blocking calls).

Reads the layer table the configuration writes (layers/layers.txt) and the
compile commands of the build folder it runs in."""
import json
import os
import re
import shlex
import subprocess
import tempfile
import unittest

BUILD = os.getcwd()
SOURCE = os.environ["TARSK_SOURCE"]
AREAS = ("platform", "codec", "outside", "shared", "smpp", "gateway", "centre", "config")


def read_layers():
    layers = []
    with open(os.path.join(BUILD, "layers", "layers.txt")) as f:
        for line in f:
            name, root, offers, sees, probe, uses, own = line.rstrip("\n").split("|")
            layers.append({
                "name": name,
                "root": root,
                "offers": [p for p in offers.split(";") if p],
                "sees": [p for p in sees.split(";") if p],
                "probe": probe,
                "uses": [p for p in uses.split(";") if p],
                "own": [p for p in own.split(";") if p],
            })
    return layers


def headers_offered(layer):
    out = []
    for p in layer["offers"]:
        full = os.path.join(SOURCE, p)
        if os.path.isdir(full):
            out += sorted(f"{p}/{f}" for f in os.listdir(full) if f.endswith(".h"))
        else:
            out.append(p)
    return out


def every_header():
    out = []
    for area in AREAS:
        for folder, _, files in os.walk(os.path.join(SOURCE, area)):
            rel = os.path.relpath(folder, SOURCE)
            out += [f"{rel}/{f}" for f in files if f.endswith(".h")]
    return sorted(out)


# Socket calls and waits that belong to platform/ (net.h, stream.h and the
# platform waits), and the one file above it allowed to guard Halvec's calls:
# the socket layer's calls and the resolver's, written with "::" or without
# (a member call such as stream.send( or a declaration such as socket() is
# none), poll(), and close() on a socket (an argument named after one).
SOCKET_NAMES = ("socket|socketpair|connect|accept4?|bind|listen|shutdown|recv|recvfrom|recvmsg|send|sendto|sendmsg|"
                "getpeername|getsockname|getsockopt|setsockopt|getaddrinfo|freeaddrinfo|getnameinfo|"
                "gethostbyname|gethostbyaddr|inet_\\w+")
SOCKET_CALL = re.compile(r"(?:(?<![\w:])::|(?<![\w.>:~]))\b(?:" + SOCKET_NAMES + r")\s*\(\s*[^)\s]"
                         r"|\bpoll\s*\(|\bclose\s*\(\s*[\w.>\-]*sock")
SOCKET_CALLS_ALLOWED = ("platform/", "shared/http/tls_stream.cpp")


def without_comments(text):
    text = re.sub(r"/\*.*?\*/", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.S)
    text = re.sub(r"//[^\n]*", "", text)
    return re.sub(r'"(?:\\.|[^"\\\n])*"', '""', text)


def matching_lines(pattern, rel, text):
    """Lines of one product file (comments and strings left out) that match pattern."""
    return [f"{rel}:{number}: {line.strip()}"
            for number, line in enumerate(without_comments(text).split("\n"), 1) if pattern.search(line)]


def socket_call_lines(rel, text):
    return matching_lines(SOCKET_CALL, rel, text)


def product_lines(source_root, pattern, allowed):
    """Lines of product code outside the allowed paths that match pattern."""
    found = []
    for area in AREAS:
        for folder, _, files in os.walk(os.path.join(source_root, area)):
            for f in sorted(files):
                if not f.endswith((".cpp", ".h", ".c")):
                    continue
                rel = os.path.relpath(os.path.join(folder, f), source_root)
                if rel.startswith(allowed):
                    continue
                with open(os.path.join(folder, f), errors="replace") as fh:
                    found += matching_lines(pattern, rel, fh.read())
    return found


def socket_calls(source_root):
    """Lines of product code outside platform/ that call the socket layer or poll()."""
    return product_lines(source_root, SOCKET_CALL, SOCKET_CALLS_ALLOWED)


# Pauses and condition waits go through platform/sleep.h (SleepUntil,
# WaitCondition): a raw sleep no stop cuts short, or a wait on a condition
# with neither a limit nor a stop, is found here. The crash path keeps its
# nanosleep, the one pause that is async-signal-safe.
RAW_WAIT = re.compile(r"\b(?:usleep|nanosleep|sleep_for|sleep_until)\s*\(|\.wait\(\s*\w+\s*[,)]")
RAW_WAITS_ALLOWED = ("platform/sleep.cpp", "shared/frame/exception_log.cpp")


def raw_wait_lines(rel, text):
    return matching_lines(RAW_WAIT, rel, text)


def raw_waits(source_root):
    return product_lines(source_root, RAW_WAIT, RAW_WAITS_ALLOWED)


def own_files(source_root, layer):
    out = []
    for p in layer["own"]:
        full = os.path.join(source_root, p)
        if os.path.isdir(full):
            out += [os.path.join(full, f) for f in sorted(os.listdir(full)) if f.endswith((".cpp", ".h", ".c"))]
        elif os.path.isfile(full):
            out.append(full)
    return out


INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def visible(layer, header):
    return any(header == p or header.startswith(p + "/") for p in layer["sees"])


def compile_command(entries, source):
    """The layer's own compile command for source, to be run on another file:
    no output, no dependency file, no compiler launcher."""
    entry = entries.get(source)
    if entry is None:
        return None
    argv = shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])
    if os.path.basename(argv[0]) == "ccache":
        argv = argv[1:]
    out = []
    skip = False
    for a in argv:
        if skip:
            skip = False
            continue
        if a in ("-o", "-MT", "-MF", "-MQ"):
            skip = True
            continue
        if a in ("-c", "-MD", "-MMD", source) or a.startswith("-fdiagnostics-color"):
            continue
        out.append(a)
    return out, entry["directory"]


def run(argv, cwd, text):
    with tempfile.NamedTemporaryFile("w", suffix=".cpp", dir=BUILD, delete=False) as f:
        f.write(text)
        path = f.name
    try:
        return subprocess.run(argv + [path], cwd=cwd, capture_output=True, text=True)
    finally:
        os.unlink(path)


class Layers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.layers = read_layers()
        with open(os.path.join(BUILD, "compile_commands.json")) as f:
            cls.entries = {e["file"]: e for e in json.load(f)}
        cls.headers = {l["name"]: headers_offered(l) for l in cls.layers}
        cls.compilable = [l for l in cls.layers if l["probe"]]

    def command(self, layer):
        found = compile_command(self.entries, layer["probe"])
        self.assertIsNotNone(found, f"no compile command for {layer['probe']} ({layer['name']})")
        return found

    def test_table_is_whole(self):
        names = {l["name"] for l in self.layers}
        for expected in ("tarsk_platform", "Dorvane", "tarsk_frame", "tarsk_text", "tarsk_queue", "corvale_objects",
                         "Corvale", "Halvec", "tarsk_gateway_core", "tarsk_gateway_links", "Tarsks"):
            self.assertIn(expected, names)
        # The include root holds links only to what the layer sees.
        for l in self.compilable:
            self.assertTrue(os.path.isdir(l["root"]), l["root"])

    def test_each_layer_sees_exactly_its_own_and_its_uses(self):
        every = every_header()
        for l in self.compilable:
            with self.subTest(layer=l["name"]):
                argv, cwd = self.command(l)
                checks = []
                for h in every:
                    want = 1 if visible(l, h) else 0
                    checks.append(f'#if __has_include("{h}") != {want}\n'
                                  f'#error "{l["name"]}: {h} should {"" if want else "not "}be visible"\n#endif\n')
                r = run(argv + ["-E", "-o", os.devnull], cwd, "".join(checks))
                self.assertEqual(r.returncode, 0, r.stderr[-4000:])

    def test_a_lower_layer_including_a_higher_one_does_not_compile(self):
        # For each layer the first layer above it that it may not see (the
        # visibility test above covers every header; this one shows that not
        # seeing a header is a failed compile with the layer's own flags).
        tried = 0
        order = [l["name"] for l in self.layers]
        for l in self.compilable:
            above = self.layers[order.index(l["name"]) + 1:]
            other = next((m for m in above if self.headers[m["name"]]
                          and not any(visible(l, h) for h in self.headers[m["name"]])), None)
            if other is None:
                continue
            header = self.headers[other["name"]][0]
            argv, cwd = self.command(l)
            with self.subTest(layer=l["name"], includes=header):
                r = run(argv + ["-fsyntax-only"], cwd, f'#include "{header}"\nint probe;\n')
                self.assertNotEqual(r.returncode, 0)
                self.assertIn(f"{header}: No such file or directory", r.stderr)
            tried += 1
        self.assertGreater(tried, 15)

    def test_the_same_include_compiles_where_it_is_allowed(self):
        # Control for the test above: the probe fails for the include alone.
        for name, header in (("tarsk_text", "shared/frame/process_frame.h"),
                             ("tarsk_gateway_links", "gateway/core/gateway_threads.h")):
            l = next(x for x in self.layers if x["name"] == name)
            argv, cwd = self.command(l)
            r = run(argv + ["-fsyntax-only"], cwd, f'#include "{header}"\nint probe;\n')
            self.assertEqual(r.returncode, 0, r.stderr[-4000:])


    def assert_found(self, finder, planted):
        """Each planted line of product code is found as often as expected."""
        for line, expected in planted.items():
            with self.subTest(line=line):
                self.assertEqual(len(finder("gateway/links/planted.cpp", line)), expected)

    def test_socket_calls_stay_in_platform(self):
        calls = socket_calls(SOURCE)
        self.assertEqual(calls, [], "socket calls or poll() outside platform/ (use platform/net.h and "
                         "platform/stream.h):\n" + "\n".join(calls))

    def test_planted_socket_calls_are_found_once_each(self):
        # One line per form the pattern must see, and lines it must pass over;
        # a change to the pattern cannot leave it blind.
        planted = {
            "shutdown(socket, SHUT_WR);": 1,
            "if (inet_pton(AF_INET, host.c_str(), &a) != 1) return 0;": 1,
            "::inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);": 1,
            "if (::getpeername(fd, raw, &length) != 0) return {};": 1,
            "rc = getaddrinfo(host.c_str(), nullptr, &hints, &list);": 1,
            "::close(sock);": 1,
            "close(e.socket);": 1,
            "n = recv(fd, buffer, size, 0);": 1,
            "int socket() const { return socket_; }": 0,
            "if (!stream.send(data, size)) return false;": 0,
            "auto f = std::bind(&Run, this);": 0,
            "(void)net::Shutdown(socket, net::Shut::kSending);": 0,
            "::close(file_);": 0,
            "// shutdown(socket, SHUT_WR) in a comment": 0,
        }
        self.assert_found(socket_call_lines, planted)
        # Planted in a tree: found in product code, passed over in platform/.
        with tempfile.TemporaryDirectory(prefix="tarsk-test-layers-") as root:
            for rel in ("gateway/links/planted.cpp", "platform/planted.cpp"):
                os.makedirs(os.path.join(root, os.path.dirname(rel)), exist_ok=True)
                with open(os.path.join(root, rel), "w") as f:
                    f.write("void Planted(int socket) {\n  shutdown(socket, SHUT_WR);\n"
                            "  in_addr a;\n  inet_pton(AF_INET, \"10.0.0.1\", &a);\n}\n")
            self.assertEqual(socket_calls(root), ["gateway/links/planted.cpp:2: shutdown(socket, SHUT_WR);",
                                                  'gateway/links/planted.cpp:4: inet_pton(AF_INET, "", &a);'])

    def test_pauses_and_condition_waits_go_through_the_primitive(self):
        waits = raw_waits(SOURCE)
        self.assertEqual(waits, [], "raw sleeps or unbounded condition waits (use SleepUntil or WaitCondition of "
                         "platform/sleep.h):\n" + "\n".join(waits))
        planted = {
            "usleep(20 * 1000);": 1,
            "std::this_thread::sleep_for(std::chrono::milliseconds(1));": 1,
            "changed_.wait(lock, [&] { return done; });": 1,
            "ended.wait(hold);": 1,
            "(void)SleepUntil(Deadline::After(1s), &StopRequested);": 0,
            "work_.wait_for(lock, kLinger, ready);": 0,
        }
        self.assert_found(raw_wait_lines, planted)

    def test_every_use_is_included(self):
        by_name = {l["name"]: l for l in self.layers}
        unused = []
        for l in self.layers:
            included = set()
            for f in own_files(SOURCE, l):
                with open(f, errors="replace") as fh:
                    included.update(INCLUDE.findall(fh.read()))
            if not included:
                continue  # an aggregate (a program or a module made of other layers' objects)
            for u in l["uses"]:
                offered = headers_offered(by_name[u]) if u in by_name else []
                if offered and not included.intersection(offered):
                    unused.append(f"{l['name']} uses {u}, but none of its files includes a header of it")
        self.assertEqual(unused, [], "\n".join(unused))


if __name__ == "__main__":
    unittest.main(verbosity=1)
