# Writes the zip ZIP again with FILE as its member MEMBER, every other entry as it was.
#     python3 .ci/swap.py ZIP MEMBER FILE
import os
import sys
import zipfile

path, member, program = sys.argv[1:]
with zipfile.ZipFile(path) as old, zipfile.ZipFile(path + ".new", "w") as new:
    for info in old.infolist():
        new.writestr(info, open(program, "rb").read() if info.filename == member else old.read(info))
os.replace(path + ".new", path)
