#!/usr/bin/env python3
"""Plots a modemclk run log (docs/log.md) as an SVG picture: the clock
correction of every run that set the clock, and the host clock's offset
where the log has one, over time; runs that did not set the clock are
marked along the bottom with their way out. Needs nothing beyond Python's
standard library.

Usage: plot_log.py LOG OUT.svg [--title TEXT]"""

import argparse
import datetime
import math
import sys
from xml.sax.saxutils import escape

MJD_UNIX_EPOCH = 40587
WIDTH, HEIGHT = 900, 450
LEFT, RIGHT, TOP, BOTTOM = 80, 30, 50, 95
# Ways out that are not a failure to set the clock (docs/log.md).
NOT_FAILED = ("set", "not-due")


def read_log(path):
    """(time, way out, correction or None, host offset or None) per run."""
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
                when = datetime.datetime.fromtimestamp((mjd - MJD_UNIX_EPOCH) * 86400 + sod,
                                                       datetime.timezone.utc)
                value = lambda w: None if w == "-" else float(w)  # noqa: E731
                rows.append((when, words[3], value(words[5]), value(words[6])))
            except (ValueError, OverflowError, OSError):
                sys.exit("%s:%d: not a log line (bad MJD, seconds or figures)" % (path, number))
    rows.sort(key=lambda r: r[0])
    return rows


# Steps of the time axis, shortest first: (seconds, whether a tick needs
# the time of day beside its date).
TIME_STEPS = [(60 * m, True) for m in (1, 2, 5, 10, 15, 30)] + \
             [(3600 * h, True) for h in (1, 2, 3, 6, 12)] + \
             [(86400 * d, False) for d in (1, 2, 7, 14)]
MONTH_STEPS = (1, 2, 3, 6, 12, 24, 60, 120)


def time_ticks(start, end, most=8):
    """Tick times from start to end, each labelled with its date (and time
    of day where the ticks are closer than a day)."""
    span = (end - start).total_seconds()
    for step, with_time in TIME_STEPS:
        if span / step <= most:
            first = math.ceil(start.timestamp() / step) * step
            ticks = []
            t = first
            while t <= end.timestamp() + 1e-6:
                ticks.append(datetime.datetime.fromtimestamp(t, datetime.timezone.utc))
                t += step
            fmt = ("%Y-%m-%d", "%H:%M") if with_time else ("%Y-%m-%d",)
            return [(tick, [tick.strftime(f) for f in fmt]) for tick in ticks]
    for months in MONTH_STEPS:
        if span / (months * 30.44 * 86400) <= most:
            break
    ticks = []
    index = -(-(start.year * 12 + start.month - 1) // months) * months  # the first whole step
    while True:
        tick = datetime.datetime(index // 12, index % 12 + 1, 1, tzinfo=datetime.timezone.utc)
        if tick > end:
            break
        if tick >= start:
            ticks.append((tick, [tick.strftime("%Y-%m-%d")]))
        index += months
    return ticks


def value_ticks(low, high, most=6):
    """Round tick values covering low..high."""
    span = high - low
    raw = span / most
    power = 10 ** math.floor(math.log10(raw))
    step = next(m * power for m in (1, 2, 5, 10) if m * power >= raw)
    first = math.floor(low / step) * step
    ticks = []
    v = first
    while v <= high + step * 1e-9:
        ticks.append(round(v, 12))
        v += step
    return ticks


def number(v):
    text = ("%.6f" % v).rstrip("0").rstrip(".")
    return "0" if text in ("-0", "") else text


def svg(rows, title):
    corrections = [(t, c) for t, _, c, _ in rows if c is not None]
    offsets = [(t, o) for t, _, _, o in rows if o is not None]
    failed = [(t, way) for t, way, c, _ in rows if c is None and way not in NOT_FAILED]
    values = [v for _, v in corrections + offsets]
    # The unit that fits: milliseconds when every figure is under a second.
    scale, unit = (1000.0, "ms") if values and max(abs(v) for v in values) < 1 else (1.0, "s")
    scaled = [v * scale for v in values] + [0.0]
    low, high = min(scaled), max(scaled)
    if high - low < 1e-9:
        low, high = low - 1, high + 1
    pad = (high - low) * 0.08
    low, high = low - pad, high + pad

    times = [r[0] for r in rows]
    if times:
        start, end = times[0], times[-1]
    else:
        start = end = datetime.datetime.now(datetime.timezone.utc)
    if (end - start).total_seconds() < 60:
        start -= datetime.timedelta(minutes=30)
        end += datetime.timedelta(minutes=30)
    else:
        margin = (end - start) * 0.04
        start, end = start - margin, end + margin

    plot_w, plot_h = WIDTH - LEFT - RIGHT, HEIGHT - TOP - BOTTOM
    x = lambda t: LEFT + (t - start).total_seconds() / (end - start).total_seconds() * plot_w  # noqa: E731
    y = lambda v: TOP + (high - v * scale) / (high - low) * plot_h  # noqa: E731

    out = ['<?xml version="1.0" encoding="UTF-8"?>',
           '<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d" '
           'font-family="sans-serif" font-size="12">' % (WIDTH, HEIGHT, WIDTH, HEIGHT),
           '<rect width="100%" height="100%" fill="white"/>',
           '<text x="%d" y="28" font-size="16" text-anchor="middle">%s</text>' % (WIDTH // 2, escape(title))]
    # Value axis and grid.
    for v in value_ticks(low, high):
        if low <= v <= high:
            py = TOP + (high - v) / (high - low) * plot_h
            out.append('<line class="grid" x1="%d" x2="%d" y1="%.1f" y2="%.1f" stroke="#ddd"/>'
                       % (LEFT, LEFT + plot_w, py, py))
            out.append('<text class="value-tick" x="%d" y="%.1f" text-anchor="end">%s</text>'
                       % (LEFT - 6, py + 4, number(v)))
    out.append('<line x1="%d" x2="%d" y1="%.1f" y2="%.1f" stroke="#888"/>' % (LEFT, LEFT + plot_w, y(0), y(0)))
    out.append('<text class="unit" x="18" y="%d" transform="rotate(-90 18 %d)" text-anchor="middle">%s</text>'
               % (TOP + plot_h // 2, TOP + plot_h // 2, "correction (%s)" % unit))
    # Time axis: every tick names its date.
    for tick, label in time_ticks(start, end):
        px = x(tick)
        out.append('<line class="grid" x1="%.1f" x2="%.1f" y1="%d" y2="%d" stroke="#eee"/>'
                   % (px, px, TOP, TOP + plot_h))
        out.append('<text class="time-tick" x="%.1f" y="%d" text-anchor="middle">%s</text>'
                   % (px, TOP + plot_h + 16, "".join('<tspan x="%.1f" dy="%d">%s</tspan>'
                                                      % (px, 0 if i == 0 else 14, escape(part))
                                                      for i, part in enumerate(label))))
    out.append('<text x="%d" y="%d" text-anchor="middle">run (UTC)</text>' % (LEFT + plot_w // 2, HEIGHT - 30))
    out.append('<rect x="%d" y="%d" width="%d" height="%d" fill="none" stroke="#444"/>'
               % (LEFT, TOP, plot_w, plot_h))

    def series(points, css, colour, shape, label):
        if not points:
            return
        path = " ".join("%s%.1f,%.1f" % ("M" if i == 0 else "L", x(t), y(v)) for i, (t, v) in enumerate(points))
        out.append('<path class="%s" d="%s" fill="none" stroke="%s" stroke-width="1.5"/>' % (css, path, colour))
        for t, v in points:
            tip = "<title>%s: %s %s</title>" % (t.strftime("%Y-%m-%d %H:%M:%S UTC"), number(v * scale), unit)
            if shape == "circle":
                out.append('<circle class="%s-point" cx="%.1f" cy="%.1f" r="3.5" fill="%s">%s</circle>'
                           % (css, x(t), y(v), colour, tip))
            else:
                out.append('<rect class="%s-point" x="%.1f" y="%.1f" width="7" height="7" fill="%s">%s</rect>'
                           % (css, x(t) - 3.5, y(v) - 3.5, colour, tip))
        legend.append((colour, label))

    legend = []
    series(corrections, "correction", "#1f6fb4", "circle", "DOS clock correction")
    series(offsets, "host-offset", "#e07b00", "square", "host clock offset")
    for t, way in failed:
        px, py = x(t), TOP + plot_h - 8
        out.append('<g class="failed"><title>%s: %s</title>'
                   '<path d="M%.1f,%.1f l8,8 m0,-8 l-8,8" stroke="#c00" stroke-width="2"/></g>'
                   % (t.strftime("%Y-%m-%d %H:%M:%S UTC"), escape(way), px - 4, py - 4))
    if failed:
        legend.append(("#c00", "run that did not set the clock (%d)" % len(failed)))
    if not corrections and not offsets:
        out.append('<text x="%d" y="%d" text-anchor="middle">no run set the clock</text>'
                   % (LEFT + plot_w // 2, TOP + plot_h // 2))
    for i, (colour, label) in enumerate(legend):
        lx = LEFT + 10 + i * 260
        out.append('<rect x="%d" y="%d" width="12" height="12" fill="%s"/>' % (lx, HEIGHT - 22, colour))
        out.append('<text class="legend" x="%d" y="%d">%s</text>' % (lx + 18, HEIGHT - 12, escape(label)))
    out.append("</svg>")
    return "\n".join(out) + "\n", len(corrections), len(failed)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("log")
    parser.add_argument("out")
    parser.add_argument("--title", default="modemclk: clock corrections")
    args = parser.parse_args()
    if not args.out.endswith(".svg"):
        sys.exit("the output must be an .svg file (a browser shows it; rsvg-convert turns it into a PNG)")
    rows = read_log(args.log)
    text, corrections, failed = svg(rows, args.title)
    with open(args.out, "w", encoding="utf-8") as f:
        f.write(text)
    print("%s: %d runs, %d corrections, %d failed" % (args.out, len(rows), corrections, failed))


if __name__ == "__main__":
    main()
