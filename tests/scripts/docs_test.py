"""The manual pages: both render with man -l without warnings, name every
option the programs' own --help names, and the settings table of
modemclk(1) says what the README's says, value by value."""
import os
import re
import subprocess
import sys
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(ROOT, "build")
PAGES = {"modemclk": os.path.join(ROOT, "man", "modemclk.1"),
         "modemclk-world": os.path.join(ROOT, "man", "modemclk-world.1")}


def render(page):
    env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
    return subprocess.run(["man", "--warnings", "-l", page], capture_output=True, env=env)


def readme_settings():
    """The README's settings table: number, value, range, sample."""
    rows = []
    with open(os.path.join(ROOT, "README.md")) as f:
        for line in f:
            m = re.match(r"\| (\d) \| (.+?) \| (.+) \| `(.*)` \|$", line.rstrip("\n"))
            if m:
                rows.append((m.group(1), m.group(2), m.group(3).replace("`", ""), m.group(4)))
    return rows


def man_settings():
    """The same from modemclk(1)'s source: ".B N value (sample S)", then the range."""
    rows = []
    with open(PAGES["modemclk"]) as f:
        lines = f.read().splitlines()
    for i, line in enumerate(lines):
        m = re.match(r"\.B (\d) (.+) \(sample (.*)\)$", line)
        if m:
            rows.append((m.group(1), m.group(2), lines[i + 1].replace("\\-", "-"), m.group(3)))
    return rows


class ManualPages(unittest.TestCase):
    def test_both_pages_render_without_warnings(self):
        for name, page in PAGES.items():
            r = render(page)
            self.assertEqual(r.returncode, 0, (name, r.stderr))
            self.assertEqual(r.stderr, b"", name)
            text = r.stdout.decode()
            for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "EXAMPLES", "SEE ALSO"):
                self.assertRegex(text, r"(?m)^" + section + r"$", (name, section))
        text = render(PAGES["modemclk"]).stdout.decode()
        for section in ("ENVIRONMENT", "FILES"):
            self.assertRegex(text, r"(?m)^" + section + r"$", section)
        for word in ("MODEMCLK_LOCK_DIR", "LCK..", "modemclk-world(1)", "IRQ line (sample 0)"):
            self.assertIn(word, text)

    def test_every_option_of_the_help_is_in_the_page(self):
        for name, page in PAGES.items():
            usage = subprocess.run([os.path.join(BUILD, name), "--help"], capture_output=True, text=True)
            self.assertEqual(usage.returncode, 0, name)
            # The options the help lists, each at the start of its line.
            options = set(re.findall(r"(?m)^\s+(?:-h, )?(--[a-z0-9-]+)", usage.stdout)) - {"--"}
            self.assertGreater(len(options), 5, name)
            with open(page) as f:
                source = f.read().replace("\\-", "-").replace("\\fIN\\fR", "N")
            for option in sorted(options):
                option = re.sub(r"com[1-4]$", "comN", option)
                self.assertTrue(option in source, (name, option))

    def test_the_settings_table_agrees_with_the_readme(self):
        readme, man = readme_settings(), man_settings()
        self.assertEqual([r[0] for r in readme], [str(n) for n in range(1, 9)])
        self.assertEqual(man, readme)


if __name__ == "__main__":
    unittest.main()
