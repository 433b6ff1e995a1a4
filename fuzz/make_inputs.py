#!/usr/bin/env python3
"""Writes the seeds (fuzz/corpus/<name>/) and regression inputs
(fuzz/regressions/<name>/) of the fuzz targets whose input is a file's bytes
followed by a block of numbers (fuzz/support.h's Trailer), the targets of
TARGETS below. Each input is the file for its case with the block after it,
laid out as the target's own file describes. The window-state tests hold
every input of that target to the path it was written for.

    fuzz/make_inputs.py            # rewrites the folders of those targets
"""
import gzip
import json
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

# ---- window_state (fuzz/window_state_input.h) -------------------------------


def window(width, height, x, y, maximized=False, visible=True, decorated=True,
           fullscreen=False):
    return {"width": width, "height": height, "x": x, "y": y, "maximized": maximized,
            "visible": visible, "decorated": decorated, "fullscreen": fullscreen}


def monitor(x, y, width, height, work=None, scale=1):
    wx, wy, ww, wh = work if work else (0, 0, 0, 0)
    return struct.pack("<iiIIiiIIB", x, y, width, height, wx, wy, ww, wh, scale - 1)


def screens(monitors, scale=1, size=(1024, 720)):
    none = monitor(0, 0, 0, 0)
    rows = (monitors + [none, none])[:2]
    return (struct.pack("<B", len(monitors)) + b"".join(rows) +
            struct.pack("<BII", scale - 1, size[0], size[1]))


FULL_HD = monitor(0, 0, 1920, 1080, work=(0, 0, 1920, 1040))


def main_only(width, height, x, y):
    # The numbers as written, so that 1e300 and 1024.0 stay what they are.
    return ('{"main":{"width":%s,"height":%s,"x":%s,"y":%s,"maximized":false,'
            '"visible":true,"decorated":true,"fullscreen":false}}' % (width, height, x, y)).encode()


WINDOW_STATE = {
    "corpus": {
        "normal": main_only(1024, 720, 100, 100) + screens([FULL_HD]),
        # Earlier versions wrote sizes as doubles; a frame 8 px left of the screen.
        "doubles": main_only("1024.0", "720.0", "-8.0", 0) + screens([FULL_HD]),
        "not-json": b"not json" + screens([FULL_HD]),
        "two-windows": json.dumps(
            {"main": window(800, 600, 0, 0, maximized=True, visible=False),
             "call-notification": window(0, 0, 0, 0, visible=False, decorated=False)},
            separators=(",", ":")).encode() + screens([FULL_HD]),
        # Larger than the screen, which has a panel at its top.
        "cut-to-monitor": main_only(1920, 1200, 0, 0)
        + screens([monitor(0, 0, 1280, 800, work=(0, 30, 1280, 770))]),
        "off-screen": main_only(800, 600, 5000, 5000) + screens([FULL_HD]),
        # On the second monitor, at scale 2.
        "second-monitor-scale-2": main_only(1600, 1000, 2000, 100)
        + screens([FULL_HD, monitor(1920, 0, 3840, 2160, work=(1920, 0, 3840, 2100), scale=2)],
                  scale=2, size=(3200, 2000)),
        # A record in physical pixels at scale 2 beside one of an earlier
        # version (logical pixels, no unit).
        "physical-and-logical": json.dumps(
            {"main": dict(window(1600, 1000, 100, 40), unit="physical"),
             "call-notification": window(428, 226, 0, 0, visible=False, decorated=False)},
            separators=(",", ":")).encode()
        + screens([monitor(0, 0, 3840, 2160, work=(0, 40, 3840, 2120), scale=2)],
                  scale=2, size=(1600, 1000)),
    },
    "regressions": {
        "width-1e300": main_only("1e300", 720, 0, 0) + screens([FULL_HD]),
        "width-65536": main_only(65536, 720, 0, 0) + screens([FULL_HD]),
        "x-1e10": main_only(1024, 720, "1e10", 0) + screens([FULL_HD]),
        "huge-on-no-monitor": main_only(32767, 32767, 2147483647, -2147483648)
        + screens([], size=(4096, 4096)),
        # No size recorded, a corner on the screen beside a panel at its right:
        # the window's own size is fitted, not a frame of none.
        "no-size-beside-a-panel": main_only(0, 0, 1900, 100)
        + screens([monitor(0, 0, 1920, 1080, work=(0, 0, 1860, 1080))], size=(800, 600)),
    },
}

# ---- crash_journal_files (fuzz/crash_journal_files_fuzz.cpp) -----------------

PREPARE, APPEND, PEEK, ACK, ACK_OTHER, TAKE, PLANT_JOURNAL, PLANT_BATCH = range(8)


def step(kind, choice=0):
    return kind | choice << 3


REPEATS = {1: 0, 2: 5, 8: 6, 128: 7}


def steps(*chosen, repeat=1, no_journal=False):
    chosen = list(chosen) + [step(PREPARE)] * (8 - len(chosen))
    return bytes([REPEATS[repeat] << 1 | int(no_journal)] + chosen)


LINES = b"".join(b"[ovshell panic] @ src/lib/run.cpp:%d:18\n" % i for i in range(30))

CRASH_JOURNAL_FILES = {
    "corpus": {
        "lines": b"line 1\nline 2\n" + steps(
            step(PREPARE), step(APPEND), step(PEEK), step(PEEK), step(ACK_OTHER),
            step(ACK), step(TAKE), step(PREPARE)),
        "many": LINES + steps(
            step(PREPARE), step(PREPARE), step(PEEK), step(APPEND, 1), step(ACK), step(PEEK),
            step(TAKE), step(PREPARE)),
        "torn": b"a\n[ovshell panic] @ x" + steps(
            step(APPEND), step(PREPARE), step(PLANT_JOURNAL), step(APPEND, 1), step(TAKE),
            step(PLANT_JOURNAL, 2), step(PEEK), step(ACK)),
        # A torn line of 9,000 bytes and more: longer than any line of ours.
        "long-run": b"ok\n" + steps(
            step(PLANT_JOURNAL, 30), step(APPEND, 2), step(PREPARE), step(PLANT_JOURNAL, 20),
            step(APPEND, 10), step(PEEK), step(ACK)),
        "past-the-window": LINES * 2 + steps(step(PREPARE), step(PREPARE), step(APPEND),
                                             step(TAKE), repeat=128),
        "no-journal": steps(
            step(APPEND, 3), step(PEEK), step(ACK_OTHER, 1), step(ACK), step(TAKE),
            step(APPEND, 6), step(TAKE), no_journal=True),
        "bad-batches": b"one\n" + steps(
            step(PLANT_BATCH, 0), step(PEEK), step(PLANT_BATCH, 1), step(ACK_OTHER, 2),
            step(PLANT_BATCH, 3), step(PEEK), step(PLANT_BATCH, 4), step(PEEK)),
        "folder-at-bad": b"one\n" + steps(
            step(PLANT_BATCH, 16), step(PEEK), step(PLANT_BATCH, 0), step(PEEK), step(ACK),
            step(PLANT_BATCH, 2), step(ACK_OTHER, 3), step(TAKE)),
        "held-batch": b"one\ntwo\n" + steps(
            step(PLANT_BATCH, 5), step(PEEK), step(ACK_OTHER, 1), step(TAKE), step(ACK),
            step(PEEK), step(ACK_OTHER), step(ACK)),
        "fifo-journal": steps(
            step(PLANT_JOURNAL, 31), step(APPEND), step(APPEND, 1), step(TAKE), step(PEEK),
            step(PREPARE), step(APPEND), step(PEEK), no_journal=True),
        "invalid-bytes": b"caf\xe9\n\x01\x7f\xc2\x85 ctl\n\xff\xfe\n\t \r\n" + steps(
            step(PEEK), step(ACK), step(PLANT_JOURNAL, 1), step(APPEND, 7), step(PREPARE),
            step(TAKE)),
    },
}

# ---- update_minisign_prehashed (fuzz/update_minisign_prehashed_fuzz.cpp) ------


def signing(form=0, change=0, where=0, bit=0, comment=0, pieces=(255,) * 8):
    return bytes([form, change, where & 255, where >> 8, bit, comment] + list(pieces))


PACKAGE = b"timestamp:1765843200\tfile:orvella-desktop.tar.gz " * 8

UPDATE_MINISIGN_PREHASHED = {
    "corpus": {
        "as-signed": PACKAGE + signing(comment=30),
        "base64-crlf": PACKAGE + signing(form=3, comment=40, pieces=(0, 1, 2, 3, 7, 15, 31, 63)),
        "no-last-line-feed": PACKAGE + signing(form=4, comment=20),
        "empty-package": signing(),
        "package-changed": PACKAGE + signing(change=1, where=77, bit=3, comment=10),
        "signature-changed": PACKAGE + signing(change=2, where=5, comment=10),
        "global-changed": PACKAGE + signing(change=3, where=63, bit=7, comment=10),
        "comment-changed": PACKAGE + signing(change=4, where=3, comment=25),
        "other-key-id": PACKAGE + signing(change=5, where=1, comment=10),
        "legacy-algorithm": PACKAGE + signing(change=6, comment=10),
        "other-key": PACKAGE + signing(form=1, change=7, comment=10),
    },
}

# ---- update_gzip_file (fuzz/update_gzip_file_fuzz.cpp) -----------------------


def reading(compress=False, level=0, repeat=1, after=0, asks=(127, 127, 127, 127)):
    repeats = {1: 0, 2: 5, 8: 6, 32: 7}
    mode = int(compress) | {0: 0, 1: 1, 6: 2, 9: 3}[level] << 1 | repeats[repeat] << 3
    return bytes([mode, after] + list(asks))


def corpus_file(name):
    with open(os.path.join(HERE, "corpus", name), "rb") as f:
        return f.read()


TEXT = b"".join(b"orvella-desktop/copy%d/tdlib/libtdjson.so.%d\n" % (i % 3, i) for i in range(100))
GNU_TAR_GZ = corpus_file("update_archive/gnu.tar.gz")

UPDATE_GZIP_FILE = {
    "corpus": {
        "package": GNU_TAR_GZ + reading(),
        "package-in-small-reads": GNU_TAR_GZ + reading(asks=(0, 1, 6, 200)),
        "truncated": GNU_TAR_GZ[: len(GNU_TAR_GZ) // 2] + reading(),
        "other-data-after": gzip.compress(TEXT, mtime=0) + b"\x1f\x8b more" + reading(),
        "not-gzip": TEXT + reading(),
        "compressed-here": TEXT + reading(compress=True, level=6, after=9),
        "past-one-read": TEXT + reading(compress=True, level=0, repeat=32,
                                        asks=(255, 200, 3, 128)),
        "best": TEXT + reading(compress=True, level=9, repeat=8),
    },
}

TARGETS = {
    "window_state": WINDOW_STATE,
    "crash_journal_files": CRASH_JOURNAL_FILES,
    "update_minisign_prehashed": UPDATE_MINISIGN_PREHASHED,
    "update_gzip_file": UPDATE_GZIP_FILE,
}

for target, kinds in TARGETS.items():
    for kind, files in kinds.items():
        folder = os.path.join(HERE, kind, target)
        os.makedirs(folder, exist_ok=True)
        for name in os.listdir(folder):
            os.remove(os.path.join(folder, name))
        for name, data in files.items():
            with open(os.path.join(folder, name), "wb") as out:
                out.write(data)
