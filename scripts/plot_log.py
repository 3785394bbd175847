#!/usr/bin/env python3
"""Plots a modemclk run log (docs/log.md): the clock correction of every run
that set the clock, and the host clock's offset where the log has one, over
time. The output's kind follows its name: .svg or .png.

Usage: plot_log.py LOG OUT.svg|OUT.png [--title TEXT]"""

import argparse
import datetime
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

MJD_UNIX_EPOCH = 40587


def read_log(path):
    """(time, correction or None, host offset or None) per run."""
    rows = []
    with open(path, encoding="latin-1") as f:
        for number, line in enumerate(f, 1):
            if not line.strip() or line.startswith("#"):
                continue
            words = line.split()
            if len(words) < 9:
                sys.exit("%s:%d: not a log line" % (path, number))
            try:
                mjd, sod = int(words[0]), float(words[1])
            except ValueError:
                sys.exit("%s:%d: bad MJD or seconds" % (path, number))
            when = datetime.datetime.fromtimestamp((mjd - MJD_UNIX_EPOCH) * 86400 + sod, datetime.timezone.utc)
            value = lambda w: None if w == "-" else float(w)  # noqa: E731
            rows.append((when, value(words[5]), value(words[6])))
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("log")
    parser.add_argument("out")
    parser.add_argument("--title", default="modemclk: clock corrections")
    args = parser.parse_args()
    if not args.out.endswith((".svg", ".png")):
        sys.exit("the output must be a .svg or .png file")
    rows = read_log(args.log)
    corrections = [(t, c) for t, c, _ in rows if c is not None]
    offsets = [(t, o) for t, _, o in rows if o is not None]
    fig, ax = plt.subplots(figsize=(9, 4.5))
    if corrections:
        ax.plot(*zip(*corrections), "o-", label="DOS clock correction (s)")
    if offsets:
        ax.plot(*zip(*offsets), "s--", label="host clock offset (s)")
    ax.axhline(0, color="grey", linewidth=0.8)
    ax.set_title(args.title)
    ax.set_xlabel("run (UTC)")
    ax.set_ylabel("seconds")
    if corrections or offsets:
        ax.legend()
    else:
        ax.text(0.5, 0.5, "no run set the clock", transform=ax.transAxes, ha="center")
    fig.autofmt_xdate()
    fig.tight_layout()
    fig.savefig(args.out)
    print("%s: %d runs, %d corrections" % (args.out, len(rows), len(corrections)))


if __name__ == "__main__":
    main()
