"""The MMS and WSP numbers are written once, in the codec's tables: outside
codec/ no product source spells a WAP or MMS content type as a string (those
of codec/wsp_tables.h), and the files that read or build MMS and WSP (the
list below) spell no field, parameter or token code as a number, only by the
tables' names. A bit test or a value-form boundary (0x80 |, & 0x7F, >= 0x80,
< 0x20) is no code. Also checks the finder itself on planted literals, so a
change to the patterns cannot leave it blind."""
import os
import re
import unittest

SOURCE = os.environ["TARSK_SOURCE"]
PRODUCT = ("platform", "outside", "shared", "smpp", "gateway")

# The files that read or build MMS PDUs, WSP headers and pushes, and Orbell's
# WSP and WTP PDUs (WTP's numbers: outside/orbell/wtp_numbers.h).
WIRE_FILES = (
    "gateway/wap/mms_header_text.cpp",
    "shared/mms/mms_notification.cpp",
    "centre/core/stored_message.cpp",
    "centre/core/vasp_handoff.cpp",
    "gateway/wap/mms_routing.cpp",
    "gateway/wap/mms_header_repair.cpp",
    "gateway/wap/mms_compile.cpp",
    "gateway/wap/inbound_mms.cpp",
    "gateway/wap/inbound_wap_push.cpp",
    "gateway/wap/wap_push_pdu.cpp",
    "gateway/wap/wsp_headers.cpp",
    "gateway/wap/pavo_local_submit.cpp",
    "gateway/web/push_proxy.cpp",
    "gateway/web/mms_submission.cpp",
    "gateway/web/mms_notification_request.cpp",
    "gateway/web/wap_push_routes.cpp",
    "outside/wextome/mms_compiler.cpp",
    "outside/wextome/main.cpp",
    "outside/orbell/wsp_pdu.cpp",
    "outside/orbell/wsp_client.cpp",
    "outside/orbell/dial_up.cpp",
)

TYPE_ROW = re.compile(r'X\(\w+,\s*(?:0x[0-9A-Fa-f]{2},\s*)?"([a-z*]+/[^"]+)"\)')
# The content types that are also the web's own (pages, uploads, the HTTP
# server's files): only their WAP and MMS kin are the codec's alone.
WIRE_TYPE = re.compile(r"vnd\.(wap|oma|syncml|wv|sem)\.|smil")
STRING = re.compile(r'"((?:[^"\\]|\\.)*)"')
# A code octet: 0x80 to 0xFF, unless it is a mask or a value-form boundary.
CODE = re.compile(r"0x[89A-Fa-f][0-9A-Fa-f]\b")
BOUNDARY = re.compile(
    r"(0x80\s*\||\|\s*0x80|&\s*0x[0-9A-Fa-f]{2}|[<>]=?\s*0x[0-9A-Fa-f]{2}|0x[0-9A-Fa-f]{2}\s*[<>]=?|==\s*0xFF|0xFF\b\s*[;)]|0xFF\s*&)"
)


def wire_types():
    types = set()
    with open(os.path.join(SOURCE, "codec/wsp_tables.h")) as f:
        for m in TYPE_ROW.finditer(f.read()):
            if WIRE_TYPE.search(m.group(1)):
                types.add(m.group(1).lower())
    return types


def without_comments(text):
    # Strings are kept whole ("http://..." holds no comment).
    return re.sub(r'("(?:[^"\\\n]|\\.)*")|//[^\n]*|/\*.*?\*/', lambda m: m.group(1) or "", text, flags=re.S)


def type_literals(text, types):
    return [s for s in STRING.findall(without_comments(text)) if s.lower() in types]


def code_literals(text):
    found = []
    for line in without_comments(text).splitlines():
        for m in CODE.finditer(line):
            around = line[max(0, m.start() - 4): m.end() + 4]
            if not BOUNDARY.search(around):
                found.append(line.strip())
    return found


def product_files():
    for area in PRODUCT:
        for root, _, files in os.walk(os.path.join(SOURCE, area)):
            for f in sorted(files):
                if f.endswith((".h", ".cpp")):
                    yield os.path.join(root, f)


class WireLiterals(unittest.TestCase):
    def test_the_finders_see_planted_literals(self):
        types = wire_types()
        self.assertIn("application/vnd.wap.mms-message", types)
        self.assertNotIn("text/html", types)
        self.assertEqual(type_literals('x = "application/vnd.wap.mms-message";', types),
                         ["application/vnd.wap.mms-message"])
        self.assertEqual(type_literals('x = "Application/SMIL"; // "application/smil"', types), ["Application/SMIL"])
        self.assertEqual(type_literals('x = "text/html";', types), [])
        self.assertEqual(code_literals("out.push_back(0xAF);"), ["out.push_back(0xAF);"])
        self.assertEqual(code_literals("const uint8_t kField = 0x8C;"), ["const uint8_t kField = 0x8C;"])
        self.assertEqual(code_literals("if (b >= 0x80) v = b & 0x7F;"), [])
        self.assertEqual(code_literals("out.push_back(0x80 | code);  // 0xBE"), [])

    def test_no_wire_content_type_outside_the_codec(self):
        types = wire_types()
        found = []
        for path in product_files():
            with open(path, encoding="utf-8", errors="replace") as f:
                for literal in type_literals(f.read(), types):
                    found.append(f"{os.path.relpath(path, SOURCE)}: \"{literal}\"")
        self.assertEqual(found, [], "content types belong in codec/wsp_tables.h:\n" + "\n".join(found))

    def test_no_code_octet_in_the_wire_files(self):
        found = []
        for rel in WIRE_FILES:
            with open(os.path.join(SOURCE, rel), encoding="utf-8") as f:
                found += [f"{rel}: {line}" for line in code_literals(f.read())]
        self.assertEqual(found, [], "codes belong in the codec's tables:\n" + "\n".join(found))


if __name__ == "__main__":
    unittest.main()
