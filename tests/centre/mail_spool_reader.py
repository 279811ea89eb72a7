"""Reads a spooled mail with Python's email (default policy) and prints what
the e-mail delivery tests compare, one item a line:
  header <name>: <value>        every header in order (folds joined)
  subject <text>                the Subject decoded by email.header
  offset <seconds>              the Date's offset from UTC
  part <type>|<filename>|<disposition>|<charset>|<location>|<cid>|<payload hex>
  wav <channels> <rate> <bytes per sample>   for an audio/wav part"""
import email
import email.header
import email.policy
import email.utils
import io
import sys
import wave

with open(sys.argv[1], "rb") as f:
    message = email.message_from_bytes(f.read(), policy=email.policy.default)
for name, value in message.raw_items():
    print("header %s: %s" % (name, str(value).replace("\r\n", "").replace("\n", "")))
# The raw value through email.header, the way a mail reader decodes it.
raw = dict(message.raw_items()).get("Subject", "")
print("subject " + str(email.header.make_header(email.header.decode_header(raw))))
date = email.utils.parsedate_to_datetime(message["Date"])
print("offset %d" % date.utcoffset().total_seconds())
if message.is_multipart():
    for part in message.iter_parts():
        payload = part.get_payload(decode=True) or b""
        print("part " + "|".join([
            part.get_content_type(), part.get_filename() or "-", part.get_content_disposition() or "-",
            part.get_param("charset") or "-", part.get("Content-location") or "-", part.get("Content-ID") or "-",
            payload.hex()]))
        if part.get_content_type() == "audio/wav":
            w = wave.open(io.BytesIO(payload))
            print("wav %d %d %d" % (w.getnchannels(), w.getframerate(), w.getsampwidth()))
else:
    print("body " + (message.get_payload(decode=True) or b"").hex())
