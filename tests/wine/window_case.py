#!/usr/bin/env python3
"""The window of the Windows build under Wine: the drawn pixels read back from
a picture of the window, keys sent with xdotool arriving through aInkey in
order, closing the window ending the process with 0, and the same pixels in
the PNG that -shot writes of an offscreen window; at the console, closing the
window stops the waiting program and leaves the session with its variables.

Usage: window_case.py DIR SNAPC_EXE, DIR holding what tests/wine/setup.sh made:
"run" (a program under Wine) and "display" (the X server of the test run)."""
import ctypes
import os
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from png_pixels import png_pixels  # noqa: E402

TITLE = "winecase"
PROGRAM = (f'aOpenWin(160, 120, "{TITLE}", w); aFillRect0(w, 160, 120, 0, 0, 0x3366ff);'
           'aSetPix0(w, 80, 60, 0xff0000);'
           'for (;;) { k = aInkey(w, 1); if (k != 0) { print k; } aWait(5); }')
KEYS = ["Left", "a", "shift+a", "F1", "Return", "Home", "Escape"]
EXPECTED = "4132\n97\n65\n10\n4131\n27\n"  # what the Linux build prints for the same keys


def fail(message):
    print("FAIL:", message)
    sys.exit(1)


def tool(env, *argv):
    return subprocess.run(argv, env=env, capture_output=True, text=True, timeout=20, check=True).stdout


def find_window(env, title=TITLE):
    end = time.time() + 20
    while time.time() < end:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"], env=env,
                               capture_output=True, text=True, timeout=20).stdout.split()
        if found:
            return int(found[0])
        time.sleep(0.1)
    fail("no window titled " + title)


def pixel_reader(path):
    """The pixels of an X window dump as a function of x and y, 0x00RRGGBB."""
    data = open(path, "rb").read()
    words = struct.unpack(">25I", data[:100])
    header_size, byte_order, bits, line_bytes, colours = words[0], words[7], words[11], words[12], words[19]
    if bits != 32:
        fail(f"dump has {bits} bits per pixel")
    start = header_size + 12 * colours
    order = ">I" if byte_order else "<I"
    return lambda x, y: struct.unpack_from(order, data, start + y * line_bytes + 4 * x)[0] & 0xFFFFFF


def close_window(display, window):
    """Sends WM_DELETE_WINDOW, as a window manager's close button does."""
    x = ctypes.CDLL("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("message", ClientMessage), ("pad", ctypes.c_long * 24)]

    d = x.XOpenDisplay(display.encode())
    if not d:
        fail("cannot open " + display)
    ev = Event()
    ev.message.type = 33  # ClientMessage
    ev.message.window = window
    ev.message.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
    ev.message.format = 32
    ev.message.data[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
    x.XSendEvent(d, window, 0, 0, ctypes.byref(ev))
    x.XFlush(d)
    x.XCloseDisplay(d)


def main():
    wine_dir, exe = sys.argv[1], sys.argv[2]
    runner = os.path.join(wine_dir, "run")
    display = open(os.path.join(wine_dir, "display")).read().strip()
    env = dict(os.environ, DISPLAY=display)
    env.pop("WAYLAND_DISPLAY", None)
    with tempfile.TemporaryDirectory() as tmp:
        out_path = os.path.join(tmp, "out")
        with open(out_path, "w") as out:
            snapc = subprocess.Popen([runner, exe, "-cmd:" + PROGRAM], env=env, stdin=subprocess.DEVNULL,
                                     stdout=out, stderr=subprocess.PIPE, text=True)
        try:
            window = find_window(env)
            shot = os.path.join(tmp, "shot.xwd")
            end = time.time() + 10
            while True:  # the window thread paints on its own time
                tool(env, "xwd", "-silent", "-id", str(window), "-out", shot)
                pixel = pixel_reader(shot)
                got = (pixel(80, 60), pixel(79, 60), pixel(0, 0), pixel(159, 119))
                if got == (0xFF0000, 0x3366FF, 0x3366FF, 0x3366FF):
                    break
                if time.time() > end:
                    fail("window shows " + ", ".join(f"{p:06x}" for p in got))
                time.sleep(0.1)
            tool(env, "xdotool", "windowfocus", "--sync", str(window))
            tool(env, "xdotool", "key", "--delay", "30", *KEYS)
            end = time.time() + 10
            while open(out_path).read() != EXPECTED and time.time() < end:
                time.sleep(0.05)
            if open(out_path).read() != EXPECTED:
                fail("keys printed " + repr(open(out_path).read()))
            if snapc.poll() is not None:
                fail("the program ended before the window was closed")
            close_window(display, window)
            try:
                code = snapc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                fail("closing the window did not end the process")
            if code != 0:
                fail(f"exit code {code}; stderr: {snapc.stderr.read()}")
        finally:
            if snapc.poll() is None:
                snapc.kill()
                snapc.wait()
        png = os.path.join(tmp, "shot.png")
        shot = subprocess.run([runner, exe, "-shot", png, "-cmd:" + PROGRAM.split("for")[0] + "aWait(-1);"],
                              env=dict(env, SNAPC_WINDOW="offscreen"), stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=60)
        if shot.returncode != 0:
            fail(f"-shot: exit code {shot.returncode}; stderr: {shot.stderr}")
        width, height, rows = png_pixels(open(png, "rb").read())
        got = (width, height, rows[60][80], rows[60][79], rows[119][159])
        if got != (160, 120, (255, 0, 0), (0x33, 0x66, 0xFF), (0x33, 0x66, 0xFF)):
            fail(f"-shot wrote {got}")
    console_case(runner, exe, env, display)
    print("window case passed")


def wait_until(done, what, seconds=10):
    end = time.time() + seconds
    while not done():
        if time.time() > end:
            fail(what)
        time.sleep(0.05)


def console_case(runner, exe, env, display):
    """The console fed through a pipe: the close during aWait(-1) stops that program only."""
    with tempfile.TemporaryDirectory() as tmp:
        out_path, err_path = os.path.join(tmp, "out"), os.path.join(tmp, "err")
        with open(out_path, "w") as out, open(err_path, "w") as err:
            snapc = subprocess.Popen([runner, exe], env=env, stdin=subprocess.PIPE, stdout=out, stderr=err, text=True)
        try:
            snapc.stdin.write('x = 4; aOpenWin(160, 120, "wineconsole", w); aWait(-1); print 99;\n')
            snapc.stdin.flush()
            close_window(display, find_window(env, "wineconsole"))
            wait_until(lambda: open(err_path).read() == "window closed\n",
                       "no \"window closed\"; stderr: " + repr(open(err_path).read()))
            snapc.stdin.write("print x;\nexit\n")
            snapc.stdin.flush()
            code = snapc.wait(timeout=10)
            if code != 0 or open(out_path).read() != "\n>\n>4\n\n>":
                fail(f"console: exit code {code}; stdout: {open(out_path).read()!r}")
        finally:
            if snapc.poll() is None:
                snapc.kill()
                snapc.wait()


main()
