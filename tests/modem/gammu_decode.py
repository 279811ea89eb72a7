#!/usr/bin/python3
"""Decodes SMS PDUs with python3-gammu, an independent decoder, for the modem
PDU tests. Arguments: hexadecimal PDUs, each with the service centre part in
front, or prefixed "nosmsc:" without it. One line per PDU on stdout, fields
separated by "|":
  number|text|smsc|udh|status|scts|dt|reference
text is UTF-8 for the default alphabet, else the user data as upper-case hex
(UTF-16BE for UCS-2); times are yymmddhhmmss; or "ERROR|<text>".
"""
import binascii
import sys

import gammu


def stamp(value):
    return value.strftime("%y%m%d%H%M%S") if value else ""


def main():
    for arg in sys.argv[1:]:
        smsc = not arg.startswith("nosmsc:")
        data = binascii.unhexlify(arg.split(":")[-1])
        try:
            d = gammu.DecodePDU(data, SMSC=smsc)
        except gammu.GSMError as e:
            print("ERROR|%s" % e.args[0].get("Text", ""))
            continue
        coding = d.get("Coding", "")
        text = d.get("Text", "")
        if isinstance(text, bytes):
            text = binascii.hexlify(text).decode().upper()
        elif coding.startswith("Unicode") and d.get("Type") != "Status_Report":
            text = binascii.hexlify(text.encode("utf-16-be")).decode().upper()
        udh = d.get("UDH", {}).get("Text") or b""
        print("|".join([d.get("Number", ""), text, d.get("SMSC", {}).get("Number") or "",
                        binascii.hexlify(udh).decode().upper(), str(d.get("DeliveryStatus", "")),
                        stamp(d.get("DateTime")), stamp(d.get("SMSCDateTime")),
                        str(d.get("MessageReference", ""))]))


if __name__ == "__main__":
    main()
