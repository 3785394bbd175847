#!/usr/bin/env python3
"""scripts/plot_log.py on logs modemclk itself wrote: the plot reads every
run (the log format and the plotter stay in step), SVG and PNG come out,
and a line that is not a log line is an error naming it.

Usage: plot_log_test.py MODEMCLK"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

MODEMCLK = None
PLOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "plot_log.py")
SETTINGS = b"2\r\n0\r\n2400\r\nE1V1\r\nATDT9,13034944774\r\n05:00:00\r\n1\r\n0\r\n"


class PlotLog(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="modemclk-plot-")
        self.log = os.path.join(self.dir, "runs.log")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def plot(self, out):
        return subprocess.run([sys.executable, PLOT, self.log, os.path.join(self.dir, out)],
                              capture_output=True, timeout=120)

    def test_runs_modemclk_logged_are_plotted(self):
        # Two runs that set the clock, one with no settings file.
        for start, cfg in (("2026-12-16T10:00:00", True), ("2026-12-17T10:00:00", True),
                           ("2026-12-18T10:00:00", False)):
            cfg_path = os.path.join(self.dir, "MODEMCLK.CFG")
            if cfg:
                with open(cfg_path, "wb") as f:
                    f.write(SETTINGS)
            elif os.path.exists(cfg_path):
                os.remove(cfg_path)
            subprocess.run([MODEMCLK, "--fast", "--start=" + start, "--query", "--log=" + self.log],
                           cwd=self.dir, capture_output=True, timeout=120, env=dict(os.environ, TZ="EST5"))
        for out, head in (("plot.svg", b"<?xml"), ("plot.png", b"\x89PNG")):
            r = self.plot(out)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn(b"3 runs, 2 corrections", r.stdout)
            with open(os.path.join(self.dir, out), "rb") as f:
                self.assertTrue(f.read().startswith(head), out)

    def test_a_line_that_is_no_log_line_is_an_error(self):
        with open(self.log, "w") as f:
            f.write("#  MJD ...\nnot a log line\n")
        r = self.plot("plot.svg")
        self.assertNotEqual(r.returncode, 0)
        self.assertIn(b"runs.log:2:", r.stderr)


if __name__ == "__main__":
    MODEMCLK = sys.argv.pop(1)
    unittest.main(verbosity=2)
