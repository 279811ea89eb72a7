"""The configuration UI's script puts program texts into the page as text
nodes only: no markup parser is ever handed a string (innerHTML,
outerHTML, insertAdjacentHTML, document.write, eval and its kin). Checks the
shipped files, and the check itself on planted lines."""
import os
import re
import unittest

SOURCE = os.environ["TARSK_SOURCE"]
UI = os.path.join(SOURCE, "program_files", "TARSKUI")

FORBIDDEN = re.compile(
    r"\.(innerHTML|outerHTML|insertAdjacentHTML)\b|document\.(write|writeln)\s*\(|\beval\s*\(|"
    r"\bnew\s+Function\s*\(|\bsetTimeout\s*\(\s*['\"`]|\bsetAttribute\s*\(\s*['\"]on|\.srcdoc\b")


def offending_lines(text):
    found = []
    for number, line in enumerate(text.splitlines(), 1):
        code = line.split("//", 1)[0]
        if FORBIDDEN.search(code):
            found.append(f"{number}: {line.strip()}")
    return found


class UiScriptLint(unittest.TestCase):
    def test_the_shipped_script_builds_no_markup_from_text(self):
        with open(os.path.join(UI, "app.js"), encoding="utf-8") as f:
            found = offending_lines(f.read())
        self.assertEqual(found, [], "markup from text in app.js:\n" + "\n".join(found))

    def test_the_page_shell_has_no_inline_script_or_handler(self):
        with open(os.path.join(UI, "index.html"), encoding="utf-8") as f:
            shell = f.read()
        self.assertIsNone(re.search(r"<script(?![^>]*\bsrc=)", shell), "inline script")
        self.assertIsNone(re.search(r"\son[a-z]+\s*=", shell), "inline handler")
        self.assertIsNone(re.search(r"\sstyle\s*=", shell), "inline style")
        self.assertIsNone(re.search(r"(?i)https?://", shell), "a fetch from another site")

    def test_planted_lines_are_found(self):
        planted = ("box.innerHTML = text;\n"
                   "e.insertAdjacentHTML('beforeend', t);\n"
                   "document.write(x);\n"
                   "setTimeout('go()', 5);\n"
                   "el.setAttribute('onclick', code);\n"
                   "// box.innerHTML in a comment is fine\n"
                   "e.textContent = text;\n")
        self.assertEqual(len(offending_lines(planted)), 5)


if __name__ == "__main__":
    unittest.main()
