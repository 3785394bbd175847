#!/usr/bin/env python3
"""Peak memory of modemclk and modemclk-world when the far end floods or
never reads. Prints one line per case: the bytes offered, how long it ran,
the process's peak resident set.

  modemclk on tcp://       a server that sends MB megabytes as fast as it can
  modemclk on rfc2217://   the same, never agreeing to the com-port option
                           (the flood starts during the negotiation)
  modemclk-world --modem   a caller that sends MB megabytes and never reads

Usage: line_flood_bench.py BUILD_DIR [MB]   (default 200)"""

import os
import select
import socket
import subprocess
import sys
import tempfile
import threading
import time

SETTINGS = b"2\r\n0\r\n2400\r\nE1V1\r\nATDT9,13034944774\r\n05:00:00\r\n1\r\n0\r\n"


class PeakRss:
    """Watches a process's high-water mark of resident memory (VmHWM, which
    starts afresh at exec) until it ends."""

    def __init__(self, proc):
        self.proc, self.kb = proc, 0
        self.thread = threading.Thread(target=self.watch, daemon=True)
        self.thread.start()

    def watch(self):
        while self.proc.poll() is None:
            try:
                with open("/proc/%d/status" % self.proc.pid) as f:
                    for row in f:
                        if row.startswith("VmHWM:"):
                            self.kb = max(self.kb, int(row.split()[1]))
            except OSError:
                pass
            time.sleep(0.02)

    def wait(self):
        self.proc.wait()
        self.thread.join()
        return self.kb


def flood_modemclk(build, scheme, total):
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    sent = [0]

    def serve():
        conn, _ = listener.accept()
        chunk = b"x" * 65536
        try:
            while sent[0] < total:
                sent[0] += conn.send(chunk)
        except OSError:
            pass
        time.sleep(1)
        conn.close()

    threading.Thread(target=serve, daemon=True).start()
    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, "MODEMCLK.CFG"), "wb") as f:
            f.write(SETTINGS)
        started = time.time()
        proc = subprocess.Popen([os.path.join(build, "modemclk"),
                                 "--com2=%s://127.0.0.1:%d" % (scheme, listener.getsockname()[1])],
                                cwd=d, env=dict(os.environ, TZ="EST5"), stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)
        peak = PeakRss(proc)
        err = proc.stderr.read()
        rss = peak.wait()
    summary = [w for w in err.decode(errors="replace").split() if w.startswith("line-overrun=")]
    print("modemclk %-8s %4d MB offered, %5.1f s, peak RSS %6.1f MB  %s" % (
        scheme, sent[0] >> 20, time.time() - started, rss / 1024, " ".join(summary)))


def caller_never_reads(build, total):
    port_probe = socket.socket()
    port_probe.bind(("127.0.0.1", 0))
    port = port_probe.getsockname()[1]
    port_probe.close()
    world = subprocess.Popen([os.path.join(build, "modemclk-world"), "--tcp=%d" % port, "--modem", "--callers=1"],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    world.stdout.readline()
    peak = PeakRss(world)
    conn = socket.create_connection(("127.0.0.1", port))
    conn.setblocking(False)
    chunk = b"A" * 65536
    sent, started = 0, time.time()
    # It may stop taking bytes: offer them for at most 30 s.
    while sent < total and time.time() - started < 30:
        try:
            sent += conn.send(chunk)
        except BlockingIOError:
            select.select([], [conn], [], 0.5)
    conn.close()
    rss = peak.wait()
    print("modemclk-world --modem  %4d MB taken of %d offered, %5.1f s, peak RSS %6.1f MB" % (
        sent >> 20, total >> 20, time.time() - started, rss / 1024))


def main():
    build = os.path.abspath(sys.argv[1])
    total = (int(sys.argv[2]) if len(sys.argv) > 2 else 200) << 20
    flood_modemclk(build, "tcp", total)
    flood_modemclk(build, "rfc2217", total)
    caller_never_reads(build, total)


if __name__ == "__main__":
    main()
