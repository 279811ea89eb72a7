"""Decodes SMS-SUBMIT PDUs (service centre part first) with python3-gammu, an
independent decoder, for the modem tests. Arguments: PDUs in hex. Prints one
line per PDU, fields separated by tabs:
number, text (hex of its UTF-8 or bytes), UDH (hex), coding, message
reference, validity, SMSC number, then from the octets themselves: first
octet, PID, DCS, UDL, TPDU length (all decimal). A PDU gammu refuses prints
"ERROR" and the reason. Run with Debian's /usr/bin/python3 (python3-gammu).
"""
import sys

import gammu


def own_fields(pdu):
    smsc_len = pdu[0]
    tpdu = pdu[1 + smsc_len:]
    first = tpdu[0]
    digits = tpdu[2]
    at = 4 + (digits + 1) // 2
    pid, dcs = tpdu[at], tpdu[at + 1]
    at += 2
    if first & 0x18 == 0x10:
        at += 1
    udl = tpdu[at]
    return [first, pid, dcs, udl, len(tpdu)]


for arg in sys.argv[1:]:
    pdu = bytes.fromhex(arg)
    try:
        d = gammu.DecodePDU(pdu, SMSC=True)
    except Exception as e:  # gammu raises its own error kinds
        print("ERROR\t%s" % e)
        continue
    text = d["Text"]
    if isinstance(text, str):
        text = text.encode("utf-8")
    fields = [d["Number"], text.hex().upper(), d["UDH"]["Text"].hex().upper(), d["Coding"],
              d["MessageReference"], d["SMSC"]["Validity"], d["SMSC"]["Number"]]
    print("\t".join(str(f) for f in fields + own_fields(pdu)))
