// Model of one 8259A interrupt controller as the PC BIOS leaves it: edge
// triggered, fully nested priority (line 0 highest), non-specific and
// specific end of interrupt. The machine cascades two of them (the slave on
// master line 2). It flags a handler that never sent its end of interrupt.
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

  // The INT output: a request that is unmasked and of higher priority than
  // any line in service.
  bool InterruptOutput() const;
  // Acknowledge: moves the highest request into service and gives its line.
  std::optional<std::uint8_t> Acknowledge();

  std::uint8_t mask() const;
  std::uint8_t in_service() const;
  std::uint8_t requests() const;
  std::uint8_t vector_base() const;

 private:
  // (private members: free to add)
};

}  // namespace vpc
