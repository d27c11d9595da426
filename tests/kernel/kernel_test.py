#!/usr/bin/python3
"""The notebook kernel driven through jupyter_client, as a notebook drives it,
and the tour notebook executed with nbclient.

    kernel_test.py SNAPC KERNEL TOUR

SNAPC is the binary, KERNEL the kernel script, TOUR examples/tour.ipynb.
The kernelspec is installed into a scratch folder of the test's own; nothing
needs a display or a terminal.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from png_pixels import png_pixels  # noqa: E402

SNAPC, KERNEL, TOUR = sys.argv[1:4]
del sys.argv[1:4]
SCRATCH = tempfile.mkdtemp(prefix="snapc_kernel_")


def setUpModule():
    subprocess.run([sys.executable, KERNEL, "--install", "--prefix", SCRATCH, "--snapc", SNAPC], check=True,
                   stdout=subprocess.DEVNULL)
    os.environ["JUPYTER_PATH"] = os.path.join(SCRATCH, "share", "jupyter")
    os.environ["JUPYTER_RUNTIME_DIR"] = os.path.join(SCRATCH, "runtime")
    os.environ["IPYTHONDIR"] = os.path.join(SCRATCH, "ipython")
    os.environ.pop("SNAPC_WINDOW", None)
    for name in ("DISPLAY", "WAYLAND_DISPLAY"):
        os.environ.pop(name, None)


def tearDownModule():
    shutil.rmtree(SCRATCH, ignore_errors=True)


class KernelTest(unittest.TestCase):
    """One kernel for the cases of one session; each case begins where the last left it."""

    @classmethod
    def setUpClass(cls):
        from jupyter_client.manager import start_new_kernel
        cls.km, cls.kc = start_new_kernel(kernel_name="snapc", startup_timeout=60)

    @classmethod
    def tearDownClass(cls):
        cls.kc.stop_channels()
        cls.km.shutdown_kernel(now=True)

    def run_cell(self, code, timeout=30):
        """The reply's content and the cell's outputs, each (time it came, message type, content).
        stop_on_error=False: else the kernel machinery aborts a cell sent right
        after an error reply, as it aborts the queued cells of "run all"."""
        outputs = []
        reply = self.kc.execute_interactive(
            code, timeout=timeout, stop_on_error=False,
            output_hook=lambda m: outputs.append((time.time(), m["msg_type"], m["content"])))
        return reply["content"], outputs

    def streamed(self, outputs, name="stdout"):
        return "".join(c["text"] for _, kind, c in outputs if kind == "stream" and c["name"] == name)

    def pictures(self, outputs):
        import base64
        return [png_pixels(base64.b64decode(c["data"]["image/png"])) for _, kind, c in outputs
                if kind == "display_data"]

    def test_output_streams_as_it_is_written_and_variables_stay(self):
        start = time.time()
        reply, outputs = self.run_cell("x = 6;\nprint x; aWait(1500); print x * 7;")
        self.assertEqual(reply["status"], "ok")
        self.assertEqual(self.streamed(outputs), "6\n42\n")
        first = next(t for t, kind, _ in outputs if kind == "stream")
        self.assertLess(first - start, 1.2, "the first line comes before the wait ends")
        reply, outputs = self.run_cell("int a[3]; a[2] = x + 1;")
        reply, outputs = self.run_cell("print a[2] * x;")
        self.assertEqual(self.streamed(outputs), "42\n")

    def test_errors_are_the_cells_error_with_their_place(self):
        reply, outputs = self.run_cell("y = 1;\nprint y +* 2;")
        self.assertEqual(reply["status"], "error")
        self.assertEqual(reply["ename"], "compile error")
        self.assertEqual(reply["evalue"], "syntax error : print y +* 2")
        cell = reply["execution_count"]
        self.assertEqual(reply["traceback"][1:], ["cell %d, line 2, column 9: error: unknown operator '+*'; to use '+ *', "
                                                  "write the operators apart" % cell, "print y +* 2;", "        ^~"])
        self.assertEqual(self.streamed(outputs) + self.streamed(outputs, "stderr"), "", "told once, as the error")
        self.assertEqual([kind for _, kind, _ in outputs if kind == "error"], ["error"])

        reply, outputs = self.run_cell("print 1; z = 0; print 5 / z; print 2;")
        self.assertEqual(reply["status"], "error")
        self.assertEqual(reply["ename"], "runtime error")
        self.assertEqual(reply["traceback"],
                         ["cell %d, line 1, column 17: runtime error: division by zero" % reply["execution_count"],
                          "print 1; z = 0; print 5 / z; print 2;", "                ^~~~~"])
        self.assertEqual(self.streamed(outputs), "1\n")

    def test_a_warning_goes_to_stderr_with_its_place_and_the_cell_runs(self):
        reply, outputs = self.run_cell("int q = 5;\nprint q;")
        self.assertEqual(reply["status"], "ok")
        self.assertEqual(self.streamed(outputs), "0\n")
        self.assertEqual(self.streamed(outputs, "stderr"),
                         "cell %d, line 1, column 7: warning: the value is not assigned: a declaration is skipped up to "
                         "its ';', '=' and all; write 'int q; q = ...;'\nint q = 5;\n      ^\n" % reply["execution_count"])

    def test_the_window_shows_under_the_cell_when_its_pixels_changed(self):
        reply, outputs = self.run_cell('aOpenWin(64, 48, "t", w); aFillRect0(w, 10, 10, 20, 30, 0x12ab34);')
        self.assertEqual(reply["status"], "ok")
        pictures = self.pictures(outputs)
        self.assertEqual(len(pictures), 1)
        width, height, rows = pictures[0]
        self.assertEqual((width, height), (64, 48))
        self.assertEqual(rows[35][25], (0x12, 0xab, 0x34))
        self.assertEqual(rows[29][25], (0, 0, 0))
        reply, outputs = self.run_cell("print aGetPix(w, 25, 35) == 0x12ab34;")
        self.assertEqual(self.streamed(outputs), "1\n")
        self.assertEqual(self.pictures(outputs), [], "no picture when nothing changed")
        reply, outputs = self.run_cell("aSetPix0(w, 0, 0, 0xffffff); aWait(-1); print 9;")
        self.assertEqual(self.streamed(outputs), "", "aWait(-1) of an offscreen window ends the program")
        self.assertEqual(self.pictures(outputs)[0][2][0][0], (255, 255, 255))

    def test_an_interrupt_stops_the_cell_and_the_next_runs(self):
        for loop in ["L: goto L;", "codemode 0; L: goto L;"]:
            msg_id = self.kc.execute(loop, stop_on_error=False)
            time.sleep(0.5)
            self.km.interrupt_kernel()
            reply = self.kc.get_shell_msg(timeout=20)
            self.assertEqual(reply["parent_header"]["msg_id"], msg_id)
            self.assertEqual(reply["content"]["status"], "error")
            self.assertEqual(reply["content"]["ename"], "interrupted")
            reply, outputs = self.run_cell("codemode 2; print 5;")
            self.assertEqual(self.streamed(outputs), "5\n")

    def test_asm_shows_a_listing_that_nasm_assembles(self):
        reply, outputs = self.run_cell("%asm\nn = 0; for (i = 0; i < 10; i++) { n = n + i; } print n;")
        self.assertEqual(reply["status"], "ok")
        listing = self.streamed(outputs)
        self.assertIn("aMain:", listing)
        path = os.path.join(SCRATCH, "cell.asm")
        with open(path, "w") as f:
            f.write(listing)
        nasm = subprocess.run(["nasm", "-f", "elf64", "-o", os.devnull, path], capture_output=True, text=True)
        self.assertEqual(nasm.returncode, 0, nasm.stderr)
        reply, outputs = self.run_cell("print 3;")
        self.assertEqual(self.streamed(outputs), "3\n", "%asm leaves the session running its texts")

    def test_magics(self):
        reply, outputs = self.run_cell("%ic\nprint 4;")
        self.assertIn("optimize=", self.streamed(outputs))
        reply, outputs = self.run_cell("%time\nprint 4;")
        self.assertEqual(self.streamed(outputs), "4\n")
        self.assertRegex(self.streamed(outputs, "stderr"), r"^time: \d+\.\d{3}\[sec\]\n$")
        reply, outputs = self.run_cell("%codemode 0\n%optmode 2\ntime;")
        self.assertIn("(codemode=0, optmode=2)", self.streamed(outputs))
        self.run_cell("%codemode 2\n%optmode 0")
        reply, outputs = self.run_cell("%bogus")
        self.assertEqual(reply["ename"], "magic error")
        reply, outputs = self.run_cell("kept = 5;\n%reset")
        self.assertEqual(reply["ename"], "compile error", "magics stand on the first lines only")
        self.run_cell("kept = 5;")
        reply, outputs = self.run_cell("%reset\nprint kept;")
        self.assertEqual(self.streamed(outputs), "0\n")

    def test_complete_and_inspect(self):
        self.run_cell("primes = 3;")
        reply = self.kc.complete("x = pri", 7, reply=True, timeout=20)["content"]
        self.assertEqual(reply["cursor_start"], 4)
        for name in ("print", "printf", "prints", "primes"):
            self.assertIn(name, reply["matches"])
        reply = self.kc.complete("%a", 2, reply=True, timeout=20)["content"]
        self.assertEqual(reply["matches"], ["%asm"])
        reply = self.kc.inspect("aFillRect0(w, 1, 1, 0, 0, 5);", 3, reply=True, timeout=20)["content"]
        self.assertTrue(reply["found"])
        self.assertIn("aFillRect0(w, width, height, x, y, colour);", reply["data"]["text/plain"])
        reply = self.kc.inspect("print primes;", 9, reply=True, timeout=20)["content"]
        self.assertEqual(reply["data"]["text/plain"], "primes = 3")
        reply = self.kc.inspect("nothing_here", 3, reply=True, timeout=20)["content"]
        self.assertFalse(reply["found"])

    def test_zz_restart_gives_a_fresh_session(self):
        self.run_cell("fresh = 8;")
        self.km.restart_kernel(now=True)
        self.kc.wait_for_ready(timeout=60)
        reply, outputs = self.run_cell("print fresh;")
        self.assertEqual(self.streamed(outputs), "0\n")


class TourTest(unittest.TestCase):
    def test_the_tour_runs_without_error(self):
        import nbformat
        from nbclient import NotebookClient
        notebook = nbformat.read(TOUR, as_version=4)
        NotebookClient(notebook, timeout=60, kernel_name="snapc").execute()
        outputs = [o for cell in notebook.cells if cell.cell_type == "code" for o in cell.outputs]
        self.assertTrue(any("image/png" in o.get("data", {}) for o in outputs), "the drawing shows under its cell")


if __name__ == "__main__":
    unittest.main(verbosity=2)
