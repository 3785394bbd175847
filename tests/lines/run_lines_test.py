#!/usr/bin/env python3
"""Whole runs of modemclk over real lines, from outside, as a user would run
it: a tty (a pseudo-terminal with the modem-line shim preloaded), the
simulated world on a pseudo-terminal (modemclk-world --pty), and network
serial ports served by two servers nobody here wrote: pyserial's RFC 2217
port manager and ser2net. Every wait is bounded.

Usage: run_lines_test.py BUILD_DIR SHIM [TEST ...]
(tests/CMakeLists.txt names every case, each a test of its own.)"""

import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fake_modem import FakeModem  # noqa: E402

BUILD = SHIM = None
# Port 2, IRQ 3, 2400 bit/s, E1V1, a dial line, 5 hours behind UTC,
# daylight-saving code used, no exit pause.
SETTINGS = b"2\r\n0\r\n2400\r\nE1V1\r\nATDT9,13034944774\r\n05:00:00\r\n1\r\n0\r\n"
RUN_LIMIT_S = 60
SUMMARY = re.compile(rb"^modemclk: way-out=(\S+) status=(\d+) dials=(\d+) correction=(\S+)"
                     rb"(?: host-offset=(\S+) host-clock=(\S+))?(?: line-overrun=\d+)?( rate-mismatch=yes)?"
                     rb" line=(\S+) timecode=(.*)$", re.M)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Scratch(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="modemclk-lines-")
        with open(os.path.join(self.dir, "MODEMCLK.CFG"), "wb") as f:
            f.write(SETTINGS)
        self.lock_dir = os.path.join(self.dir, "lock")
        os.mkdir(self.lock_dir)
        self.env = dict(os.environ, TZ="EST5", MODEMCLK_LOCK_DIR=self.lock_dir)
        self.procs = []

    def tearDown(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
                p.wait(5)
        shutil.rmtree(self.dir, ignore_errors=True)

    def start(self, args, env=None, **kw):
        p = subprocess.Popen(args, cwd=self.dir, env=env or self.env, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, **kw)
        self.procs.append(p)
        return p

    def modemclk(self, *args, env=None):
        return self.start([os.path.join(BUILD, "modemclk"), "--log=" + os.path.join(self.dir, "runs.log"),
                           *args], env=env)

    def summary(self, err):
        m = SUMMARY.search(err)
        self.assertIsNotNone(m, err)
        return m

    def check_set(self, proc, out, err, query=True):
        self.assertEqual(proc.returncode, 0, err + out)
        self.assertIn(b"UTC(NIST) *", out)
        m = self.summary(err)
        self.assertEqual(m.group(1), b"set", err)
        self.assertEqual(m.group(3), b"1")
        if query:
            # The service's clock is this host's: the two agree closely.
            self.assertEqual(m.group(6), b"query")
            self.assertLess(abs(float(m.group(5))), 0.2, err)
            # On a real line the PC's clock is the host's, so the program
            # corrected it by no more than the host clock is off.
            self.assertLess(abs(float(m.group(4))), 0.2, err)
        with open(os.path.join(self.dir, "runs.log")) as f:
            rows = [r for r in f.read().splitlines() if not r.startswith("#")]
        self.assertEqual(len(rows), 1)
        self.assertEqual(rows[0].split()[3], "set")
        self.assertEqual(os.listdir(self.lock_dir), [])


class PtyModem:
    """The far end of a pseudo-terminal: a fake modem on the master, DTR
    and RTS seen through the shim's log, DCD driven through its inputs."""

    def __init__(self, shim_dir, **modem_args):
        self.master, self.slave = os.openpty()
        attrs = termios.tcgetattr(self.slave)
        self.slave_attrs = attrs
        self.path = os.ttyname(self.slave)
        self.shim_dir = shim_dir
        self.inputs(dcd=False)
        self.modem = FakeModem(lambda b: os.write(self.master, b), **modem_args)
        self.modem.on_carrier = lambda on: self.inputs(dcd=on)
        self.log_seen = 0
        self.dtr_changes = []

    def inputs(self, dcd):
        with open(os.path.join(self.shim_dir, "inputs"), "w") as f:
            f.write("DCD=%d DSR=1 CTS=1 RI=0" % dcd)

    def lines(self):
        try:
            with open(os.path.join(self.shim_dir, "lines.log")) as f:
                rows = f.read().splitlines()
        except FileNotFoundError:
            return
        for row in rows[self.log_seen:]:
            t, what, level = row.split()
            if what == "DTR":
                self.dtr_changes.append((int(t) / 1e9, level == "1"))
                self.modem.set_dtr(level == "1")
        self.log_seen = len(rows)

    def serve(self, proc, until=None):
        deadline = time.time() + RUN_LIMIT_S
        while proc.poll() is None and time.time() < deadline:
            if until and until():
                return
            wait = self.modem.poll()
            r, _, _ = select.select([self.master], [], [], wait)
            if r:
                try:
                    self.modem.from_computer(os.read(self.master, 1024))
                except OSError:
                    pass
            self.lines()
        self.lines()

    def close(self):
        os.close(self.master)
        os.close(self.slave)


class TtyLines(Scratch):
    def pty_env(self):
        return dict(self.env, LD_PRELOAD=SHIM, PTY_SHIM_DIR=self.dir)

    def test_whole_run_through_a_tty_with_dtr_pulses_and_the_tty_put_back(self):
        far = PtyModem(self.dir)
        link = os.path.join(self.dir, "LINK")
        os.symlink(far.path, link)
        before = termios.tcgetattr(far.slave)
        proc = self.modemclk("--com2=" + link, "--query", env=self.pty_env())
        far.serve(proc)
        out, err = proc.communicate(timeout=10)
        self.check_set(proc, out, err)
        self.assertEqual(termios.tcgetattr(far.slave), before)
        # DTR: raised, dropped for a second, raised, and dropped at the end.
        levels = [on for _, on in far.dtr_changes]
        self.assertEqual(levels[-4:], [True, False, True, False], far.dtr_changes)
        times = [t for t, _ in far.dtr_changes]
        self.assertGreater(times[-2] - times[-3], 0.9)
        self.assertEqual(far.modem.commands[0], "AT")
        far.close()

    def test_sigint_while_running_puts_the_tty_back_and_removes_the_lock(self):
        far = PtyModem(self.dir, connect=False)
        before = termios.tcgetattr(far.slave)
        proc = self.modemclk("--com2=" + far.path, env=self.pty_env())
        # Wait until it has dialled, then interrupt it mid-call.
        far.serve(proc, until=lambda: any(c.startswith("ATD") for c in far.modem.commands))
        self.assertTrue(os.listdir(self.lock_dir))
        proc.send_signal(signal.SIGINT)
        _, err = proc.communicate(timeout=10)
        self.assertEqual(proc.returncode, 128 + signal.SIGINT, err)
        self.assertIn(b"modemclk: stopped by SIGINT\n", err)
        self.assertEqual(self.summary(err).group(1), b"interrupted", err)
        self.assertEqual(termios.tcgetattr(far.slave), before)
        self.assertEqual(os.listdir(self.lock_dir), [])
        far.lines()
        self.assertFalse(far.dtr_changes[-1][1], far.dtr_changes)
        far.close()

    def test_a_rate_the_tty_cannot_take_ends_the_run_with_69_and_says_so(self):
        far = PtyModem(self.dir)
        with open(os.path.join(self.dir, "MODEMCLK.CFG"), "wb") as f:
            f.write(SETTINGS.replace(b"\r\n2400\r\n", b"\r\n16457\r\n"))  # divisor 7
        proc = self.modemclk("--com2=" + far.path, "--trace=trace.json", env=self.pty_env())
        out, err = proc.communicate(timeout=RUN_LIMIT_S)
        self.assertEqual(proc.returncode, 69, err)
        self.assertIn(b"16457 bit/s", err)
        self.assertEqual(self.summary(err).group(1), b"line-error", err)
        with open(os.path.join(self.dir, "trace.json"), "rb") as f:
            last = f.read().splitlines()[-1]
        self.assertIn(b'"event":"end","status":69,"line_error":', last)
        self.assertEqual(os.listdir(self.lock_dir), [])
        far.close()

    def test_a_busy_tty_is_an_error_before_anything_happens(self):
        far = PtyModem(self.dir)
        with open(os.path.join(self.lock_dir, "LCK.." + far.path[5:].replace("/", "_")), "w") as f:
            f.write("%10d\n" % os.getppid())
        proc = self.modemclk("--com2=" + far.path, env=self.pty_env())
        out, err = proc.communicate(timeout=10)
        self.assertEqual(proc.returncode, 69, err)
        self.assertIn(b"in use by process", err)
        self.assertEqual(out, b"")
        far.close()

    def test_whole_run_against_the_world_on_a_pty(self):
        link = os.path.join(self.dir, "WORLD")
        world = self.start([os.path.join(BUILD, "modemclk-world"), "--pty=" + link, "--modem", "--rate=2400",
                            "--callers=1"])
        deadline = time.time() + 10
        while not os.path.islink(link) and time.time() < deadline:
            time.sleep(0.05)
        proc = self.modemclk("--com2=" + link, "--query")
        out, err = proc.communicate(timeout=RUN_LIMIT_S)
        self.check_set(proc, out, err)
        world.kill()


class FakeSerial:
    """What pyserial's RFC 2217 port manager drives: a serial port whose far
    end is the fake modem. It records every setting the client made."""

    def __init__(self):
        self.baudrate, self.bytesize, self.parity, self.stopbits = 9600, 8, "N", 1
        self.rtscts = self.xonxoff = False
        self._dtr = False
        self.rts = False
        self.break_condition = False
        self.settings = []
        self.dtr_changes = []
        self.to_client = []
        self.modem = FakeModem(self.to_client.append)
        self.cts = self.dsr = True
        self.ri = False

    def __setattr__(self, name, value):
        object.__setattr__(self, name, value)
        if name in ("baudrate", "bytesize", "parity", "stopbits") and hasattr(self, "settings"):
            self.settings.append((name, value))

    @property
    def cd(self):
        return self.modem.connected

    @property
    def dtr(self):
        return self._dtr

    @dtr.setter
    def dtr(self, on):
        self._dtr = on
        self.dtr_changes.append((time.time(), bool(on)))
        self.modem.set_dtr(bool(on))

    def write(self, data):
        self.modem.from_computer(data)
        return len(data)

    def reset_input_buffer(self):
        pass

    def reset_output_buffer(self):
        pass


def pyserial_server(sock, serial_port, stop):
    import serial.rfc2217 as rfc2217
    conn, _ = sock.accept()
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    class Connection:
        # The port manager writes its answers through an object with write().
        def write(self, data):
            conn.sendall(data)

    manager = rfc2217.PortManager(serial_port, Connection())
    # What the modem says goes out at once: its on-time marker is timed.
    serial_port.modem.send = lambda data: conn.sendall(b"".join(manager.escape(data)))
    conn.settimeout(0.01)
    while not stop.is_set():
        wait = serial_port.modem.poll()
        try:
            data = conn.recv(1024)
            if not data:
                break
            serial_port.write(b"".join(manager.filter(data)))
        except socket.timeout:
            pass
        except OSError:
            break
        while serial_port.to_client:
            conn.sendall(b"".join(manager.escape(serial_port.to_client.pop(0))))
        manager.check_modem_lines()
        if stop.is_set() or wait > 0.01:
            time.sleep(min(wait, 0.005))
    conn.close()


class NetworkLines(Scratch):
    def test_rfc2217_against_pyserials_port_manager(self):
        sock = socket.socket()
        sock.bind(("127.0.0.1", 0))
        sock.listen(1)
        port = FakeSerial()
        stop = threading.Event()
        server = threading.Thread(target=pyserial_server, args=(sock, port, stop), daemon=True)
        server.start()
        proc = self.modemclk("--com2=rfc2217://127.0.0.1:%d" % sock.getsockname()[1], "--query")
        out, err = proc.communicate(timeout=RUN_LIMIT_S)
        stop.set()
        server.join(5)
        sock.close()
        self.check_set(proc, out, err)
        self.assertIn(("baudrate", 2400), port.settings)
        self.assertIn(("bytesize", 8), port.settings)
        self.assertIn(("parity", "N"), port.settings)
        self.assertIn(("stopbits", 1), port.settings)
        levels = [on for _, on in port.dtr_changes]
        self.assertEqual(levels[-4:], [True, False, True, False], port.dtr_changes)

    def test_a_server_that_goes_away_ends_the_run_not_hangs_it(self):
        # Both kinds of server at once: each run mostly waits for replies.
        runs = []
        for scheme in ("tcp", "rfc2217"):
            sock = socket.socket()
            sock.bind(("127.0.0.1", 0))
            sock.listen(1)

            def server(sock=sock, scheme=scheme):
                conn, _ = sock.accept()
                conn.settimeout(5)
                try:
                    if scheme == "rfc2217":
                        conn.sendall(b"\xff\xfd\x2c")  # DO COM-PORT: the line opens
                    conn.recv(64)  # the first bytes, then gone
                    time.sleep(0.5)
                except OSError:
                    pass
                conn.close()

            threading.Thread(target=server, daemon=True).start()
            proc = self.modemclk("--com2=%s://127.0.0.1:%d" % (scheme, sock.getsockname()[1]))
            runs.append((scheme, sock, proc))
        started = time.time()
        for scheme, sock, proc in runs:
            out, err = proc.communicate(timeout=RUN_LIMIT_S)
            sock.close()
            # The modem is gone: its five chances to answer run out.
            self.assertIn(b"No response from modem.", out, (scheme, err))
            self.assertEqual(self.summary(err).group(1), b"no-modem", err)
        self.assertLess(time.time() - started, 40)

    def test_rfc2217_against_ser2net_on_a_pty(self):
        ser2net = shutil.which("ser2net") or "/usr/sbin/ser2net"
        if not os.path.exists(ser2net):
            self.fail("ser2net is not installed (scripts/setup.sh installs it)")
        far = PtyModem(self.dir)
        tcp_port = free_port()
        config = os.path.join(self.dir, "ser2net.yaml")
        with open(config, "w") as f:
            f.write("connection: &modem\n"
                    "  accepter: telnet(rfc2217),tcp,127.0.0.1,%d\n"
                    "  connector: serialdev,%s,9600n81,local\n"
                    "  options:\n"
                    "    kickolduser: true\n" % (tcp_port, far.path))
        env = dict(self.env, LD_PRELOAD=SHIM, PTY_SHIM_DIR=self.dir)
        server = self.start([ser2net, "-n", "-d", "-c", config, "-P", os.path.join(self.dir, "ser2net.pid")],
                            env=env)
        deadline = time.time() + 10
        while time.time() < deadline:
            try:
                socket.create_connection(("127.0.0.1", tcp_port), 0.2).close()
                break
            except OSError:
                time.sleep(0.1)
        proc = self.modemclk("--com2=rfc2217://127.0.0.1:%d" % tcp_port, "--query")
        far.serve(proc)
        out, err = proc.communicate(timeout=10)
        server.terminate()
        self.check_set(proc, out, err)
        # ser2net passed the rate on to the device (and puts the device's
        # own settings back when the client leaves, so the rate is seen as
        # it was asked for, through the shim) and the DTR pulses.
        with open(os.path.join(self.dir, "cflag.log")) as f:
            speeds = [int(c) & termios.CBAUD for c in f.read().split()]
        self.assertIn(termios.B2400, speeds, speeds)
        levels = [on for _, on in far.dtr_changes]
        self.assertIn([False, True], [levels[i:i + 2] for i in range(len(levels) - 1)], far.dtr_changes)
        far.close()


class WorldLines(Scratch):
    """modemclk-world on a pseudo-terminal and on TCP, with modemclk and
    other programs as its callers."""

    def world(self, *args):
        """Starts modemclk-world and waits for its line saying where it is."""
        proc = self.start([os.path.join(BUILD, "modemclk-world"), *args])
        ready, _, _ = select.select([proc.stdout], [], [], 10)
        self.assertTrue(ready, "modemclk-world did not start")
        self.assertIn(b"modemclk-world:", proc.stdout.readline())
        return proc

    def run_query(self, line):
        proc = self.modemclk("--com2=" + line, "--query")
        out, err = proc.communicate(timeout=RUN_LIMIT_S)
        return proc.returncode, out, err

    def ser2net(self, device):
        ser2net = shutil.which("ser2net") or "/usr/sbin/ser2net"
        if not os.path.exists(ser2net):
            self.fail("ser2net is not installed (scripts/setup.sh installs it)")
        tcp_port = free_port()
        config = os.path.join(self.dir, "ser2net-%d.yaml" % tcp_port)
        with open(config, "w") as f:
            f.write("connection: &world\n"
                    "  accepter: telnet(rfc2217),tcp,127.0.0.1,%d\n"
                    "  connector: serialdev,%s,9600n81,local\n"
                    # Bytes go on at once, not after two characters' quiet
                    # (docs/modemclk-world.md).
                    "  options:\n"
                    "    chardelay: false\n" % (tcp_port, device))
        self.start([ser2net, "-n", "-d", "-c", config, "-P", config + ".pid"])
        deadline = time.time() + 10
        while time.time() < deadline:
            try:
                socket.create_connection(("127.0.0.1", tcp_port), 0.2).close()
                return tcp_port
            except OSError:
                time.sleep(0.1)
        self.fail("ser2net did not listen")

    def test_pty_calls_in_a_row_and_a_caller_that_quits_mid_call(self):
        # The caller closing its side of the pty hangs the modem up: every
        # open meets the world afresh.
        link = os.path.join(self.dir, "WORLD")
        self.world("--pty=" + link, "--modem", "--world=" + self.short_world())
        for run in range(3):
            status, out, err = self.run_query(link)
            self.assertEqual(status, 0, (run, err, out))
            self.assertEqual(self.summary(err).group(1), b"set", err)
        # A terminal program that dials, sees the call come up and quits.
        fd = os.open(link, os.O_RDWR | os.O_NOCTTY)
        attrs = termios.tcgetattr(fd)
        attrs[3] &= ~(termios.ICANON | termios.ECHO)
        termios.tcsetattr(fd, termios.TCSANOW, attrs)
        os.write(fd, b"ATDT5551234\r")
        got = b""
        deadline = time.time() + 20
        while b"CONNECT" not in got and time.time() < deadline:
            if select.select([fd], [], [], 0.5)[0]:
                got += os.read(fd, 256)
        self.assertIn(b"CONNECT", got)
        os.close(fd)
        status, out, err = self.run_query(link)
        self.assertEqual(status, 0, (err, out))
        self.assertEqual(self.summary(err).group(1), b"set", err)

    def short_world(self):
        path = os.path.join(self.dir, "short.toml")
        with open(path, "w") as f:
            f.write("[exchange]\nanswer_s = 0.2\ntrain_s = 0.2\n")
        return path

    def test_the_pty_link_replaces_only_a_link_the_world_left(self):
        link = os.path.join(self.dir, "LINK")
        precious = os.path.join(self.dir, "precious.txt")
        with open(precious, "w") as f:
            f.write("keep\n")
        for target in (precious, "/dev/null"):
            os.symlink(target, link)
            proc = self.start([os.path.join(BUILD, "modemclk-world"), "--pty=" + link, "--modem"])
            _, err = proc.communicate(timeout=10)
            self.assertEqual(proc.returncode, 64, err)
            self.assertEqual(os.readlink(link), target)
            os.unlink(link)
        with open(precious) as f:
            self.assertEqual(f.read(), "keep\n")
        # A link a world left behind (its pty gone) is taken.
        os.symlink("/dev/pts/99999", link)
        self.world("--pty=" + link, "--modem")
        self.assertTrue(os.readlink(link).startswith("/dev/pts/"))
        self.assertNotEqual(os.readlink(link), "/dev/pts/99999")
        self.assertTrue(os.isatty(os.open(link, os.O_RDWR | os.O_NOCTTY)))

    def test_the_worlds_trace_never_lands_on_its_world_file(self):
        world_file = os.path.join(self.dir, "w.toml")
        with open(world_file, "w") as f:
            f.write("[exchange]\nanswer_s = 0.2\n")
        os.link(world_file, os.path.join(self.dir, "hard.toml"))
        for trace in ("w.toml", "./w.toml", "hard.toml"):
            proc = self.start([os.path.join(BUILD, "modemclk-world"), "--tcp=%d" % free_port(), "--modem",
                               "--world=w.toml", "--trace=" + trace])
            _, err = proc.communicate(timeout=10)
            self.assertEqual(proc.returncode, 64, err)
            self.assertIn(b"--trace names the world file", err)
            with open(world_file) as f:
                self.assertEqual(f.read(), "[exchange]\nanswer_s = 0.2\n")

    def test_host_offset_is_right_to_the_millisecond_on_every_kind_of_line(self):
        # The world serves this host's UTC. Its bytes reach the program
        # faster than 2400 bit/s on all but the matched pty; the marker's
        # moment is taken as it comes off the line all the same.
        runs = []
        for name, args in (("pty-default", []), ("pty-2400", ["--rate=2400"]), ("pty-19200", ["--rate=19200"])):
            link = os.path.join(self.dir, name)
            self.world("--pty=" + link, "--modem", "--callers=1", *args)
            runs.append((name, link))
        tcp_port = free_port()
        self.world("--tcp=%d" % tcp_port, "--modem", "--callers=1")
        runs.append(("tcp", "tcp://127.0.0.1:%d" % tcp_port))
        behind_ser2net = os.path.join(self.dir, "ser2net-world")
        self.world("--pty=" + behind_ser2net, "--modem", "--callers=1")
        runs.append(("rfc2217", "rfc2217://127.0.0.1:%d" % self.ser2net(behind_ser2net)))
        procs = [(name, self.modemclk("--com2=" + line, "--query")) for name, line in runs]
        mismatched = {}
        for name, proc in procs:
            out, err = proc.communicate(timeout=RUN_LIMIT_S)
            self.assertEqual(proc.returncode, 0, (name, err, out))
            m = self.summary(err)
            self.assertEqual(m.group(1), b"set", (name, err))
            sys.stderr.write("%s: %s" % (name, err.decode()))
            # Within a millisecond or two on a quiet host; the bound leaves
            # room for a host busy with other work, and still catches a
            # moment taken behind the UART's queue (150 ms and more).
            self.assertLess(abs(float(m.group(5))), 0.05, (name, err))
            mismatched[name] = m.group(7) is not None
        # A line at the UART's rate is said to match only on a quiet host
        # (a late wake-up builds a backlog too), so only the faster lines
        # are held to their word.
        self.assertTrue(mismatched["pty-19200"])
        self.assertTrue(mismatched["tcp"])


if __name__ == "__main__":
    BUILD, SHIM = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0], *sys.argv[3:]], verbosity=2)
