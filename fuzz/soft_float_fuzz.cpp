// MODEMCLK.COM's floating-point routines (dos/soft_float.h) against this
// host's SSE unit: each record of the input is an operation and two
// operands' bits, and the routines must give the hardware's bits exactly.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "tests/dos/soft_float_check.h"

namespace {

std::uint64_t Bits(fuzz::Input& in) {
  std::uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits = (bits << 8) | in.Byte();
  return bits;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  while (!in.empty()) {
    const auto op = static_cast<soft_float_check::Op>(in.Below(static_cast<std::uint32_t>(soft_float_check::Op::kCount)));
    const std::uint64_t a = Bits(in);
    const std::uint64_t b = Bits(in);
    const std::string wrong = soft_float_check::Disagreement(op, a, b);
    FUZZ_CHECK(wrong.empty(), "%s", wrong.c_str());
  }
  return 0;
}
