# Independent reader of statistics counter files for the counter tests: prints
# the 366 little-endian 32-bit counters of each file named, one file a line.
import struct
import sys

for path in sys.argv[1:]:
    with open(path, "rb") as f:
        data = f.read()
    if len(data) != 1464:
        print("size", len(data))
        continue
    print(" ".join(str(v) for v in struct.unpack("<366I", data)))
