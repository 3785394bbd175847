/* Preloaded into a process under test, this gives pseudo-terminals the
 * modem-control lines they lack, so tests can watch DTR and RTS and drive
 * DCD, DSR, CTS and RI.
 *
 * For every fd that is a pseudo-terminal slave (/dev/pts/N):
 *   TIOCMGET  reads the inputs from $PTY_SHIM_DIR/inputs, a text such as
 *             "DCD=1 DSR=1 CTS=1 RI=0" (missing file or key: off), plus the
 *             outputs as last set;
 *   TIOCMSET, TIOCMBIS, TIOCMBIC set DTR and RTS and append each change to
 *             $PTY_SHIM_DIR/lines.log as "<CLOCK_MONOTONIC ns> DTR 1";
 *   TIOCSBRK, TIOCCBRK append "BREAK 1" / "BREAK 0" likewise;
 *   tcsetattr (and the TCSETS ioctls) append the c_cflag asked for to $PTY_SHIM_DIR/cflag.log, one
 *             decimal number a line, and then sets it: the kernel keeps a
 *             pty at 8 data bits without parity whatever is asked, so the
 *             frame a program wanted can only be seen here.
 * Everything else goes to the real ioctl. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static int g_outputs = 0; /* TIOCM_DTR | TIOCM_RTS as last set */

static int IsPtySlave(int fd) {
  /* Without a folder to report to, ptys keep their own (missing) lines. */
  if (!getenv("PTY_SHIM_DIR")) return 0;
  char link[64], path[256];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return 0;
  path[n] = '\0';
  return strncmp(path, "/dev/pts/", 9) == 0;
}

static void Note(const char* what, int on) {
  const char* dir = getenv("PTY_SHIM_DIR");
  if (!dir) return;
  char path[512];
  snprintf(path, sizeof path, "%s/lines.log", dir);
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  char line[96];
  int len = snprintf(line, sizeof line, "%lld %s %d\n", (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec, what, on);
  ssize_t ignored = write(fd, line, (size_t)len);
  (void)ignored;
  close(fd);
}

static int Inputs(void) {
  const char* dir = getenv("PTY_SHIM_DIR");
  if (!dir) return 0;
  char path[512], text[128] = {0};
  snprintf(path, sizeof path, "%s/inputs", dir);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return 0;
  int bits = 0;
  if (strstr(text, "DCD=1")) bits |= TIOCM_CD;
  if (strstr(text, "DSR=1")) bits |= TIOCM_DSR;
  if (strstr(text, "CTS=1")) bits |= TIOCM_CTS;
  if (strstr(text, "RI=1")) bits |= TIOCM_RI;
  return bits;
}

static void SetOutputs(int bits) {
  bits &= TIOCM_DTR | TIOCM_RTS;
  if ((bits ^ g_outputs) & TIOCM_DTR) Note("DTR", (bits & TIOCM_DTR) != 0);
  if ((bits ^ g_outputs) & TIOCM_RTS) Note("RTS", (bits & TIOCM_RTS) != 0);
  g_outputs = bits;
}

static void NoteCflag(int fd, unsigned long cflag);

/* The termios2 forms, whose struct termios.h does not declare (44 bytes). */
enum {
  kTcsets2 = _IOW('T', 0x2B, char[44]),
  kTcsetsw2 = _IOW('T', 0x2C, char[44]),
  kTcsetsf2 = _IOW('T', 0x2D, char[44]),
};

int ioctl(int fd, unsigned long request, ...) {
  static int (*real_ioctl)(int, unsigned long, ...);
  if (!real_ioctl) real_ioctl = (int (*)(int, unsigned long, ...))dlsym(RTLD_NEXT, "ioctl");
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  switch (request) {
    /* Programs that set the termios by ioctl (every form keeps c_cflag
     * third, after c_iflag and c_oflag). */
    case TCSETS:
    case TCSETSW:
    case TCSETSF:
    case kTcsets2:
    case kTcsetsw2:
    case kTcsetsf2:
      if (arg) NoteCflag(fd, ((const unsigned int*)arg)[2]);
      break;
    case TIOCMGET:
    case TIOCMSET:
    case TIOCMBIS:
    case TIOCMBIC:
    case TIOCSBRK:
    case TIOCCBRK:
      if (!IsPtySlave(fd)) break;
      switch (request) {
        case TIOCMGET: *(int*)arg = Inputs() | g_outputs; return 0;
        case TIOCMSET: SetOutputs(*(int*)arg); return 0;
        case TIOCMBIS: SetOutputs(g_outputs | *(int*)arg); return 0;
        case TIOCMBIC: SetOutputs(g_outputs & ~*(int*)arg); return 0;
        case TIOCSBRK: Note("BREAK", 1); return 0;
        case TIOCCBRK: Note("BREAK", 0); return 0;
      }
  }
  return real_ioctl(fd, request, arg);
}

static void NoteCflag(int fd, unsigned long cflag) {
  const char* dir = getenv("PTY_SHIM_DIR");
  if (!dir || !IsPtySlave(fd)) return;
  char path[512], line[32];
  snprintf(path, sizeof path, "%s/cflag.log", dir);
  int log = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (log < 0) return;
  int len = snprintf(line, sizeof line, "%lu\n", cflag);
  ssize_t ignored = write(log, line, (size_t)len);
  (void)ignored;
  close(log);
}

int tcsetattr(int fd, int actions, const struct termios* t) {
  static int (*real_tcsetattr)(int, int, const struct termios*);
  if (!real_tcsetattr) real_tcsetattr = (int (*)(int, int, const struct termios*))dlsym(RTLD_NEXT, "tcsetattr");
  if (t) NoteCflag(fd, t->c_cflag);
  return real_tcsetattr(fd, actions, t);
}
