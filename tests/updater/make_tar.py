#!/usr/bin/env python3
"""Writes a gzip'd tar exactly as a JSON list of entries says, including
entries no packaging step would write (Python's tarfile, an independent
writer of the format).

Usage: make_tar.py <entries.json> <out.tar.gz> [--format gnu|pax|ustar]

Entry: {"name": ..., "type": "file" | "dir" | "symlink" | "hardlink" |
"fifo" | "chardev", "data": text, "mode": int, "link": target}.
"""
import io
import json
import sys
import tarfile

TYPES = {
    "file": tarfile.REGTYPE,
    "dir": tarfile.DIRTYPE,
    "symlink": tarfile.SYMTYPE,
    "hardlink": tarfile.LNKTYPE,
    "fifo": tarfile.FIFOTYPE,
    "chardev": tarfile.CHRTYPE,
}
FORMATS = {"gnu": tarfile.GNU_FORMAT, "pax": tarfile.PAX_FORMAT, "ustar": tarfile.USTAR_FORMAT}


def main():
    entries_path, out_path = sys.argv[1], sys.argv[2]
    fmt = "gnu"
    if len(sys.argv) > 4 and sys.argv[3] == "--format":
        fmt = sys.argv[4]
    with open(entries_path, encoding="utf-8") as f:
        entries = json.load(f)
    with tarfile.open(out_path, "w:gz", format=FORMATS[fmt]) as tar:
        for entry in entries:
            info = tarfile.TarInfo(entry["name"])
            info.type = TYPES[entry.get("type", "file")]
            info.mode = entry.get("mode", 0o755 if info.type == tarfile.DIRTYPE else 0o644)
            info.mtime = 1700000000
            if "link" in entry:
                info.linkname = entry["link"]
            data = entry.get("data", "").encode("utf-8")
            if info.type == tarfile.REGTYPE:
                info.size = len(data)
                tar.addfile(info, io.BytesIO(data))
            else:
                tar.addfile(info)
    return 0


if __name__ == "__main__":
    sys.exit(main())
