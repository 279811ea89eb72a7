"""A MIME entity as a service provider's software makes it, by Python's email:
multipart/related with a SMIL start part, a base64 JPEG with a file name, a
quoted-printable iso-8859-1 text with a folded header, a nested
multipart/alternative and a part with a short Content-Length. Writes the
entity to argv[1]; prints per top-level part: type, Content-Location,
Content-ID, charset and the payload in hexadecimal ("-" for none)."""
import sys
from email import encoders
from email.mime.application import MIMEApplication
from email.mime.image import MIMEImage
from email.mime.multipart import MIMEMultipart
from email.mime.nonmultipart import MIMENonMultipart
from email.mime.text import MIMEText

jpeg = bytes([0xFF, 0xD8, 0xFF, 0xE0]) + bytes(range(256)) * 3 + bytes([0xFF, 0xD9])
smil = b'<smil><body><par><img src="cid:img1"/><text src="cid:txt1"/></par></body></smil>'
root = MIMEMultipart("related", type="application/smil", start="<smil1>")
root.set_param("Application-ID", "com.example.viewer")
s = MIMEApplication(smil, "smil", _encoder=encoders.encode_7or8bit)
s["Content-ID"] = "<smil1>"
s["Content-Location"] = "pres.smil"
img = MIMEImage(jpeg, "jpeg")
img["Content-ID"] = "<img1>"
img.add_header("Content-Disposition", "attachment", filename="photo.jpg")
txt = MIMEText("Gr\u00fc\u00dfe aus K\u00f6ln, sch\u00f6ne Stra\u00dfe", "plain", "iso-8859-1")
txt["Content-ID"] = "<txt1>"
txt["Content-Location"] = "greeting.txt"
txt["X-Long-Header"] = "a value long enough to be folded by the generator of Python's email " * 2
alt = MIMEMultipart("alternative")
alt.attach(MIMEText("plain alternative", "plain", "utf-8"))
alt.attach(MIMEText("<p>html alternative</p>", "html", "utf-8"))
short = MIMENonMultipart("text", "plain")
short.set_payload("Hello, world and more")
short["Content-Length"] = "5"
short["Content-Location"] = "short.txt"
for p in (s, img, txt, alt, short):
    root.attach(p)
with open(sys.argv[1], "wb") as f:
    f.write(root.as_bytes())
for p in root.get_payload():
    payload = "-"
    if not p.is_multipart():
        data = p.get_payload(decode=True)
        if p.get("Content-Length"):
            data = data[: int(p["Content-Length"])]
        payload = data.hex()
    print(p.get_content_type(), p.get("Content-Location") or "-", p.get("Content-ID") or "-",
          p.get_content_charset() or "-", payload)
