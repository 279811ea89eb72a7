"""Every setting key is read through its row: a product source that hands a
key of some settings table to an INI reader by name (SMSIniGetString("TARSK",
"ErrorQRetainDays", ...), a "Modem%u" built by hand, ...) reads beside the
table and can disagree with its rule. Also checks the finder itself on a
planted read, so a change to the patterns cannot leave it blind."""
import os
import re
import unittest

SOURCE = os.environ["TARSK_SOURCE"]
PRODUCT = ("platform", "outside", "shared", "smpp", "gateway", "centre", "config")

# Rows of the tables: X(when, name, "Key", ...) of setting_table.h; the link
# records' X(name, "Key", "default", Rule, change); Corvale's X(Key, rule, kind, ...);
# the keys an SMPP link's section shares between both, AS(X, Key, "default", rule, ...).
ROW_PATTERNS = (
    re.compile(r'X\((?:Start|Use|Numbered|Keyed),\s*\w+,\s*"(\w+)"'),
    re.compile(r'X\(\w+,\s*"(\w+)",\s*"[^"]*",\s*[\w<>]+,\s*\w+\)'),
    re.compile(r'X\((\w+),\s*[ABCST],\s*(?:Flag|Number|Hex|Text),'),
    re.compile(r'AS\(X,\s*(\w+),\s*"[^"]*",\s*[ABCST],'),
)
# Readers that take the section then the key, or the file, section and key.
READ_PATTERNS = (
    re.compile(r'\b(?:SMSIni|PavoIni|SharedVolumeIni)Get(?:Profile)?String\(\s*[^,;]+?,\s*"(\w+)"'),
    re.compile(r'\bIniGet(?:Profile)?String\(\s*[^,;]+?,\s*[^,;]+?,\s*"(\w+)"'),
    # A numbered key built by hand: "Modem%u", "Route%d".
    re.compile(r'"(\w+)%[du]"'),
)


def product_files():
    for area in PRODUCT:
        for root, _, files in os.walk(os.path.join(SOURCE, area)):
            for f in sorted(files):
                if f.endswith((".h", ".cpp")):
                    yield os.path.join(root, f)


def keys_with_rows(texts):
    keys = set()
    for text in texts:
        for pattern in ROW_PATTERNS:
            keys.update(k.upper() for k in pattern.findall(text))
    return keys


def hand_reads(path, text, keys):
    found = []
    for pattern in READ_PATTERNS:
        for m in pattern.finditer(text):
            if m.group(1).upper() in keys:
                line = text.count("\n", 0, m.start()) + 1
                found.append(f"{os.path.relpath(path, SOURCE)}:{line}: {m.group(0)}")
    return found


class SettingRows(unittest.TestCase):
    def setUp(self):
        self.texts = {}
        for path in product_files():
            with open(path, encoding="utf-8", errors="replace") as f:
                self.texts[path] = f.read()
        self.keys = keys_with_rows(self.texts.values())

    def test_the_tables_are_found(self):
        for key in ("ERRORQRETAINDAYS", "MODEM", "SMSCSENDLIMIT", "USERNAME", "SMPPSEQRANDOM", "ADDRESSRANGE"):
            self.assertIn(key, self.keys)

    def test_no_key_with_a_row_is_read_by_hand(self):
        found = []
        for path, text in self.texts.items():
            found += hand_reads(path, text, self.keys)
        self.assertEqual(found, [], "read these keys through their rows:\n" + "\n".join(found))

    def test_a_planted_hand_read_is_found(self):
        planted = ('std::string days = SMSIniGetString("TARSK", "ErrorQRetainDays", "");\n'
                   'snprintf(key, sizeof key, "Modem%u", n);\n'
                   'IniGetString(ini.c_str(), "VASP", "Protocol", "");\n')
        self.assertEqual(len(hand_reads("planted.cpp", planted, self.keys)), 3)


if __name__ == "__main__":
    unittest.main()
