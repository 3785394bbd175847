// Model of one 8259A interrupt controller as the PC BIOS leaves it: edge
// triggered, fully nested priority (line 0 highest), non-specific and
// specific end of interrupt. The machine cascades two of them (the slave on
// master line 2) and can tell a handler that never sent its end of interrupt
// from in_service(); an end of interrupt with nothing in service is counted.
//
// Edge triggering: a rising input sets its request bit, an acknowledge
// clears it, and an input that falls before it is acknowledged withdraws
// the request. The INT output, once raised, stays up until the processor
// acknowledges: when the request that raised it has gone by then (withdrawn,
// or masked meanwhile), the acknowledge answers with line 7 and sets nothing
// in service (the spurious IRQ 7; on the slave, behind the master's cascade
// line, IRQ 15). A line must fall and rise again to request again.
//
// An initialisation sequence (ICW1 on the command port, then ICW2, ICW3 when
// cascaded and ICW4 when asked for on the data port) is accepted so that a
// program reprogramming the controller does not derail it; the vector base is
// taken from ICW2, the other words are kept but change nothing. All of it,
// and any priority or special-mask command, is recorded for the end-of-run
// check (programming()). Rotating
// priority, special mask and poll commands are not modelled: the rotating end
// of interrupt commands act as their plain forms, the others are ignored.
#pragma once

#include <cstdint>
#include <optional>

namespace vpc {

class Pic8259 {
 public:
  explicit Pic8259(std::uint8_t vector_base);

  void Reset(std::uint8_t mask);

  // CPU side: offset 0 = command port (0x20/0xA0), 1 = data port (mask).
  std::uint8_t Read(std::uint8_t offset);
  void Write(std::uint8_t offset, std::uint8_t value);

  // Device side: the level of input line 0-7. A rising edge requests.
  void SetInput(std::uint8_t line, bool level);

  // The INT output: raised by a request that is unmasked and of higher
  // priority than any line in service, held until the acknowledge.
  bool InterruptOutput() const { return int_output_; }
  // The input levels as last set, one bit per line.
  std::uint8_t levels() const { return levels_; }
  // Acknowledge: moves the highest request into service and gives its line;
  // gives line 7 with nothing put in service when the request has gone (a
  // spurious interrupt), nothing when INT is not up.
  std::optional<std::uint8_t> Acknowledge();
  // Acknowledges answered with the spurious line 7.
  std::uint64_t spurious() const { return spurious_; }

  std::uint8_t mask() const;
  std::uint8_t in_service() const;
  std::uint8_t requests() const;
  std::uint8_t vector_base() const;
  // Ends of interrupt that found nothing in service (a driver error).
  std::uint64_t stray_eois() const { return stray_eois_; }

  // How the controller is programmed beyond its mask, for the end-of-run
  // check: the initialisation words, how often an initialisation was begun,
  // and the priority and special-mask commands given. A program that writes
  // anything but an end of interrupt or a register selection to the command
  // port changes one of these.
  struct Programming {
    std::uint8_t icw1, vector_base, icw3, icw4;
    std::uint64_t initialisations;
    std::uint64_t priority_commands;  // rotate or set-priority OCW2s
    bool special_mask;                // OCW3 special mask mode
    bool operator==(const Programming&) const = default;
  };
  Programming programming() const {
    return Programming{icw1_, vector_base_, icw3_, icw4_, initialisations_, priority_commands_, special_mask_};
  }

 private:
  enum class Init { kNone, kIcw2, kIcw3, kIcw4 };
  // Lowest-numbered line in service, or 8 when none (every line may request).
  int HighestInService() const;
  // The highest request INT may present now, or 8 when none.
  int PresentableRequest() const;
  // Raises INT when a request may be presented (called after every change
  // of requests, mask or service).
  void UpdateOutput() {
    if (PresentableRequest() < 8) int_output_ = true;
  }
  void EndOfInterrupt(int line);
  void ExpectIcw4OrFinish();

  std::uint8_t irr_ = 0, isr_ = 0, imr_ = 0;
  std::uint8_t levels_ = 0;
  std::uint8_t vector_base_;
  std::uint8_t bios_vector_base_;  // restored by Reset
  bool read_isr_ = false;
  Init init_ = Init::kNone;
  std::uint8_t icw1_ = 0, icw3_ = 0, icw4_ = 0;
  bool int_output_ = false;
  std::uint64_t stray_eois_ = 0;
  std::uint64_t spurious_ = 0;
  std::uint64_t initialisations_ = 0;
  std::uint64_t priority_commands_ = 0;
  bool special_mask_ = false;
};

}  // namespace vpc
