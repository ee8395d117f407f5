#!/usr/bin/env python3
"""End-to-end scenarios of zokcrash in a real X server.

Each scenario runs the installed reporter in a drive of its own (a private tmpfs mount), with a stub viewer
for text files, a stub Z.O.K and a frozen clock, drives it through the keyboard and its dialogs, reads its
window back with xwd and compares the text cells pixel by pixel with the built-in font.

usage: run.py SCENARIO --app DIR --out DIR --glyphs EXE --gate LIB --close EXE [--credit TEXT]
"""

import argparse
import contextlib
import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import threading
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
STUBS = os.path.join(HERE, "stubs")
FAKETIME_LIB = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"
MONO_FONT = "/usr/share/fonts/truetype/liberation/LiberationMono-Regular.ttf"
DEADLINE = 30.0

TITLE = " Z.O.K Crash Reporter Version 1.00"
CLOCK = "12:34:56"
DATE = "12-19-2024"
BOOT_RECORD = b"\r\nZ.O.K Crash Reporter boot 12:34:56 on 12-19-2024\r\n\r\n"
NOTICE_3 = "Z.O.K resently crashed ans was unable to continue any functional operation"
NOTICE_4 = "This is program will open the crash log and attempt to restart Z.O.K once the"
NOTICE_5 = "log file is closed"
NOTICE_PROMPT = "Press [ENTER] to continue ... "
RESUME_PROMPT = " Press ENTER to attemp to resume ... "
QUIT_PROMPT = " Do you want to quit (Y/N)? "
PROBLEM = " Z.O.K seems to have dicoverd a problem ..."
GOOD_NEWS = " But the good news is the Z.O.K have logged the fault and attemp to limp on ..."
OPENING = " Opening crash log ..."
RESTARTING = " Restarting Z.O.K ..."
ERROR_TEXTS = {5: "Illegal funtion call", 52: "Bad filename or number", 70: "Permission denied",
               258: "Invalid Handle"}

WHITE, LIGHT_BLUE, LIGHT_GREEN, LIGHT_CYAN = 15, 9, 10, 11


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def log(message):
    print(f"[e2e] {message}", flush=True)


# --- Images ---------------------------------------------------------------------------------------------


class Image:
    """An RGB picture: `rgb` holds 3 bytes a pixel, top row first."""

    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, rgb

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return self.rgb[i], self.rgb[i + 1], self.rgb[i + 2]

    def write_png(self, path):
        raw = bytearray()
        stride = self.width * 3
        for y in range(self.height):
            raw.append(0)
            raw += self.rgb[y * stride:(y + 1) * stride]

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)
        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                    chunk(b"IDAT", zlib.compress(bytes(raw), 6)) + chunk(b"IEND", b""))


def parse_xwd(data):
    """A ZPixmap xwd dump of 24 or 32 bits a pixel, as an Image."""
    fields = struct.unpack(">25I", data[:100])
    (header_size, version, pixmap_format, _depth, width, height, _xoffset, byte_order, _unit, _bit_order,
     _pad, bits_per_pixel, bytes_per_line, _visual, red_mask, green_mask, blue_mask, _bits_rgb, _entries,
     ncolors) = fields[:20]
    check(version == 7 and pixmap_format == 2, f"xwd: version {version}, format {pixmap_format}")
    check(bits_per_pixel in (24, 32), f"xwd: {bits_per_pixel} bits a pixel")
    offset = header_size + ncolors * 12
    check(len(data) >= offset + bytes_per_line * height, "xwd: short image")
    step = bits_per_pixel // 8
    order = "little" if byte_order == 0 else "big"

    def shift(mask):
        return (mask & -mask).bit_length() - 1

    rs, gs, bs = shift(red_mask), shift(green_mask), shift(blue_mask)
    rgb = bytearray(width * height * 3)
    out = 0
    for y in range(height):
        row = data[offset + y * bytes_per_line:offset + y * bytes_per_line + width * step]
        for x in range(0, width * step, step):
            p = int.from_bytes(row[x:x + step], order)
            rgb[out] = (p & red_mask) >> rs
            rgb[out + 1] = (p & green_mask) >> gs
            rgb[out + 2] = (p & blue_mask) >> bs
            out += 3
    return Image(width, height, bytes(rgb))


def grab(wid):
    """The window's content now, or None when the window is gone."""
    done = subprocess.run(["xwd", "-id", str(wid), "-silent"], capture_output=True)
    if done.returncode != 0 or len(done.stdout) < 100:
        return None
    return parse_xwd(done.stdout)


def parse_bmp(path):
    """An uncompressed 8-, 24- or 32-bit BMP as a list of rows of (r, g, b), top row first."""
    with open(path, "rb") as f:
        d = f.read()
    check(d[:2] == b"BM", f"{path}: not a BMP")
    data_offset = struct.unpack("<I", d[10:14])[0]
    header_size, width, height, _planes, bits, compression = struct.unpack("<IiiHHI", d[14:34])
    check(compression in (0, 3) and bits in (8, 24, 32), f"{path}: {bits} bits, compression {compression}")
    colors_used = struct.unpack("<I", d[46:50])[0] if header_size >= 40 else 0
    table = []
    if bits == 8:
        n = colors_used or 256
        base = 14 + header_size
        table = [(d[base + 4 * i + 2], d[base + 4 * i + 1], d[base + 4 * i]) for i in range(n)]
    bottom_up = height > 0
    height = abs(height)
    stride = (width * bits // 8 + 3) & ~3
    rows = []
    for r in range(height):
        start = data_offset + r * stride
        line = d[start:start + stride]
        if bits == 8:
            rows.append([table[b] for b in line[:width]])
        else:
            step = bits // 8
            rows.append([(line[x + 2], line[x + 1], line[x]) for x in range(0, width * step, step)])
    if bottom_up:
        rows.reverse()
    return rows


# --- The screen as text cells ---------------------------------------------------------------------------


class Glyphs:
    def __init__(self, exe):
        # `exe`: the program, or a command line (a Windows build's program under Wine).
        command = exe if isinstance(exe, list) else [exe]
        tables = json.loads(subprocess.run(command, check=True, capture_output=True, text=True).stdout)
        self.font = [bytes(rows) for rows in tables["font"]]
        self.palette = [tuple(c) for c in tables["palette"]]
        self.by_color = {c: i for i, c in reversed(list(enumerate(self.palette)))}
        # Decoding a cell back into a character, for messages: prefer the plain ASCII glyph.
        self.by_bits = {}
        for code in list(range(32, 127)) + list(range(256)):
            self.by_bits.setdefault(self.font[code], code)

    def nearest(self, rgb):
        best, best_d = 0, None
        for i, c in enumerate(self.palette):
            d = sum(abs(a - b) for a, b in zip(rgb, c))
            if best_d is None or d < best_d:
                best, best_d = i, d
        return best


def cp437(text):
    return text.encode("latin-1") if isinstance(text, str) else bytes(text)


class Screen:
    """A grabbed window read as 8 x 16 text cells (80 x 30 on the graphics screen, 80 x 25 on the console)."""

    def __init__(self, image, glyphs):
        self.image, self.g = image, glyphs
        self.rows, self.cols = image.height // 16, image.width // 8

    def cell_matches(self, row, col, code, fg):
        """Cell (row, col), counted from 1, shows glyph `code` in colour `fg` on colour 0."""
        if not (1 <= row <= self.rows and 1 <= col <= self.cols):
            return False
        on, off = self.g.palette[fg], self.g.palette[0]
        img, glyph = self.image, self.g.font[code]
        x0, y0 = (col - 1) * 8, (row - 1) * 16
        for dy in range(16):
            bits = glyph[dy]
            i = ((y0 + dy) * img.width + x0) * 3
            line = img.rgb[i:i + 24]
            for dx in range(8):
                want = on if bits & (0x80 >> dx) else off
                if (line[3 * dx], line[3 * dx + 1], line[3 * dx + 2]) != want:
                    return False
        return True

    def shows(self, row, col, text, fg):
        return all(self.cell_matches(row, col + i, code, fg) for i, code in enumerate(cp437(text)))

    def blank(self, row, first=1, last=None):
        last = self.cols if last is None else last
        return all(self.cell_matches(row, c, 32, WHITE) for c in range(first, last + 1))

    def decode_cell(self, row, col):
        img = self.image
        x0, y0 = (col - 1) * 8, (row - 1) * 16
        black = self.g.palette[0]
        colors = {img.pixel(x0 + dx, y0 + dy) for dy in range(16) for dx in range(8)} - {black}
        if not colors:
            return " "
        if len(colors) > 1:
            return "#"  # a picture, not a glyph
        fg = colors.pop()
        bits = bytes(sum(0x80 >> dx for dx in range(8) if img.pixel(x0 + dx, y0 + dy) == fg)
                     for dy in range(16))
        code = self.g.by_bits.get(bits)
        return "?" if code is None else (chr(code) if 32 <= code < 127 else f"\\x{code:02x}")

    def row_text(self, row):
        return "".join(self.decode_cell(row, c) for c in range(1, self.cols + 1))

    def dump(self):
        return "\n".join(f"{r:2} |{self.row_text(r)}|" for r in range(1, self.rows + 1))

    def expect(self, row, col, text, fg, what):
        if not self.shows(row, col, text, fg):
            raise Failure(f"{what}: expected {text!r} in colour {fg} at row {row}, column {col}; "
                          f"the row reads |{self.row_text(row)}|")

    def expect_row(self, row, segments, what):
        """The row shows exactly these (column, text, colour) segments and is blank elsewhere."""
        used = set()
        for col, text, fg in segments:
            self.expect(row, col, text, fg, what)
            used.update(range(col, col + len(cp437(text))))
        for c in range(1, self.cols + 1):
            if c not in used and not self.cell_matches(row, c, 32, WHITE):
                raise Failure(f"{what}: row {row} should be blank at column {c}; it reads "
                              f"|{self.row_text(row)}|")

    def expect_blank_rows(self, rows, what):
        for r in rows:
            self.expect_row(r, [], what)


class InkGrid:
    """The initial console while it still has the TrueType font: its glyphs are not the built-in ones, so
    only where ink stands is compared, as the first and last inked column of each of its 25 rows."""

    def __init__(self, image):
        self.image = image
        self.cell_w, self.cell_h = image.width / 80, image.height / 25

    def extent(self, row):
        img, black = self.image, self.image.pixel(0, 0)
        y0, y1 = int((row - 1) * self.cell_h), int(row * self.cell_h)
        xs = [x for y in range(y0, y1) for x in range(img.width) if img.pixel(x, y) != black]
        if not xs:
            return None
        return int(min(xs) // self.cell_w) + 1, int(max(xs) // self.cell_w) + 1

    def layout(self):
        return {r: e for r in range(1, 26) if (e := self.extent(r)) is not None}


def text_extent(text):
    stripped = text.strip(" ")
    first = text.index(stripped[0]) + 1
    return first, first + len(stripped) - 1


def console_error_layout(count, prompt):
    """Where ink stands on a console error screen, from the prompt row (24) up."""
    rows = {24: prompt}
    p = 24
    if prompt == QUIT_PROMPT:
        rows[23] = " So far we have had 5 errors."
        p = 23
    rows.update({p - 1: total_line(count), p - 3: GOOD_NEWS, p - 8: PROBLEM, p - 10: " UhOH!"})
    return p - 6, {r: text_extent(t) for r, t in rows.items()}


def center_column(text):
    # 40 - n / 2, an exact half going to the even neighbour.
    return round(40 - len(text) / 2)


# --- One run of the reporter ----------------------------------------------------------------------------


def xdotool(*args, check_rc=True):
    done = subprocess.run(["xdotool", *args], capture_output=True, text=True)
    if check_rc and done.returncode != 0:
        raise Failure(f"xdotool {' '.join(args)}: {done.stderr.strip()}")
    return done.stdout.split()


def windows_named(pattern):
    return [int(w) for w in xdotool("search", "--name", pattern, check_rc=False)]


def window_name(wid):
    done = subprocess.run(["xdotool", "getwindowname", str(wid)], capture_output=True, text=True)
    return done.stdout.rstrip("\n") if done.returncode == 0 else None


def dialogs():
    """Open message boxes of any reporter: {window id: caption}."""
    found = {}
    for wid in windows_named("^(Unhandled Error|Critical Error)"):
        name = window_name(wid)
        if name is not None:
            found[wid] = name
    return found


class Run:
    """The reporter in a drive of its own, with its stubs, its clock and its environment."""

    WINDOW_CLASS = "^zokcrash$"

    def __init__(self, ctx, folder, systemroot="fonts", logo=True, zok=True, readonly=False,
                 viewer="wait", drive="rw"):
        self.ctx = ctx
        self.out = folder
        # drive="ro" as the Windows runs name it.
        self.readonly = readonly or drive == "ro"
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        self.drive = os.path.join(folder, "drive")
        self.stage = os.path.join(folder, "stage")
        os.makedirs(self.drive)
        shutil.copytree(ctx.app, self.stage, symlinks=True)
        if not logo:
            os.remove(os.path.join(self.stage, "zok256b.bmp"))
        if zok:
            shutil.copy2(os.path.join(STUBS, "zok.exe"), os.path.join(self.stage, "zok.exe"))
        home = os.path.join(folder, "home")
        config, data = os.path.join(home, ".config"), os.path.join(home, ".local", "share")
        os.makedirs(os.path.join(data, "applications"))
        os.makedirs(config)
        # GIO finds the type of the log by its name through the shared MIME database.
        if os.path.isdir("/usr/share/mime"):
            os.symlink("/usr/share/mime", os.path.join(data, "mime"))
        with open(os.path.join(data, "applications", "stubviewer.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Stub viewer\n"
                    f"Exec={os.path.join(STUBS, 'stubviewer')} %f\nMimeType=text/plain;\n")
        with open(os.path.join(config, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\ntext/plain=stubviewer.desktop\n")
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "DISPLAY": os.environ["DISPLAY"],
            "HOME": home,
            "XDG_CONFIG_HOME": config,
            "XDG_DATA_HOME": data,
            "XDG_DATA_DIRS": data,
            "XDG_CONFIG_DIRS": config,
            "TZ": "UTC",
            # drive.sh preloads these for the reporter alone: the wrapper's own tools must not get them.
            "ZOK_E2E_PRELOAD": ":".join(ctx.preload),
            "FAKETIME": "2024-12-19 12:34:56",
            "ZOK_E2E_FIXED_TIME": "1734611696",  # the same moment, in UTC
            "FAKETIME_DONT_FAKE_MONOTONIC": "1",
            "ZOK_E2E_OUT": folder,
            "ZOK_E2E_GATE_DIR": folder,
            "ZOK_E2E_VIEWER": viewer,
        }
        # Sanitizer builds of the reporter take their options from the suite's environment.
        # LD_LIBRARY_PATH lets one build run against another SDL 1.2.
        for name in ("XAUTHORITY", "ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LD_LIBRARY_PATH"):
            if name in os.environ:
                env[name] = os.environ[name]
        if systemroot == "fonts":
            root = os.path.join(folder, "windows")
            os.makedirs(os.path.join(root, "Fonts"))
            shutil.copy(MONO_FONT, os.path.join(root, "Fonts", "cour.ttf"))
            env["SYSTEMROOT"] = root
        elif systemroot == "empty":
            root = os.path.join(folder, "empty-root")
            os.makedirs(root)
            env["SYSTEMROOT"] = root
        self.env = env
        self.proc = None
        self.wid = None
        self.shots = 0

    # Process control

    def start(self):
        cmd = ["unshare", "-m", "--propagation", "private", "sh", os.path.join(HERE, "drive.sh"), self.drive,
               self.stage, self.out, "ro" if self.readonly else "rw"]
        log(f"run: {' '.join(cmd)}")
        self.stdout = open(os.path.join(self.out, "reporter.out"), "wb")
        self.proc = subprocess.Popen(cmd, env=self.env, stdout=self.stdout, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL, start_new_session=True)
        return self

    def alive(self):
        return self.proc.poll() is None

    def reporter_pid(self):
        path = os.path.join(self.out, "reporter.pid")
        deadline = time.monotonic() + DEADLINE
        while not os.path.exists(path) or not open(path).read().strip():
            check(time.monotonic() < deadline, "the drive wrapper never started the reporter")
            time.sleep(0.05)
        return int(open(path).read())

    def wait_exit(self):
        try:
            rc = self.proc.wait(timeout=DEADLINE)
        except subprocess.TimeoutExpired:
            raise Failure(f"the reporter did not end; screen:\n{self.dump()}")
        log(f"reporter exited with {rc}")
        return rc

    def expect_exit_0(self):
        rc = self.wait_exit()
        check(rc == 0, f"exit status {rc}, expected 0; output: {self.output()}")
        check(not self.dialogs(), f"message boxes left open: {self.dialogs()}")

    def output(self):
        with open(os.path.join(self.out, "reporter.out"), "rb") as f:
            return f.read().decode("latin-1")

    def cleanup(self):
        for name in ("viewer.release", "zok.release", "zok.open", "zokcrash.open"):
            open(os.path.join(self.out, name), "w").close()
        if self.proc is not None and self.alive():
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        if self.proc is not None and not self.stdout.closed:
            self.stdout.close()

    # What the walks below need of a platform: tests/wine/e2e.py's runs give their own.

    def viewer_argument(self):
        """The crash log's name as the viewer is given it."""
        return os.path.join(self.drive, "zoklog.txt")

    def zok_started(self):
        """Z.O.K has been started, or its start is held at the gate."""
        return bool(self.starts("zok")) or os.path.exists(os.path.join(self.out, "zok.waiting"))

    def expect_restart(self, exact=True):
        """From the start of Z.O.K to the reporter's end. `exact`: the status screen was built on a clear
        screen, so the rest of rows 7 to 9 is blank."""
        self.wait_for_file("zok.waiting", "Z.O.K's start")
        expect_restart_screen(self, exact)
        self.release("zok.open")
        self.expect_exit_0()
        wait_for_zok(self)

    # Windows

    def window(self):
        """The reporter's window, found by its class (its caption is only set from step 34 on)."""
        if self.wid is not None and window_name(self.wid) is not None:
            return self.wid
        deadline = time.monotonic() + DEADLINE
        while True:
            found = [int(w) for w in xdotool("search", "--onlyvisible", "--classname", self.WINDOW_CLASS,
                                             check_rc=False)]
            found = [w for w in found if w not in dialogs()]
            if found:
                self.wid = found[0]
                return self.wid
            check(self.alive(), f"the reporter ended before its window appeared: {self.output()}")
            check(time.monotonic() < deadline, "no reporter window appeared")
            time.sleep(0.1)

    def screen(self):
        image = grab(self.window())
        return None if image is None else Screen(image, self.ctx.glyphs)

    def dump(self):
        try:
            s = self.screen()
        except Failure:
            return "(no window)"
        return "(no window)" if s is None else s.dump()

    def save(self, name, screen):
        screen.image.write_png(os.path.join(self.out, name))
        with open(os.path.join(self.out, name[:-4] + ".txt"), "w") as f:
            f.write(screen.dump() + "\n")

    def dialogs(self):
        return dialogs()

    def wait_screen(self, predicate, what, allow_dialogs=False):
        """Polls the window until predicate(screen) holds and returns that screen."""
        deadline = time.monotonic() + DEADLINE
        last = None
        while True:
            s = self.screen()
            if s is not None:
                last = s
                if predicate(s):
                    return s
            boxes = self.dialogs()
            if boxes and not allow_dialogs:
                raise Failure(f"waiting for {what}: unexpected message box {list(boxes.values())}; screen:\n"
                              f"{last.dump() if last else '(none)'}")
            if not self.alive():
                raise Failure(f"waiting for {what}: the reporter ended; screen:\n"
                              f"{last.dump() if last else '(none)'}")
            if time.monotonic() > deadline:
                raise Failure(f"waiting for {what}: timed out; screen:\n{last.dump() if last else '(none)'}")
            time.sleep(0.1)

    def answer_dialog(self, caption, key, name):
        """Waits for the message box `caption`, saves its picture, answers it with `key`."""
        deadline = time.monotonic() + DEADLINE
        while True:
            boxes = self.dialogs()
            if boxes:
                break
            check(self.alive(), f"the reporter ended while waiting for \"{caption}\"")
            check(time.monotonic() < deadline, f"no message box \"{caption}\" appeared; screen:\n{self.dump()}")
            time.sleep(0.1)
        check(len(boxes) == 1, f"expected one message box, found {list(boxes.values())}")
        wid, shown = next(iter(boxes.items()))
        check(shown == caption, f"message box \"{shown}\", expected \"{caption}\"")
        time.sleep(0.2)  # let it draw before its picture is taken
        image = grab(wid)
        if image is not None:
            image.write_png(os.path.join(self.out, name))
        self.press_in_dialog(wid, key)
        # Each box is a new connection, so the next box often gets the same window id; it has another
        # caption (no scenario has two boxes of one caption in a row).
        while self.dialogs().get(wid) == caption:
            check(time.monotonic() < deadline, f"message box \"{caption}\" stayed after {key}")
            time.sleep(0.05)
        log(f"answered \"{caption}\" with {key}")

    def press_in_dialog(self, wid, key):
        xdotool("windowfocus", "--sync", str(wid))
        xdotool("key", key)

    def focus(self):
        xdotool("windowfocus", "--sync", str(self.window()))

    def key(self, *keys):
        self.focus()
        xdotool("key", "--delay", "60", *keys)

    def type(self, text):
        self.focus()
        xdotool("type", "--delay", "60", text)

    def close_window(self):
        subprocess.run([self.ctx.close, str(self.window())], check=True)

    # What the run left behind

    def crash_log(self):
        path = os.path.join(self.out, "zoklog.txt")
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def starts(self, kind):
        """The starts of a stub ("viewer" or "zok"): a list of dicts, in order."""
        found, n = [], 1
        while os.path.exists(os.path.join(self.out, f"{kind}.{n}.started")):
            base = os.path.join(self.out, f"{kind}.{n}")
            entry = {"args": open(base + ".args").read().splitlines(),
                     "sid": int(open(base + ".sid").read()),
                     "pid": int(open(base + ".started").read()),
                     "ended": os.path.exists(base + ".ended")}
            for extra in ("log", "cwd"):
                if os.path.exists(f"{base}.{extra}"):
                    with open(f"{base}.{extra}", "rb") as f:
                        entry[extra] = f.read()
            found.append(entry)
            n += 1
        return found

    def wait_for_file(self, name, what):
        path = os.path.join(self.out, name)
        deadline = time.monotonic() + DEADLINE
        while not os.path.exists(path):
            check(self.alive(), f"the reporter ended before {what}")
            check(time.monotonic() < deadline, f"timed out waiting for {what}")
            time.sleep(0.05)

    def release(self, name):
        open(os.path.join(self.out, name), "w").close()

    def expect_log(self, expected):
        got = self.crash_log()
        check(got == expected, f"crash log {got!r}, expected {expected!r}")


# --- Screens --------------------------------------------------------------------------------------------


def expect_notice(run, s, exact=True):
    """The notice screen; `exact` also checks that the rows between its texts are blank."""
    credit = run.ctx.credit
    s.expect(19, center_column(TITLE), TITLE, WHITE, "notice title")
    s.expect(20, center_column(credit), credit, WHITE, "notice credit")
    s.expect(23, 2, NOTICE_3, WHITE, "notice line 3")
    s.expect(25, 2, NOTICE_4, WHITE, "notice line 4")
    s.expect(26, 2, NOTICE_5, WHITE, "notice line 5")
    s.expect(27, 25, NOTICE_PROMPT, WHITE, "notice prompt")
    if exact:
        check(center_column(TITLE) == 23, "the title is centered at column 23")
        s.expect_row(19, [(23, TITLE, WHITE)], "notice title row")
        s.expect_row(27, [(25, NOTICE_PROMPT, WHITE)], "notice prompt row")
        s.expect_blank_rows([21, 22, 24, 28, 29, 30], "notice")
        expect_logo(run, s)


def expect_logo(run, s):
    """The logo at (192, 23) in the palette's nearest colours, white (index 15) left out."""
    rows = run.ctx.logo_rows()
    g = run.ctx.glyphs
    cache = {}
    black = g.palette[0]
    for y, line in enumerate(rows):
        for x, rgb in enumerate(line):
            if rgb not in cache:
                index = g.nearest(rgb)
                cache[rgb] = black if index == 15 else g.palette[index]
            got = s.image.pixel(192 + x, 23 + y)
            if got != cache[rgb]:
                raise Failure(f"logo pixel ({x}, {y}) at screen ({192 + x}, {23 + y}) is {got}, "
                              f"expected {cache[rgb]}")


def is_notice(s):
    return s.rows == 30 and s.shows(27, 25, NOTICE_PROMPT, WHITE)


def geometry(wid):
    shell = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(wid)], capture_output=True, text=True,
                           check=True).stdout
    values = dict(line.split("=", 1) for line in shell.split())
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def expect_redrawn_once_uncovered(run, cover):
    """Another program's window `cover` moved over the reporter's window and away again: the reporter's
    window shows the status screen again, drawn from its last frame. Gives that screen."""
    x, y, _, h = geometry(run.window())
    xdotool("windowmove", "--sync", str(cover), str(x + 20), str(y + 10))
    xdotool("windowraise", str(cover))
    time.sleep(0.5)
    covered = run.screen()
    check(covered is not None and not covered.shows(2, 1, TITLE, WHITE),
          "the covering window did not cover the reporter's title")
    # Away again, off the reporter's window.
    xdotool("windowmove", "--sync", str(cover), str(x), str(y + h + 40))
    s = run.wait_screen(lambda s: s.shows(2, 1, TITLE, WHITE), "the uncovered status screen")
    run.save("uncovered.png", s)
    expect_status(run, s, debug=False)
    return s


def expect_status(run, s, debug):
    credit = run.ctx.credit
    s.expect_row(2, [(1, TITLE, WHITE), (60, "Date: " + DATE, WHITE)], "status title and date")
    s.expect_row(3, [(1, credit, WHITE), (60, "Time: " + CLOCK, WHITE)], "status credit and time")
    s.expect_row(5, [(1, bytes([223] * 80), LIGHT_BLUE)], "status upper rule")
    s.expect_row(26, [(1, bytes([220] * 80), LIGHT_BLUE)], "status lower rule")
    s.expect_row(7, [(1, OPENING, WHITE)], "status first message")
    s.expect_row(30, [(70, "DEBUG", LIGHT_GREEN)] if debug else [], "status debug marker")
    s.expect_blank_rows([1, 4, 6, 8] + list(range(10, 26)) + [27, 28, 29], "status screen")


def failure_line(code, step):
    return f" {ERROR_TEXTS[code]} on line {step} of this program at {CLOCK}"


def total_line(count):
    return f" Total amount of errors {count} "


def error_screen_shows(code, step, count, prompt):
    """Predicate: the error screen of this failure, its prompt waiting (the rows depend on the prompt)."""
    def predicate(s):
        last = s.rows - 1
        if prompt == QUIT_PROMPT:
            return (s.shows(last, 1, QUIT_PROMPT, WHITE) and s.shows(last - 2, 1, total_line(count), WHITE)
                    and s.shows(last - 7, 1, failure_line(code, step), WHITE))
        return (s.shows(last, 1, RESUME_PROMPT, WHITE) and s.shows(last - 1, 1, total_line(count), WHITE)
                and s.shows(last - 6, 1, failure_line(code, step), WHITE))

    return predicate


def expect_error_screen(s, code, step, count, prompt):
    """The error screen laid out from the prompt row up (the total line's end scrolled it once)."""
    p = s.rows - 1
    what = f"error screen {count} ({code} at step {step})"
    if prompt == QUIT_PROMPT:
        s.expect_row(p, [(1, QUIT_PROMPT, WHITE)], what)
        s.expect_row(p - 1, [(1, " So far we have had 5 errors.", WHITE)], what)
        p -= 1
    else:
        s.expect_row(p, [(1, RESUME_PROMPT, WHITE)], what)
    s.expect_row(p - 1, [(1, total_line(count), WHITE)], what)
    s.expect_row(p - 3, [(1, GOOD_NEWS, WHITE)], what)
    s.expect_row(p - 6, [(1, failure_line(code, step), WHITE)], what)
    s.expect_row(p - 8, [(1, PROBLEM, WHITE)], what)
    s.expect(p - 10, 1, " UhOH!", WHITE, what)
    if s.rows == 30:
        s.expect_blank_rows([30], what)


def handle_error(run, code, step, count, boxes, answer="Return", shot=None, ttf_console=False):
    """One handled failure: its message boxes, then its error screen and prompt, answered."""
    for i, caption in enumerate(boxes):
        run.answer_dialog(caption, "y", f"dialog-{count}-{i + 1}.png")
    prompt = QUIT_PROMPT if count == 5 else RESUME_PROMPT
    if ttf_console:
        failure_row, expected = console_error_layout(count, prompt)
        expected[failure_row] = text_extent(failure_line(code, step))
        s = run.wait_screen(lambda s: InkGrid(s.image).layout() == expected,
                            f"console error screen {count} with ink at {expected}")
        run.save(shot or f"error-{count}.png", s)
        log(f"console error screen {count}: {code} at step {step}")
        run.key("Return")
        return
    s = run.wait_screen(error_screen_shows(code, step, count, prompt), f"error screen {count}")
    expect_error_screen(s, code, step, count, prompt)
    run.save(shot or f"error-{count}.png", s)
    log(f"error screen {count}: {code} at step {step}")
    if count == 5:
        run.type(answer)
        run.key("Return")
    else:
        run.key("Return")


def expect_caption(run):
    caption = f"{TITLE} -- {run.ctx.credit}"
    name = window_name(run.window())
    check(name == caption, f"window caption {name!r}, expected {caption!r}")


def boot_then_notice(run):
    s = run.wait_screen(is_notice, "the notice screen")
    expect_caption(run)
    return s


# --- Walks, the same on every platform ------------------------------------------------------------------


def finish_normally(run, debug, answer_record=None):
    """From the status screen to the end: the viewer is waited for, then Z.O.K starts and the reporter
    exits."""
    run.wait_for_file("viewer.1.started", "the viewer started")
    s = run.wait_screen(lambda s: s.shows(7, 1, OPENING, WHITE), "the status screen")
    run.save("status.png", s)
    expect_status(run, s, debug)
    log("status screen checked; the viewer is running")
    # The reporter must be held by the viewer: give it the chance to go on wrongly.
    time.sleep(1.0)
    s = run.screen()
    check(s is not None and run.alive(), "the reporter ended while its viewer was still open")
    s.expect_row(9, [], "nothing after the first message while the viewer is open")
    check(not run.zok_started(), "Z.O.K was started while the viewer was still open")
    viewer = run.starts("viewer")[0]
    check(viewer["args"] == [run.viewer_argument()], f"viewer arguments {viewer['args']}, expected the crash log")
    check(not viewer["ended"], "the viewer ended before it was told to")
    run.release("viewer.release")
    restart_and_exit(run)
    return viewer


def expect_restart_screen(run, exact):
    """The restart message, read while the start of Z.O.K is held at the gate."""
    s = run.wait_screen(lambda s: s.shows(9, 1, RESTARTING, WHITE), "the restart message")
    run.save("restart.png", s)
    s.expect(7, 1, OPENING, WHITE, "restart screen")
    if exact:
        s.expect_row(7, [(1, OPENING, WHITE)], "restart screen")
        s.expect_row(8, [], "restart screen")
        s.expect_row(9, [(1, RESTARTING, WHITE)], "restart screen")


def restart_and_exit(run, exact=True):
    """`exact`: the status screen was built on a clear screen, so the rest of rows 7 to 9 is blank."""
    run.expect_restart(exact)


def wait_for_zok(run):
    deadline = time.monotonic() + DEADLINE
    while not run.starts("zok"):
        check(time.monotonic() < deadline, "Z.O.K was not started")
        time.sleep(0.05)
    starts = run.starts("zok")
    check(len(starts) == 1, f"Z.O.K started {len(starts)} times")
    zok = starts[0]
    check(zok["args"] == [], f"Z.O.K arguments {zok['args']}, expected none")
    check(zok["cwd"].decode().strip() == run.drive, f"Z.O.K ran in {zok['cwd']!r}, not the reporter's folder")
    check(zok["sid"] != run.proc.pid, "Z.O.K runs in the reporter's session, not detached")
    check(not zok["ended"], "Z.O.K ended before it was told to: it must outlive the reporter")
    run.release("zok.release")
    deadline = time.monotonic() + DEADLINE
    while not run.starts("zok")[0]["ended"]:
        check(time.monotonic() < deadline, "Z.O.K did not end when released")
        time.sleep(0.05)
    log("Z.O.K started detached, outlived the reporter")



def expect_nothing_started(run):
    check(not run.starts("viewer"), f"the viewer was started: {run.starts('viewer')}")
    check(not run.starts("zok") and not os.path.exists(os.path.join(run.out, "zok.waiting")),
          "Z.O.K was started")
    check(not os.path.exists(os.path.join(run.out, "zokcrash.waiting")), "a fresh reporter was started")


# --- Scenarios ------------------------------------------------------------------------------------------


def scenario_clean(ctx):
    run = ctx.run("run").start()
    s = boot_then_notice(run)
    expect_notice(run, s)
    run.save("notice.png", s)
    run.key("Return")
    viewer = finish_normally(run, debug=False)
    check(viewer.get("log") == BOOT_RECORD, f"the viewer saw {viewer.get('log')!r}")
    run.expect_log(BOOT_RECORD)


def font_failure(run):
    """The console font cannot be loaded (step 33): one handled error on the 80 x 25 console."""
    boxes = ["Unhandled Error #9", "Unhandled Error #76", "Unhandled Error #52"]
    for i, caption in enumerate(boxes):
        run.answer_dialog(caption, "y", f"dialog-1-{i + 1}.png")
    s = run.wait_screen(lambda s: s.rows == 25 and s.shows(24, 1, RESUME_PROMPT, WHITE), "the console error")
    check((s.image.width, s.image.height) == (640, 400), f"console of {s.image.width} x {s.image.height}")
    expect_error_screen(s, 258, 33, 1, RESUME_PROMPT)
    run.save("error-1.png", s)
    run.key("Return")


def scenario_no_systemroot(ctx):
    for variant in os.environ.get("ZOK_E2E_VARIANTS", "unset empty").split():
        log(f"SYSTEMROOT {variant}")
        run = ctx.run(variant, systemroot=variant).start()
        walk_without_font(run)
        ctx.done(run)


def walk_without_font(run):
    """A run whose console font is missing: the error on the console, then the notice answered "abc", which
    reaches the log as the debug record."""
    font_failure(run)
    s = boot_then_notice(run)
    expect_notice(run, s)
    run.save("notice.png", s)
    run.type("abc")
    s = run.wait_screen(lambda s: s.shows(27, 55, "abc", LIGHT_CYAN), "the echo of abc")
    s.expect_row(27, [(25, NOTICE_PROMPT, WHITE), (55, "abc", LIGHT_CYAN)], "typed answer")
    run.key("Return")
    finish_normally(run, debug=True)
    run.expect_log(BOOT_RECORD + b"12:34:56|abc| \r\n")


def error_record(code, step, count):
    return f"{CLOCK}|PRG_ERR-# {code} @L# {step} | {count} | {ERROR_TEXTS[code]}\r\n".encode()


LOGO_FAILURES = [(258, 107), (258, 108), (258, 108), (258, 110), (5, 111), (258, 113), (5, 114)]


def scenario_no_logo(ctx):
    for answer in ("n", "y"):
        log(f"logo missing, quit answer {answer}")
        run = ctx.run(f"answer-{answer}", logo=False).start()
        records = BOOT_RECORD
        for count, (code, step) in enumerate(LOGO_FAILURES, start=1):
            # Before step 109 there is no captured logo to draw; after it, one too short to draw.
            box = "Unhandled Error #9" if step < 109 else "Unhandled Error #5"
            handle_error(run, code, step, count, [box], answer=answer)
            records += error_record(code, step, count)
            if count == 5 and answer == "y":
                break
        if answer == "y":
            run.expect_exit_0()
            expect_nothing_started(run)
            run.expect_log(records)
        else:
            s = boot_then_notice(run)
            expect_notice(run, s, exact=False)
            run.save("notice.png", s)
            run.key("Return")
            finish_normally(run, debug=True)
            run.expect_log(records + b"12:34:56|| \r\n")
        ctx.done(run)


def dead_log_run(run):
    """A log that can never be opened (the boot record's open step and then the debug record's refused
    with 70): the run still shows every screen and goes on to the restart. Gives the status screen."""
    dead_log = ["Unhandled Error #70", "Unhandled Error #52"]
    # The boot record: its open step and its three line steps, before the logo is captured.
    for count, (code, step) in enumerate([(70, 40), (52, 41), (52, 42), (52, 43)], start=1):
        handle_error(run, code, step, count, ["Unhandled Error #9"] + dead_log, ttf_console=True)
    s = boot_then_notice(run)
    expect_notice(run, s)
    run.save("notice.png", s)
    run.type("ro")
    run.key("Return")
    # The debug record of the status screen: the fifth error asks whether to quit.
    handle_error(run, 70, 119, 5, dead_log, answer="n")
    handle_error(run, 52, 120, 6, dead_log)
    s = run.wait_screen(lambda s: s.shows(7, 1, OPENING, WHITE), "the status screen")
    run.save("status.png", s)
    s.expect(2, 60, "Date: " + DATE, WHITE, "status date")
    return s


def scenario_read_only(ctx):
    run = ctx.run("run", drive="ro").start()
    s = dead_log_run(run)
    # With no log there is nothing to view; the run goes on to the restart, its header drawn over what the
    # last error screen left.
    s.expect_row(5, [(1, bytes([223] * 80), LIGHT_BLUE)], "status upper rule")
    restart_and_exit(run, exact=False)
    check(not run.starts("viewer"), "the viewer was started without a log")
    check(run.crash_log() is None, f"the read-only drive got a log: {run.crash_log()!r}")


def scenario_tenth_error(ctx):
    run = ctx.run("run", systemroot="unset", logo=False, readonly=True).start()
    failures = [(258, 33), (70, 40), (52, 41), (52, 42), (52, 43), (258, 107), (258, 108), (258, 108),
                (258, 110)]
    for count, (code, step) in enumerate(failures, start=1):
        logo_box = "Unhandled Error #9" if step < 109 else "Unhandled Error #5"
        log_box = "Unhandled Error #76" if count == 1 else "Unhandled Error #70"
        handle_error(run, code, step, count, [logo_box, log_box, "Unhandled Error #52"], answer="n")
    for i, caption in enumerate(["Unhandled Error #5", "Unhandled Error #70", "Unhandled Error #52"]):
        run.answer_dialog(caption, "y", f"dialog-10-{i + 1}.png")
    # The tenth error: no prompt, a fresh reporter instead.
    run.wait_for_file("zokcrash.waiting", "the start of a fresh reporter")
    s = run.wait_screen(lambda s: s.shows(s.rows - 2, 1, total_line(10), WHITE), "the tenth error screen")
    run.save("error-10.png", s)
    p = s.rows - 2
    s.expect_row(p, [(1, total_line(10), WHITE)], "tenth error screen")
    s.expect_row(p - 5, [(1, failure_line(5, 111), WHITE)], "tenth error screen")
    s.expect_blank_rows([p + 1, p + 2], "no prompt at the tenth error")
    first_pid = run.reporter_pid()
    run.release("zokcrash.open")
    # The fresh copy's own message box may already be up, so only the exit status is checked here.
    rc = run.wait_exit()
    check(rc == 0, f"exit status {rc}")
    # The fresh copy: one process of the reporter's own program, in a session of its own, with a window.
    exe = os.path.join(run.drive, "zokcrash")
    deadline = time.monotonic() + DEADLINE
    while True:
        fresh = [p for p in processes_running(exe) if p != first_pid]
        # The first window is gone by now, and its id may well come back for the fresh one.
        boxes = dialogs()
        found = [w for w in xdotool("search", "--onlyvisible", "--classname", "^zokcrash$", check_rc=False)
                 if int(w) not in boxes]
        if fresh and found:
            break
        check(time.monotonic() < deadline, f"no fresh reporter window (processes {fresh})")
        time.sleep(0.1)
    time.sleep(0.5)
    fresh = [p for p in processes_running(exe) if p != first_pid]
    check(len(fresh) == 1, f"{len(fresh)} fresh reporters started")
    with open(f"/proc/{fresh[0]}/stat") as f:
        sid = int(f.read().rsplit(")", 1)[1].split()[3])
    check(sid == fresh[0], "the fresh reporter does not run in a session of its own")
    image = grab(int(found[0]))
    if image is not None:
        image.write_png(os.path.join(run.out, "fresh.png"))
    os.kill(fresh[0], signal.SIGKILL)
    log(f"fresh reporter {fresh[0]} seen and ended")
    check(not run.starts("viewer") and not run.starts("zok"), "the viewer or Z.O.K was started")
    check(run.crash_log() is None, "the read-only drive got a log")


def processes_running(exe):
    found = []
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                if os.readlink(f"/proc/{name}/exe") == exe:
                    found.append(int(name))
            except OSError:
                pass
    return found


def scenario_window_closed(ctx):
    run = ctx.run("run").start()
    s = boot_then_notice(run)
    run.save("notice.png", s)
    run.close_window()
    run.expect_exit_0()
    expect_nothing_started(run)
    run.expect_log(BOOT_RECORD)


def scenario_viewer_handoff(ctx):
    run = ctx.run("run", viewer="handoff").start()
    s = boot_then_notice(run)
    run.save("notice.png", s)
    run.key("Return")
    # The viewer is gone at once, so the reporter goes straight on to the restart.
    restart_and_exit(run)
    viewers = run.starts("viewer")
    check(len(viewers) == 1 and viewers[0]["ended"], f"viewer starts {viewers}")
    run.expect_log(BOOT_RECORD)


def scenario_no_zok(ctx):
    run = ctx.run("run", zok=False).start()
    s = boot_then_notice(run)
    run.save("notice.png", s)
    run.key("Return")
    run.wait_for_file("viewer.1.started", "the viewer started")
    run.release("viewer.release")
    run.expect_exit_0()
    check(not run.starts("zok"), "a Z.O.K was started")
    run.expect_log(BOOT_RECORD)


def scenario_pause_break(ctx):
    # The font is missing, so the typed answer reaches the log as the debug record.
    log("Pause at the notice prompt")
    run = ctx.run("pause", systemroot="unset").start()
    font_failure(run)
    boot_then_notice(run)
    run.key("Pause")
    run.type("x")  # ends the pause and is swallowed
    run.type("a")
    s = run.wait_screen(lambda s: s.shows(27, 55, "a", LIGHT_CYAN), "the echo after the pause")
    s.expect_row(27, [(25, NOTICE_PROMPT, WHITE), (55, "a", LIGHT_CYAN)], "the key after Pause is ignored")
    run.save("paused.png", s)
    run.key("Return")
    finish_normally(run, debug=True)
    run.expect_log(BOOT_RECORD + b"12:34:56|a| \r\n")
    ctx.done(run)

    log("Break at the notice prompt")
    run = ctx.run("break").start()
    s = boot_then_notice(run)
    run.save("notice.png", s)
    run.key("ctrl+Pause")
    run.expect_exit_0()
    expect_nothing_started(run)
    run.expect_log(BOOT_RECORD)
    ctx.done(run)


@contextlib.contextmanager
def french_layout():
    """The server's keyboard on a French layout for the scenario, and back on the US one after it."""
    subprocess.run(["setxkbmap", "-layout", "fr"], check=True)
    try:
        yield
    finally:
        subprocess.run(["setxkbmap", "-layout", "us"], check=False)


def answered_with(ctx, run, typed, screen, png):
    """The notice's echo of `typed` on `screen` saved as `png`, then ENTER and the rest of a clean run,
    whose debug record holds those bytes."""
    run.save(png, screen)
    run.key("Return")
    finish_normally(run, debug=True)
    run.expect_log(BOOT_RECORD + b"12:34:56|" + typed + b"| \r\n")
    ctx.done(run)


def scenario_typed_letters(ctx):
    """Letters beyond ASCII typed on a French layout, where they have keys of their own: the prompt echoes
    them as their CP437 glyphs and the debug record of the log holds those bytes."""
    with french_layout():
        run = ctx.run("typed", systemroot="unset").start()
        font_failure(run)
        boot_then_notice(run)
        run.type("\u00e9\u00e7a")
        typed = b"\x82\x87a"  # e acute, c cedilla, a
        s = run.wait_screen(lambda s: s.shows(27, 55, typed, LIGHT_CYAN), "the echo of the typed letters")
        answered_with(ctx, run, typed, s, "typed.png")


def scenario_composed_letters(ctx):
    """A dead key and a letter on a French layout in a UTF-8 locale. The reporter's start reads no compose
    table of the locale, so the dead key types nothing there and the letter comes alone; with a table of
    the user's own (a ~/.XCompose that takes in the locale's) the two make one letter, as in the user's
    other programs."""
    with french_layout():
        for name, table, typed in (("no_table", None, b"e"), ("own_table", 'include "%L"\n', b"\x88")):
            log(f"dead circumflex and e, {name}")
            run = ctx.run(name, systemroot="unset")
            run.env["LANG"] = "C.UTF-8"
            if table:
                with open(os.path.join(run.env["HOME"], ".XCompose"), "w") as f:
                    f.write(table)
            run.start()
            font_failure(run)
            boot_then_notice(run)
            run.key("dead_circumflex", "e")
            run.wait_screen(lambda s: s.shows(27, 55, typed, LIGHT_CYAN), "the echo of the typed letter")
            # Past the key repeat's delay: a letter that went on repeating (the input method sends no
            # release of it) would have filled the row by now.
            time.sleep(1.0)
            s = run.wait_screen(lambda s: s.shows(27, 55, typed + b" ", LIGHT_CYAN), "the letter, once")
            answered_with(ctx, run, typed, s, f"{name}.png")


def display_taken(number):
    """Whether display `number` has a server or a socket already: a lock file, a socket file, or an abstract
    socket (which Xlib tries first)."""
    if os.path.exists(f"/tmp/.X{number}-lock") or os.path.exists(f"/tmp/.X11-unix/X{number}"):
        return True
    probe = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        probe.connect(f"\0/tmp/.X11-unix/X{number}")
        return True
    except OSError:
        return False
    finally:
        probe.close()


def free_display(start):
    """The first display number from `start` on that nobody uses, so that runs side by side keep apart."""
    number = start
    while display_taken(number):
        number += 1
    return number


class StallingDisplay:
    """An X display that takes each connection and closes it half a second later, without a word. It takes
    a display number that is free, never another program's socket."""

    def __init__(self, start):
        os.makedirs("/tmp/.X11-unix", exist_ok=True)
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        number = start
        while True:
            number = free_display(number)
            try:
                self.sock.bind(f"/tmp/.X11-unix/X{number}")
                break
            except OSError:
                number += 1
        self.name = f":{number}"
        self.path = f"/tmp/.X11-unix/X{number}"
        self.sock.listen(8)
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Timer(0.5, conn.close).start()

    def close(self):
        self.sock.close()
        os.remove(self.path)


def scenario_no_display(ctx):
    """No X server to talk to: one line on stderr, exit status 1, and the script never ran (no boot record).
    The stalling display keeps the connection waiting long enough for a script started beside it to log."""
    stalling = StallingDisplay(7392)
    try:
        unreachable = f":{free_display(7300)}"
        for name, display in (("unset", None), ("unreachable", unreachable), ("stalling", stalling.name)):
            run = ctx.run(name)
            if display is None:
                del run.env["DISPLAY"]
            else:
                run.env["DISPLAY"] = display
            rc = run.start().wait_exit()
            lines = [line for line in run.output().splitlines() if line.strip()]
            check(rc == 1, f"{name}: exit status {rc}, expected 1; output: {run.output()}")
            check(len(lines) == 1 and lines[0].startswith("zokcrash: ") and "X display" in lines[0],
                  f"{name}: expected one line about the X display, got {lines}")
            check(run.crash_log() is None, f"{name}: a crash log was written: {run.crash_log()!r}")
            expect_nothing_started(run)
            ctx.done(run)
    finally:
        stalling.close()


SCENARIOS = {
    "clean": scenario_clean,
    "no_systemroot": scenario_no_systemroot,
    "no_logo": scenario_no_logo,
    "read_only": scenario_read_only,
    "tenth_error": scenario_tenth_error,
    "window_closed": scenario_window_closed,
    "viewer_handoff": scenario_viewer_handoff,
    "no_zok": scenario_no_zok,
    "pause_break": scenario_pause_break,
    "no_display": scenario_no_display,
    "typed_letters": scenario_typed_letters,
    "composed_letters": scenario_composed_letters,
}


def sanitizer_runtime(exe):
    """A sanitizer build's runtime must come before the clock and gate libraries that are preloaded."""
    out = subprocess.run(["ldd", exe], capture_output=True, text=True).stdout
    for line in out.splitlines():
        parts = line.split()
        if parts and re.match(r"lib[at]san\.so", parts[0]) and "=>" in parts:
            return [parts[parts.index("=>") + 1]]
    return []


class Context:
    def __init__(self, args):
        self.app = os.path.abspath(args.app)
        self.out = os.path.abspath(args.out)
        self.gate = os.path.abspath(args.gate)
        runtime = sanitizer_runtime(os.path.join(self.app, "zokcrash"))
        # libfaketime next to a sanitizer runtime hangs the plain programs the reporter starts (sh, the
        # viewer's launcher): sanitizer builds get a frozen clock of the suite's own instead.
        clock = os.path.join(os.path.dirname(self.gate), "libzok_e2e_fixed_clock.so") if runtime else FAKETIME_LIB
        self.preload = runtime + [clock, self.gate]
        self.close = os.path.abspath(args.close)
        self.credit = args.credit
        self.glyphs = Glyphs(args.glyphs)
        self.runs = []
        self._logo = None

    def run(self, name, **options):
        r = Run(self, os.path.join(self.out, name), **options)
        self.runs.append(r)
        return r

    def done(self, run):
        run.cleanup()

    def logo_rows(self):
        if self._logo is None:
            self._logo = parse_bmp(os.path.join(self.app, "zok256b.bmp"))
        return self._logo


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    parser.add_argument("--app", required=True, help="the installed app folder")
    parser.add_argument("--out", required=True, help="folder for pictures, logs and stub records")
    parser.add_argument("--glyphs", required=True, help="program printing the built-in font and palette")
    parser.add_argument("--gate", required=True, help="LD_PRELOAD library holding the starts of Z.O.K")
    parser.add_argument("--close", required=True, help="program sending WM_DELETE_WINDOW")
    parser.add_argument("--credit", default=" Written by the Z.O.K team for the Z.O.K desktop.")
    args = parser.parse_args()

    if not os.environ.get("DISPLAY"):
        print("e2e: DISPLAY is not set; run the suite under an X server (xvfb-run -a ctest ...)",
              file=sys.stderr)
        return 1
    if os.geteuid() != 0:
        print("e2e: must run as root (the reporter gets a tmpfs drive of its own)", file=sys.stderr)
        return 1
    for tool in ("xdotool", "xwd", "unshare"):
        if shutil.which(tool) is None:
            print(f"e2e: {tool} is missing", file=sys.stderr)
            return 1
    for path in (os.path.join(args.app, "zokcrash"), os.path.join(args.app, "zok256b.bmp"), FAKETIME_LIB,
                 MONO_FONT):
        if not os.path.exists(path):
            print(f"e2e: {path} is missing", file=sys.stderr)
            return 1

    ctx = Context(args)
    os.makedirs(ctx.out, exist_ok=True)
    # An X server started without -noreset resets whenever its last client leaves, and drops the
    # connections that arrive meanwhile: SDL's second connection at start-up would then be refused. One
    # idle client held for the whole scenario keeps the server from ever getting there.
    holder = subprocess.Popen(["xdotool", "sleep", "86400"], stdin=subprocess.DEVNULL)
    deadline = time.monotonic() + DEADLINE

    def holds_a_socket():
        # The holder opens and closes descriptors while it starts: one listed may be gone when read.
        for fd in os.listdir(f"/proc/{holder.pid}/fd"):
            try:
                if os.readlink(f"/proc/{holder.pid}/fd/{fd}").startswith("socket:"):
                    return True
            except FileNotFoundError:
                pass
        return False

    while not holds_a_socket():
        if holder.poll() is not None or time.monotonic() > deadline:
            print("e2e: cannot hold a connection to the X server", file=sys.stderr)
            return 1
        time.sleep(0.02)
    try:
        SCENARIOS[args.scenario](ctx)
    except Failure as failure:
        print(f"e2e {args.scenario}: FAILED: {failure}", file=sys.stderr)
        for r in ctx.runs:
            if r.proc is not None:
                print(f"--- output of {r.out}:\n{r.output()}", file=sys.stderr)
        return 1
    finally:
        for r in ctx.runs:
            r.cleanup()
        holder.kill()
        holder.wait()
    print(f"e2e {args.scenario}: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
