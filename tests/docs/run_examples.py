#!/usr/bin/env python3
"""Runs the examples of a Markdown page against snapc.

A fenced block tagged `snapc` is a text, run as the file prog.c; consecutive
`snapc` blocks are texts of one session, run in order as -cmd: texts of one
process with variables kept. The `output` block that follows them is what the
session must print on standard output, and a `stderr` block after that what it
must print on standard error (nothing, when there is none).

An indented block whose first line begins with ">" or "$ snapc" is a console
session as a terminal shows it: the lines after ">" and "... " are typed, a
line that begins with "^C" is a Ctrl-C typed while the text before it runs
(the rest of the line is what it prints), and every other line is output. A
line "..." that no open block explains stands for any lines. The blocks of one
section (## heading) are one session, typed at snapc on a pseudo-terminal in
order, and compared with what it shows, blank lines aside. Another indented
block that begins with "$ " is a shell command, run in the folder of the page
with "build/snapc" meaning the snapc under test, its output compared the same
way. Exits 1 and shows every example that differs.
"""
import fcntl
import os
import pty
import re
import select
import shlex
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time


def examples(page):
    blocks = re.findall(r"^```(\w*)\n(.*?)^```", page, re.S | re.M)
    texts = []
    pending = None
    for tag, body in blocks:
        if pending and tag == "stderr":
            yield pending + (body,)
            pending = None
            continue
        if pending:
            yield pending + ("",)
            pending = None
        if tag == "snapc":
            texts.append(body)
        elif tag == "output" and texts:
            pending = (texts, body)
            texts = []
        else:
            texts = []
    if pending:
        yield pending + ("",)


def indented_blocks(page):
    """(section title, block lines) of every indented code block of the page."""
    section = ""
    block = []
    for line in page.split("\n") + [""]:
        if line.startswith("## "):
            section = line
        if line.startswith("    ") or (block and line == ""):
            block.append(line[4:])
            continue
        while block and block[-1] == "":
            block.pop()
        if block:
            yield section, block
        block = []


def sessions(page):
    """(section, console blocks, shell commands) of each section that has them."""
    found = {}
    order = []
    for section, block in indented_blocks(page):
        first = block[0]
        if first.startswith(">") or first == "$ snapc":
            kind = "console"
        elif first.startswith("$ "):
            kind = "shell"
        else:
            continue
        if section not in found:
            found[section] = {"console": [], "shell": []}
            order.append(section)
        found[section][kind].append(block)
    for section in order:
        yield section, found[section]["console"], found[section]["shell"]


def matches(expected, got):
    """True when the lines got are the lines expected, where "..." stands for any lines."""
    if not expected:
        return not got
    if expected[0] == "...":
        return any(matches(expected[1:], got[k:]) for k in range(len(got) + 1))
    return bool(got) and got[0] == expected[0] and matches(expected[1:], got[1:])


def shown_lines(text):
    """What a terminal shows, as lines without blank ones: escape sequences and carriage returns dropped."""
    text = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]|\x1b[()][A-Z0-9]|\x1b[=>]|\x07", "", text)
    lines = []
    for line in text.replace("\r\n", "\n").split("\n"):
        line = line.split("\r")[-1].rstrip()
        if line:
            lines.append(line)
    return lines


class Console:
    """snapc on a pseudo-terminal, with HOME in a scratch folder."""

    def __init__(self, snapc, cwd, home):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 250, 0, 0))  # no typed line wraps
            os.chdir(cwd)
            os.environ["HOME"] = home
            os.environ["TERM"] = "xterm"
            os.execv(snapc, [snapc])
        self.out = ""

    def pump(self, seconds):
        end = time.time() + seconds
        while True:
            left = end - time.time()
            if left <= 0:
                return True
            ready, _, _ = select.select([self.fd], [], [], left)
            if not ready:
                return True
            try:
                data = os.read(self.fd, 65536)
            except OSError:
                return False
            if not data:
                return False
            self.out += data.decode("utf-8", "replace")

    def wait_for(self, text, since, seconds=10):
        end = time.time() + seconds
        while text not in self.out[since:]:
            if time.time() > end or not self.pump(0.05):
                return False
        return True

    def close(self):
        for _ in range(100):
            if not self.pump(0.05):
                break
            pid, _ = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                break
        try:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
        except OSError:
            pass


def typed_session(blocks):
    """The keys of the console blocks, as (what is typed, whether a Ctrl-C follows), and the lines expected."""
    steps = []
    expected = []
    text = ""  # the text typed so far while a block is open
    for block in blocks:
        for line in block:
            if line == "$ snapc":
                continue
            if line.startswith(">") or (text and (line.startswith("... ") or line == "...")):
                typed = line[1:] if line.startswith(">") else line[4:]
                text = text + "\n" + typed if text else typed
                if text.count("{") <= text.count("}"):
                    text = ""
                steps.append([typed, False])
                expected.append(line)
            elif line.startswith("^C"):
                steps[-1][1] = True
                expected.append(line)
            else:
                expected.append(line)
    return steps, [e for e in expected if e]


def run_console(snapc, cwd, blocks):
    """The lines snapc shows for the typed session, and those expected."""
    steps, expected = typed_session(blocks)
    home = tempfile.mkdtemp()
    console = Console(snapc, cwd, home)
    try:
        for typed, interrupt in steps:
            since = len(console.out)
            console.wait_for(">", max(0, since - 4))
            console.pump(0.1)  # the editor reads keys once it has drawn its prompt
            os.write(console.fd, (typed + "\r").encode())
            if interrupt:
                since = len(console.out)
                for _ in range(50):
                    console.pump(0.1)
                    os.write(console.fd, b"\x03")
                    if console.wait_for("interrupted", since, 0.2):
                        break
            if typed == "exit":
                break
        console.close()
    finally:
        subprocess.run(["rm", "-rf", home])
    got = shown_lines(console.out)
    while got and got[-1] == ">":
        got.pop()
    return got, expected


def run_shell(snapc, cwd, block):
    command = block[0][2:].replace("build/snapc", shlex.quote(snapc))
    run = subprocess.run(["bash", "-c", command], cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True,
                         text=True, timeout=30)
    return shown_lines(run.stdout + run.stderr), [l for l in block[1:] if l]


def main():
    snapc, page_path = os.path.abspath(sys.argv[1]), sys.argv[2]
    with open(page_path, encoding="utf-8") as f:
        page = f.read()
    failed = 0
    count = 0
    page_dir = os.path.dirname(os.path.abspath(page_path))
    for section, consoles, shells in sessions(page):
        runs = ([run_console(snapc, page_dir, consoles)] if consoles else []) + \
               [run_shell(snapc, page_dir, block) for block in shells]
        for got, expected in runs:
            count += 1
            if not matches(expected, got):
                failed += 1
                print("--- %s: a session differs\n--- expected:\n%s\n--- got:\n%s" %
                      (section, "\n".join(expected), "\n".join(got)))
    work = tempfile.mkdtemp()
    for texts, expected, expected_err in examples(page):
        count += 1
        if len(texts) == 1:
            with open(os.path.join(work, "prog.c"), "w", encoding="utf-8") as f:
                f.write(texts[0])
            args = [snapc, "prog.c"]
        else:
            args = [snapc, "-keep"] + ["-cmd:" + t for t in texts]
        run = subprocess.run(args, cwd=work, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=30)
        if run.stdout != expected or run.stderr != expected_err:
            failed += 1
            print("--- example %d differs:\n%s\n--- expected:\n%s%s--- got:\n%s%s" %
                  (count, "\n".join(texts), expected, expected_err, run.stdout, run.stderr))
    if count == 0:
        print("no examples found in " + page_path)
        return 1
    print("%d examples, %d differ" % (count, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
