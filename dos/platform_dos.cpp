// The platform seam on real DOS and PC hardware: port I/O and the interrupt
// flag straight from the processor, DOS services through INT 21h, the BIOS
// tick count from the BIOS data area, keys and screen through the BIOS.
//
// Compiled as 16-bit code in the tiny model of a .COM program: CS, DS, ES
// and SS all hold the program's segment, and every pointer is an offset in
// it. Inline assembly that loads another segment register puts it back.
#include <cstddef>
#include <cstdint>

#include "dos/dos.h"
#include "platform/platform.h"

namespace {

// The BIOS data area: timer ticks since midnight (a double word at
// 0040:006Ch).
constexpr std::uint16_t kBiosDataSegment = 0x0040;
constexpr std::uint16_t kTickCountOffset = 0x006C;

constexpr std::uint16_t kStdin = 0;
constexpr std::uint16_t kStdout = 1;

// A directory search writes its result to the disk transfer area, which
// starts out over the command tail in the program segment prefix; the
// program gives it a place of its own.
std::uint8_t diskTransferArea[43];

// The command tail, copied from the prefix before anything can overwrite it.
platform::CommandTail commandTail;

platform::InterruptHandler installedHandler = nullptr;

// IOCTL function 4400h: the device information word of a handle, or 0 when
// DOS refuses the call (a closed handle).
std::uint16_t DeviceInfo(std::uint16_t handle) {
  std::uint16_t ax = 0x4400;
  std::uint16_t dx = 0;
  std::uint8_t failed = 0;
  asm volatile("int $0x21\n\tsetc %2" : "+a"(ax), "=d"(dx), "=q"(failed) : "b"(handle) : "cc");
  return failed ? 0 : dx;
}

// True when `handle` is the console device in the given direction: a
// character device (bit 7) that is standard input (bit 0) or standard
// output (bit 1) of the console.
bool IsConsole(std::uint16_t handle, std::uint16_t consoleBit) {
  const std::uint16_t info = DeviceInfo(handle);
  return (info & 0x80) != 0 && (info & consoleBit) != 0;
}

// True when DOS's time of day is within two seconds of `wanted`, midnight
// counted across.
bool TimeNear(const platform::DosTime& wanted) {
  constexpr std::uint32_t kDay = platform::kHundredthsPerDay;
  constexpr std::uint32_t kSlack = 200;
  const std::uint32_t want = platform::HundredthsSinceMidnight(wanted);
  const std::uint32_t now = platform::HundredthsSinceMidnight(platform::GetDosTime());
  const std::uint32_t ahead = now >= want ? now - want : now + kDay - want;
  return ahead <= kSlack || kDay - ahead <= kSlack;
}

}  // namespace

extern "C" {
// The interrupt entry in start.S calls the handler stored here.
[[gnu::externally_visible]] platform::InterruptHandler dos_interrupt_handler = nullptr;
void dos_interrupt_entry();
}

namespace dos {

void SaveCommandTail() {
  // The prefix lies at offset 0 of the program's own segment; the tail is
  // its length byte at 80h and the text after it.
  const volatile std::uint8_t* prefix;
  // Through the assembler, so the compiler sees no object at a fixed address.
  asm("movl $0x80, %0" : "=r"(prefix));
  std::uint8_t length = prefix[0];
  if (length > 126) length = 126;
  commandTail.length = length;
  for (std::uint16_t i = 0; i < sizeof commandTail.bytes; ++i) commandTail.bytes[i] = prefix[1 + i];
}

}  // namespace dos

namespace platform {

std::uint8_t PortIn(std::uint16_t port) {
  std::uint8_t value;
  asm volatile("inb %1, %0" : "=a"(value) : "Nd"(port) : "memory");
  return value;
}

void PortOut(std::uint16_t port, std::uint8_t value) {
  asm volatile("outb %0, %1" : : "a"(value), "Nd"(port) : "memory");
}

void DisableInterrupts() { asm volatile("cli" : : : "memory"); }
void EnableInterrupts() { asm volatile("sti" : : : "memory"); }

FarAddress GetInterruptVector(std::uint8_t vector) {
  std::uint16_t segment;
  std::uint16_t offset;
  asm volatile("pushw %%es\n\tint $0x21\n\tmov %%es, %0\n\tpopw %%es"
               : "=r"(segment), "=b"(offset)
               : "a"(static_cast<std::uint16_t>(0x3500 | vector))
               : "cc");
  return FarAddress{segment, offset};
}

void SetInterruptVector(std::uint8_t vector, FarAddress address) {
  asm volatile("pushw %%ds\n\tmov %1, %%ds\n\tint $0x21\n\tpopw %%ds"
               :
               : "a"(static_cast<std::uint16_t>(0x2500 | vector)), "b"(address.segment), "d"(address.offset)
               : "cc", "memory");
}

FarAddress AddressOfHandler(InterruptHandler handler) {
  // One entry serves the one handler the program hooks.
  CORE_ASSERT(installedHandler == nullptr || installedHandler == handler);
  installedHandler = handler;
  dos_interrupt_handler = handler;
  std::uint16_t segment;
  asm("mov %%cs, %0" : "=r"(segment));
  return FarAddress{segment, static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(&dos_interrupt_entry))};
}

void CallInt14(Int14Registers& regs) {
  asm volatile("int $0x14" : "+a"(regs.ax) : "b"(regs.bx), "d"(regs.dx) : "cc", "memory");
}

std::uint32_t BiosTickCount() {
  // Read straight from the BIOS data area, both words under one closed
  // interrupt flag so that a tick cannot fall between them. INT 1Ah
  // function 00h would give the same count but also clear the midnight
  // flag, on which DOS advances its date.
  std::uint32_t ticks;
  asm volatile(
      "pushfl\n\t"
      "cli\n\t"
      "pushw %%fs\n\t"
      "mov %w1, %%fs\n\t"
      "movl %%fs:(%2), %0\n\t"
      "popw %%fs\n\t"
      "popfl"
      : "=r"(ticks)
      : "r"(kBiosDataSegment), "r"(static_cast<std::uint32_t>(kTickCountOffset))
      : "memory");
  return ticks;
}

DosDate GetDosDate() {
  std::uint16_t ax = 0x2A00;
  std::uint16_t cx;
  std::uint16_t dx;
  asm volatile("int $0x21" : "+a"(ax), "=c"(cx), "=d"(dx) : : "cc");
  DosDate date;
  date.year = cx;
  date.month = static_cast<std::uint8_t>(dx >> 8);
  date.day = static_cast<std::uint8_t>(dx & 0xFF);
  date.weekday = static_cast<std::uint8_t>(ax & 0xFF);
  return date;
}

DosTime GetDosTime() {
  std::uint16_t ax = 0x2C00;
  std::uint16_t cx;
  std::uint16_t dx;
  asm volatile("int $0x21" : "+a"(ax), "=c"(cx), "=d"(dx) : : "cc");
  DosTime time;
  time.hour = static_cast<std::uint8_t>(cx >> 8);
  time.minute = static_cast<std::uint8_t>(cx & 0xFF);
  time.second = static_cast<std::uint8_t>(dx >> 8);
  time.hundredths = static_cast<std::uint8_t>(dx & 0xFF);
  return time;
}

bool SetDosDate(std::uint16_t year, std::uint8_t month, std::uint8_t day) {
  std::uint16_t ax = 0x2B00;
  const std::uint16_t dx = static_cast<std::uint16_t>((month << 8) | day);
  asm volatile("int $0x21" : "+a"(ax) : "c"(year), "d"(dx) : "cc");
  return (ax & 0xFF) == 0;
}

bool SetDosTime(const DosTime& time, std::int32_t /*behindUtcS: DOS keeps local time alone*/) {
  std::uint16_t ax = 0x2D00;
  const std::uint16_t cx = static_cast<std::uint16_t>((time.hour << 8) | time.minute);
  const std::uint16_t dx = static_cast<std::uint16_t>((time.second << 8) | time.hundredths);
  asm volatile("int $0x21" : "+a"(ax) : "c"(cx), "d"(dx) : "cc");
  if ((ax & 0xFF) != 0) return false;
  if (TimeNear(time)) return true;
  // Some DOS emulations accept the call and leave the clock alone. The DOS
  // time of day runs from the BIOS tick count, so set that instead, through
  // INT 1Ah function 01h, and look again.
  constexpr double kTicksPerHundredth = static_cast<double>(platform::kTicksPerDay) / platform::kHundredthsPerDay;
  const auto ticks = static_cast<std::uint32_t>(platform::HundredthsSinceMidnight(time) * kTicksPerHundredth);
  const std::uint16_t high = static_cast<std::uint16_t>(ticks >> 16);
  const std::uint16_t low = static_cast<std::uint16_t>(ticks & 0xFFFF);
  asm volatile("int $0x1A" : : "a"(0x0100), "c"(high), "d"(low) : "cc", "memory");
  return TimeNear(time);
}

bool FindFile(const char* dos_name) {
  // The result goes to our own transfer area, not over the command tail.
  asm volatile("int $0x21" : : "a"(0x1A00), "d"(diskTransferArea) : "cc", "memory");
  std::uint16_t ax = 0x4E00;
  std::uint8_t failed;
  asm volatile("int $0x21\n\tsetc %1"
               : "+a"(ax), "=q"(failed)
               : "c"(0), "d"(dos_name)
               : "cc", "memory");
  return failed == 0;
}

std::uint16_t OpenFile(const char* dos_name, std::uint16_t& handle) {
  std::uint16_t ax = 0x3D00;  // read only
  std::uint8_t failed;
  asm volatile("int $0x21\n\tsetc %1" : "+a"(ax), "=q"(failed) : "d"(dos_name) : "cc", "memory");
  if (failed) return ax;
  handle = ax;
  return dos_error::kNone;
}

std::uint16_t ReadFile(std::uint16_t handle, std::uint8_t* buffer, std::uint16_t count) {
  std::uint16_t ax = 0x3F00;
  std::uint8_t failed;
  asm volatile("int $0x21\n\tsetc %1"
               : "+a"(ax), "=q"(failed)
               : "b"(handle), "c"(count), "d"(buffer)
               : "cc", "memory");
  return failed ? 0 : ax;
}

void CloseFile(std::uint16_t handle) {
  asm volatile("int $0x21" : : "a"(0x3E00), "b"(handle) : "cc", "memory");
}

void ConsoleWrite(const std::uint8_t* bytes, std::size_t length) {
  while (length > 0) {
    const std::uint16_t chunk = length > 0x4000 ? 0x4000 : static_cast<std::uint16_t>(length);
    std::uint16_t ax = 0x4000;
    std::uint8_t failed;
    asm volatile("int $0x21\n\tsetc %1"
                 : "+a"(ax), "=q"(failed)
                 : "b"(kStdout), "c"(chunk), "d"(bytes)
                 : "cc", "memory");
    // A full disk or a closed handle: nothing more can be shown.
    if (failed || ax == 0) return;
    bytes += ax;
    length -= ax;
  }
}

void ClearScreen() {
  if (IsStdoutRedirected()) return;
  // Setting the present video mode again clears the screen and homes the
  // cursor.
  std::uint16_t ax = 0x0F00;
  asm volatile("int $0x10" : "+a"(ax) : : "bx", "cc");
  ax = static_cast<std::uint16_t>(ax & 0x7F);
  asm volatile("int $0x10" : "+a"(ax) : : "bx", "cx", "dx", "si", "di", "cc", "memory");
}

bool IsStdinRedirected() { return !IsConsole(kStdin, 0x01); }
bool IsStdoutRedirected() { return !IsConsole(kStdout, 0x02); }

void FlushKeyboard() {
  for (;;) {
    std::uint8_t empty;
    asm volatile("movb $0x01, %%ah\n\tint $0x16\n\tsetz %0" : "=q"(empty) : : "ax", "cc");
    if (empty) return;
    asm volatile("xorb %%ah, %%ah\n\tint $0x16" : : : "ax", "cc");
  }
}

void WaitKey() { asm volatile("xorb %%ah, %%ah\n\tint $0x16" : : : "ax", "cc"); }

void GetCommandTail(CommandTail& tail) { tail = commandTail; }

void ProgramEnd(std::uint8_t status) {
  asm volatile("int $0x21" : : "a"(static_cast<std::uint16_t>(0x4C00 | status)) : "memory");
  __builtin_unreachable();
}

void SignalUserEvent() {
  // This program never arms the user event, so there is nothing to mark.
}

void IdleHint(std::uint32_t) {
  // INT 2Fh AX=1680h gives the rest of the time slice back to a multitasker
  // (Windows, OS/2, DESQview, emulators that watch for it). Plain DOS has no
  // handler for the function and returns at once, AL unchanged. How long
  // the wait may sleep is not said: DOS has no way to say it.
  std::uint16_t ax = 0x1680;
  asm volatile("int $0x2f" : "+a"(ax) : : "cc", "memory");
}

}  // namespace platform
