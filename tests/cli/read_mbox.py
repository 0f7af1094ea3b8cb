#!/usr/bin/env python3
"""Reads mbox files with Python's own mailbox module, as another mail tool would.

    read_mbox.py OUT MBOX...

For the i-th MBOX (counted from 0) it writes the bytes of each message it finds, as
mailbox.mbox gives them (without the "From " line), to OUT/i/000000, OUT/i/000001, ... in the
order of the file. OUT must exist. The mbox files are only read.
"""
import mailbox
import os
import sys


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    for i, path in enumerate(sys.argv[2:]):
        folder = os.path.join(out, str(i))
        os.mkdir(folder)
        box = mailbox.mbox(path, create=False)
        try:
            for k, key in enumerate(box.iterkeys()):
                with open(os.path.join(folder, "%06d" % k), "xb") as f:
                    f.write(box.get_bytes(key))
        finally:
            box.close()


if __name__ == "__main__":
    main()
