# Reads one page of the centre's renderings with Python's xml.etree: prints
# "TEXT:" and the hexadecimal UTF-8 of the page's whole text, then one
# "LINK:" line per href or src (the path before any "?", URL-decoded).
# Used by tests/centre/test_message_pages.cpp.
import sys
import urllib.parse
import xml.etree.ElementTree as ET

root = ET.parse(sys.argv[1]).getroot()
print("TEXT:" + "".join(root.itertext()).encode("utf-8").hex())
for element in root.iter():
    for attribute in ("href", "src"):
        value = element.get(attribute)
        if value:
            print("LINK:" + urllib.parse.unquote(value.split("?")[0]))
