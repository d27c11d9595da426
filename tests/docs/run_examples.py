#!/usr/bin/env python3
"""Runs the examples of a Markdown page against snapc.

A fenced block tagged `snapc` is a text, run as the file prog.c; consecutive
`snapc` blocks are texts of one session, run in order as -cmd: texts of one
process with variables kept. The `output` block that follows them is what the
session must print on standard output, and a `stderr` block after that what it
must print on standard error (nothing, when there is none). Exits 1 and shows
every example that differs.
"""
import os
import re
import subprocess
import sys
import tempfile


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


def main():
    snapc, page_path = os.path.abspath(sys.argv[1]), sys.argv[2]
    with open(page_path, encoding="utf-8") as f:
        page = f.read()
    failed = 0
    count = 0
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
