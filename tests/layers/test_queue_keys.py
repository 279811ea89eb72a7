"""The queue file's keys are written only by its module (shared/queue/queue_file.*):
a writer names a row of the key table (QueueKey), never a key's text. A product
source fails when it hands a key of the table to a writer as a literal
(w.AddExtra("PhoneNumber", ...)), writes a section line by hand ("[SMS]\\r\\n"),
or, in a file that writes queue files, builds a key's line from a literal
("PhoneNumber=" + number). Other formats that share key names (ExtraParms
items, the MMS notification files, log lines, accounting requests) are not
queue files and are not flagged. Also checks the finder itself on planted
writes, so a change to the patterns cannot leave it blind."""
import os
import re
import unittest

SOURCE = os.environ["TARSK_SOURCE"]
PRODUCT = ("platform", "codec", "outside", "shared", "smpp", "gateway", "centre", "config")
MODULE = ("shared/queue/queue_file.h", "shared/queue/queue_file.cpp")

# Rows of SMS_MESSAGE_KEYS and SMS_MESSAGE_KEY_SPELLINGS: X(Name, "Key", Kind, field, flags).
ROW = re.compile(r'X\(\w+,\s*"(\w+)",\s*(?:Text|Hex8|Binary|Flag|Modem),')
# A writer's call whose key is a literal (after at most one argument naming the writer).
WRITER_CALL = re.compile(r'\b(?:Add|AddYes|AddHex|AddFitted|AddExtra|AddIfSet)\s*\(\s*(?:\w+\s*,\s*)?"(\w+)=?"')
# A section line written by hand.
SECTION_LINE = re.compile(r'"\[(?:SMS|SMS-IN|ErrorDetail)\]\\r\\n')
# A literal that starts a key's line.
KEY_LINE = re.compile(r'"(\w+)=')
# What makes a file a writer of queue files.
WRITES_QUEUE_FILES = re.compile(r"\bSMSMessageWriter\b|\bQueueKey::")


def without_comments(text):
    """The text with comments blanked (line numbers kept); string and character literals stay."""
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
        elif text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, j))
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def product_files():
    for area in PRODUCT:
        for root, _, files in os.walk(os.path.join(SOURCE, area)):
            for f in sorted(files):
                path = os.path.join(root, f)
                if f.endswith((".h", ".cpp")) and os.path.relpath(path, SOURCE) not in MODULE:
                    yield path


def table_keys():
    with open(os.path.join(SOURCE, MODULE[0]), encoding="utf-8") as f:
        return {k.upper() for k in ROW.findall(f.read())}


def key_writes(path, text, keys):
    code = without_comments(text)
    found = []

    def report(m, what):
        line = code.count("\n", 0, m.start()) + 1
        found.append(f"{os.path.relpath(path, SOURCE)}:{line}: {what}: {m.group(0)}")

    for m in WRITER_CALL.finditer(code):
        if m.group(1).upper() in keys:
            report(m, "key handed to a writer")
    for m in SECTION_LINE.finditer(code):
        report(m, "section line written by hand")
    if WRITES_QUEUE_FILES.search(code):
        for m in KEY_LINE.finditer(code):
            if m.group(1).upper() in keys:
                report(m, "key line built by hand")
    return found


class QueueKeys(unittest.TestCase):
    def setUp(self):
        self.keys = table_keys()

    def test_the_table_is_found(self):
        for key in ("PHONENUMBER", "PID", "RECEIPTMESSAGEID", "NONDELRECEIPTREQUESTED", "MODEMNAME"):
            self.assertIn(key, self.keys)

    def test_no_key_is_written_outside_the_module(self):
        found = []
        for path in product_files():
            with open(path, encoding="utf-8", errors="replace") as f:
                found += key_writes(path, f.read(), self.keys)
        self.assertEqual(found, [], "name the key's row (QueueKey) instead:\n" + "\n".join(found))

    def test_planted_writes_are_found(self):
        planted = ('SMSMessageWriter w;\n'
                   'w.AddExtra("PhoneNumber", recipient);\n'
                   'AddIfSet(w, "sender", p.sender);\n'
                   'std::string text = "[SMS-IN]\\r\\n";\n'
                   'text += "SMSCRoute=" + route + "\\r\\n";\n')
        self.assertEqual(len(key_writes("planted.cpp", planted, self.keys)), 4)

    def test_other_formats_sharing_key_names_are_left_alone(self):
        # An ExtraParms item, a notification file of another format, a comment.
        elsewhere = ('AppendExtraParm(extra, "RouteToLocalUser", account);\n'
                     'text += "ModemName=" + CleanLineValue(modemName) + "\\r\\n";\n'
                     '// writes "PhoneNumber=" lines\n')
        self.assertEqual(key_writes("other.cpp", elsewhere, self.keys), [])
        # The same lines in a file that writes queue files are flagged but for the ExtraParms item.
        self.assertEqual(len(key_writes("writer.cpp", "SMSMessageWriter w;\n" + elsewhere, self.keys)), 1)


if __name__ == "__main__":
    unittest.main()
