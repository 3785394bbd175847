"""A new user's first steps: scripts/demo.sh, then cmake --install into a
scratch prefix. Everything install names must be there and work: both
programs, MODEMCLK.COM and DOSCLOCK.COM, the plot script, the manual pages,
the documents and the examples."""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(ROOT, "build")


class InstallAfterDemo(unittest.TestCase):
    def setUp(self):
        self.prefix = tempfile.mkdtemp(prefix="modemclk-install-")

    def tearDown(self):
        shutil.rmtree(self.prefix, ignore_errors=True)

    def test_install_after_the_demo(self):
        env = dict(os.environ, MODEMCLK_BUILD_DIR=BUILD)
        demo = subprocess.run(["bash", os.path.join(ROOT, "scripts", "demo.sh"), "--fast",
                               "--start=2026-12-16T10:00:00"], capture_output=True, env=env, timeout=900)
        self.assertEqual(demo.returncode, 0, demo.stderr[-2000:])
        self.assertIn(b"Time and Date have been set", demo.stdout)

        inst = subprocess.run(["cmake", "--install", BUILD, "--prefix", self.prefix], capture_output=True)
        self.assertEqual(inst.returncode, 0, inst.stderr)
        p = lambda *parts: os.path.join(self.prefix, *parts)
        for path in (p("bin", "modemclk"), p("bin", "modemclk-world"), p("share", "modemclk", "plot_log.py")):
            self.assertTrue(os.access(path, os.X_OK), path)
        for name in ("MODEMCLK.COM", "DOSCLOCK.COM"):
            with open(p("share", "modemclk", "dos", name), "rb") as built, open(os.path.join(BUILD, name), "rb") as f:
                self.assertEqual(built.read(), f.read(), name)
        for page in ("modemclk.1", "modemclk-world.1"):
            r = subprocess.run(["man", "-l", p("share", "man", "man1", page)], capture_output=True,
                               env=dict(os.environ, MANWIDTH="80"))
            self.assertEqual((r.returncode, r.stderr), (0, b""), page)
        doc = p("share", "doc", "modemclk")
        for name in ("README.md", "world.md", "log.md", "trace.md", "modemclk-world.md", "MODEMCLK.CFG"):
            self.assertTrue(os.path.isfile(os.path.join(doc, name)), name)
        examples = os.path.join(doc, "examples")
        for name in ("worlds/default.toml", "worlds/raw_lines.toml", "systemd/modemclk.service",
                     "systemd/modemclk.timer", "cron/modemclk"):
            self.assertTrue(os.path.isfile(os.path.join(examples, name)), name)

        # The installed programs run from anywhere.
        for prog in ("modemclk", "modemclk-world"):
            r = subprocess.run([p("bin", prog), "--version"], capture_output=True)
            self.assertEqual(r.returncode, 0, prog)
        work = tempfile.mkdtemp(dir=self.prefix)
        shutil.copy(os.path.join(doc, "MODEMCLK.CFG"), work)
        r = subprocess.run([p("bin", "modemclk"), "--check"], cwd=work, capture_output=True)
        self.assertIn(b"MODEMCLK.CFG:3: rate 2400 bit/s (divisor 48)", r.stdout)
        worlds = glob.glob(os.path.join(examples, "worlds", "*.toml"))
        self.assertGreaterEqual(len(worlds), 5)
        for world in worlds:
            r = subprocess.run([p("bin", "modemclk"), "--fast", "--world=" + world], cwd=work, capture_output=True,
                               timeout=120)
            self.assertIn(r.returncode, (0, 2, 3, 4), (world, r.stderr))
            if world.endswith("raw_lines.toml"):
                # As its words say: the second of two good lines sets the clock.
                self.assertEqual(r.returncode, 0, r.stdout)
                self.assertIn(b'timecode="60617 24-11-03 00:00:04 ', r.stderr)

        # The scheduled runs' command lines pass their own check with
        # settings that name COM1 (nothing is opened or dialled).
        with open(os.path.join(work, "MODEMCLK.CFG"), "rb") as f:
            settings = f.read()
        with open(os.path.join(work, "MODEMCLK.CFG"), "wb") as f:
            f.write(b"1" + settings[settings.index(b"\r\n"):])
        commands = []
        with open(os.path.join(examples, "systemd", "modemclk.service")) as f:
            unit = f.read()
        tz = re.search(r"^Environment=TZ=(\S+)$", unit, re.M).group(1)
        commands.append((tz, re.search(r"^ExecStart=\S+ (.*)$", unit, re.M).group(1)))
        with open(os.path.join(examples, "cron", "modemclk")) as f:
            line = [l for l in f if l.strip() and not l.startswith("#") and "=" not in l.split()[0]][0]
        m = re.search(r"TZ=(\S+) modemclk (.*?) >", line)
        commands.append((m.group(1), m.group(2)))
        for tz, args in commands:
            self.assertIn("--set-host-clock", args)
            r = subprocess.run([p("bin", "modemclk"), "--check"] + args.split(), cwd=work, capture_output=True,
                               env=dict(os.environ, TZ=tz))
            self.assertEqual(r.returncode, 0, (args, r.stdout, r.stderr))


if __name__ == "__main__":
    unittest.main()
