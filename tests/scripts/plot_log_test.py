#!/usr/bin/env python3
"""scripts/plot_log.py on logs modemclk itself wrote, run as the README
writes the command (the python3 on PATH, which need not have any package
beyond the standard library): the plot reads every run (the log format and
the plotter stay in step), marks the runs that did not set the clock, puts
dates on the time axis whatever the span, shows the correction in ms or s
as fits, and a line that is not a log line is an error naming it.

Usage: plot_log_test.py MODEMCLK"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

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
        return subprocess.run([shutil.which("python3"), PLOT, self.log, os.path.join(self.dir, out)],
                              capture_output=True, timeout=120)

    def svg(self):
        r = self.plot("plot.svg")
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(self.dir, "plot.svg"), encoding="utf-8") as f:
            text = f.read()
        ET.fromstring(text)  # well-formed
        return r, text

    def write_log(self, rows):
        """rows: (MJD, seconds of day, way out, correction or "-")."""
        with open(self.log, "w") as f:
            f.write("#  MJD       SOD STATUS WAY-OUT       DIALS    CORRECTION   HOST-OFFSET HOST  TIMECODE  LINE\n")
            for mjd, sod, way, correction in rows:
                f.write(" %d %9.3f      0 %-13s     1 %13s             - -     -  sim\n" % (mjd, sod, way, correction))

    def test_dates_on_the_time_axis_and_the_unit_that_fits(self):
        cases = (
            # A minute of runs, corrections under a second: ms, dates with times of day.
            ([(61390, 36000.0 + i, "set", "+0.%03d" % (100 + i)) for i in range(5)], "ms", True),
            # Two years of runs, one correction of minutes: s, dates only.
            ([(60000 + 30 * i, 3600.0, "set", "+%d.250" % (i * 40)) for i in range(25)], "s", False),
        )
        for rows, unit, times in cases:
            self.write_log(rows)
            r, text = self.svg()
            self.assertIn("correction (%s)" % unit, text)
            labels = re.findall(r'<text class="time-tick"[^>]*>(.*?)</text>', text)
            self.assertGreaterEqual(len(labels), 2, text)
            for label in labels:
                self.assertRegex(label, r"\d{4}-\d\d-\d\d")
                self.assertEqual(bool(re.search(r">\d\d:\d\d<", label)), times, label)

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
        r, text = self.svg()
        self.assertIn(b"3 runs, 2 corrections, 1 failed", r.stdout)
        self.assertEqual(text.count('class="correction-point"'), 2)
        # The failed run is marked, with its way out.
        self.assertEqual(text.count('class="failed"'), 1)
        self.assertIn("no-settings</title>", text)
        # Only SVG is written.
        r = self.plot("plot.png")
        self.assertNotEqual(r.returncode, 0)
        self.assertIn(b".svg", r.stderr)

    def test_a_line_that_is_no_log_line_is_an_error(self):
        with open(self.log, "w") as f:
            f.write("#  MJD ...\nnot a log line\n")
        r = self.plot("plot.svg")
        self.assertNotEqual(r.returncode, 0)
        self.assertIn(b"runs.log:2:", r.stderr)


if __name__ == "__main__":
    MODEMCLK = sys.argv.pop(1)
    unittest.main(verbosity=2)
