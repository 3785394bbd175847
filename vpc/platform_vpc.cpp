// The platform seam on the virtual PC: every service goes to the current
// machine.
#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"
#include "vpc/machine.h"

namespace platform {
namespace {
// Looks the machine up on every call instead of keeping a pointer, so a service follows whichever
// machine is current at that moment. The result is never null: without a machine the process
// aborts, since services such as PortIn have no way to report failure to their caller.
vpc::Machine& M() {
  vpc::Machine* m = vpc::Machine::Current();
  if (!m) {
    std::fprintf(stderr, "modemclk: platform call without a machine\n");
    std::abort();
  }
  return *m;
}
}  // namespace

std::uint8_t PortIn(std::uint16_t port) { return M().PortIn(port); }
void PortOut(std::uint16_t port, std::uint8_t value) { M().PortOut(port, value); }
// This and EnableInterrupts pass an outright state and keep no count here: after two disables, a
// single enable already asks for interrupts on.
void DisableInterrupts() { M().SetInterruptFlag(false); }
void EnableInterrupts() { M().SetInterruptFlag(true); }
FarAddress GetInterruptVector(std::uint8_t vector) { return M().GetVector(vector); }
void SetInterruptVector(std::uint8_t vector, FarAddress address) { M().SetVector(vector, address); }
// Gives a handler the FarAddress form that SetInterruptVector takes.
FarAddress AddressOfHandler(InterruptHandler handler) { return M().AddressOf(handler); }
// regs goes on by reference, so whatever the machine writes into it reaches the caller.
void CallInt14(Int14Registers& regs) { M().Int14(regs); }
std::uint32_t BiosTickCount() { return M().BiosTickCount(); }
DosDate GetDosDate() { return M().GetDosDate(); }
DosTime GetDosTime() { return M().GetDosTime(); }
bool SetDosDate(std::uint16_t year, std::uint8_t month, std::uint8_t day) {
  return M().SetDosDate(year, month, day);
}
bool SetDosTime(const DosTime& time, std::int32_t behindUtcS) { return M().SetDosTime(time, behindUtcS); }
bool FindFile(const char* dos_name) { return M().FindFile(dos_name); }
// The machine can set handle through the reference; the return value is a separate result, passed
// on unchanged.
std::uint16_t OpenFile(const char* dos_name, std::uint16_t& handle) { return M().OpenFile(dos_name, handle); }
std::uint16_t ReadFile(std::uint16_t handle, std::uint8_t* buffer, std::uint16_t count) {
  return M().ReadFile(handle, buffer, count);
}
void CloseFile(std::uint16_t handle) { M().CloseFile(handle); }
void ConsoleWrite(const std::uint8_t* bytes, std::size_t length) { M().ConsoleWrite(bytes, length); }
void ClearScreen() { M().ClearScreen(); }
bool IsStdinRedirected() { return M().IsStdinRedirected(); }
bool IsStdoutRedirected() { return M().IsStdoutRedirected(); }
void FlushKeyboard() { M().FlushKeyboard(); }
void WaitKey() { M().WaitKey(); }
void GetCommandTail(CommandTail& tail) { M().GetCommandTail(tail); }
void ProgramEnd(std::uint8_t status) { M().ProgramEnd(status); }
void SignalUserEvent() { M().SignalUserEvent(); }
void IdleHint(std::uint32_t ticks) { M().IdleHint(ticks); }

}  // namespace platform
