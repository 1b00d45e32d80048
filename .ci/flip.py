# Flips one bit of FILE at OFFSET, or, with MEMBER, of that member of the zip FILE, which is then
# written again with its other entries as they were.
#     python3 .ci/flip.py FILE OFFSET [MEMBER]
import os
import sys
import zipfile

path, offset, *member = sys.argv[1:]
offset = int(offset)
if not member:
    with open(path, "r+b") as file:
        file.seek(offset)
        byte = file.read(1)[0]
        file.seek(offset)
        file.write(bytes([byte ^ 1]))
else:
    with zipfile.ZipFile(path) as old, zipfile.ZipFile(path + ".new", "w") as new:
        for info in old.infolist():
            data = bytearray(old.read(info))
            if info.filename == member[0]:
                data[offset] ^= 1
            new.writestr(info, bytes(data))
    os.replace(path + ".new", path)
