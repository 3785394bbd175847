"""A scripted Hayes modem with the ACTS time service behind it, for whole
runs of modemclk over real lines. It sees the computer's bytes, answers
commands, and after CONNECT sends one time-code line a second with its
on-time marker at the start of the UTC second. It knows nothing of how the
bytes travel: the caller moves them (a pty, a serial-port object under an
RFC 2217 server) and tells it about DTR."""

import datetime
import time

TIME_CODE_BYTES = 50


def time_code(utc_s):
    """The 50-character line whose marker stands for UTC second utc_s."""
    t = datetime.datetime.fromtimestamp(utc_s, datetime.timezone.utc)
    mjd = int(utc_s // 86400) + 40587
    line = "%05d %02d-%02d-%02d %02d:%02d:%02d 00 0 +.1 045.0 UTC(NIST) *" % (
        mjd, t.year % 100, t.month, t.day, t.hour, t.minute, t.second)
    assert len(line) == TIME_CODE_BYTES, line
    return line


class FakeModem:
    def __init__(self, send, rate=2400, connect=True, hang_up_after_lines=None):
        self.send = send            # send(bytes): toward the computer
        self.rate = rate
        self.connect = connect      # ATD answers CONNECT, else NO CARRIER
        self.hang_up_after_lines = hang_up_after_lines
        self.command = b""
        self.connected = False
        self.lines_sent = 0
        self.next_second = None
        self.dtr = False
        self.commands = []          # every command line received
        self.on_carrier = lambda on: None

    def set_dtr(self, on):
        if self.dtr and not on and self.connected:
            self.hang_up()
        self.dtr = on

    def hang_up(self):
        self.connected = False
        self.on_carrier(False)

    def from_computer(self, data):
        for b in data:
            if self.connected:
                continue  # the service ignores what the caller types
            if b in (13, 10):
                if self.command:
                    self.answer(self.command.decode("latin-1").upper())
                self.command = b""
            else:
                self.command += bytes([b])

    def answer(self, cmd):
        self.commands.append(cmd)
        if cmd.startswith("ATD"):
            if self.connect:
                self.send(b"\r\nCONNECT %d\r\n" % self.rate)
                self.connected = True
                self.on_carrier(True)
                self.next_second = int(time.time()) + 2
            else:
                self.send(b"\r\nNO CARRIER\r\n")
        elif cmd.startswith("AT"):
            self.send(b"\r\nOK\r\n")

    def poll(self):
        """Call often: sends the next line when its time has come. Returns
        seconds until it wants to be called again."""
        if not self.connected:
            return 0.05
        char_s = 10.0 / self.rate
        body_at = self.next_second - (TIME_CODE_BYTES + 1) * char_s - 0.05
        now = time.time()
        if now < body_at:
            return min(0.05, body_at - now)
        line = time_code(self.next_second).encode()
        self.send(b"\r\n" + line[:-1])
        while time.time() < self.next_second - char_s:
            time.sleep(0.0005)
        self.send(b"*")
        self.lines_sent += 1
        self.next_second += 1
        if self.hang_up_after_lines and self.lines_sent >= self.hang_up_after_lines:
            self.hang_up()
        return 0.0
