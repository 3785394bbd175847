// The processor check at the start of MODEMCLK.COM, as built, run by a
// small interpreter of the 8086 instructions it may use on models of how
// each processor keeps FLAGS bits 12-15. DOSBox only offers a 386 or later;
// here the 8086 and the 80286 take their path too.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> BuiltImage() {
  std::vector<std::uint8_t> bytes;
  if (std::FILE* f = std::fopen(MODEMCLK_IMAGE_PATH, "rb")) {
    for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<std::uint8_t>(c));
    std::fclose(f);
  }
  return bytes;
}

// What POPF leaves in FLAGS, given what was there and what is popped.
using FlagsModel = std::uint16_t (*)(std::uint16_t now, std::uint16_t popped);

struct Processor {
  const char* name;
  std::uint16_t flags_at_start;
  FlagsModel popf;
  bool runs_the_program;
};

const Processor kProcessors[] = {
    {"8086/8088/80186", 0xF202, [](std::uint16_t, std::uint16_t v) -> std::uint16_t { return v | 0xF000; }, false},
    {"80286, real mode", 0x0202, [](std::uint16_t, std::uint16_t v) -> std::uint16_t { return v & 0x0FFF; }, false},
    {"386, real mode", 0x0202, [](std::uint16_t, std::uint16_t v) -> std::uint16_t { return v & 0x7FFF; }, true},
    // Under a V86 monitor POPF leaves IOPL as the monitor keeps it.
    {"386, V86 at IOPL 0", 0x0202,
     [](std::uint16_t now, std::uint16_t v) -> std::uint16_t { return (v & 0x4FFF) | (now & 0x3000); }, true},
    {"386, V86 at IOPL 3", 0x3202,
     [](std::uint16_t now, std::uint16_t v) -> std::uint16_t { return (v & 0x4FFF) | (now & 0x3000); }, true},
};

struct Outcome {
  std::string printed;
  int exit_status = -1;    // -1: went on into the program
  std::uint16_t sp = 0;    // when it went on
  std::uint16_t flags = 0;
  std::uint8_t next_opcode = 0;
  std::string fault;
};

// Runs from 100h until the program ends through DOS or reaches the first
// instruction that is not among those the check is made of.
Outcome RunCheck(const std::vector<std::uint8_t>& image, const Processor& cpu) {
  Outcome out;
  std::uint16_t ax = 0, cx = 0x00FF, dx = 0, sp = 0xFFFE, ip = 0x100;
  std::uint16_t flags = cpu.flags_at_start;
  const std::uint16_t sp_at_start = sp;
  std::map<std::uint16_t, std::uint16_t> stack;
  auto byte = [&](std::uint16_t address) -> std::uint8_t {
    return address >= 0x100 && address - 0x100u < image.size() ? image[address - 0x100u] : 0xF4;
  };
  auto fetch = [&]() { return byte(ip++); };
  auto fetch16 = [&]() {
    const std::uint16_t low = fetch();
    return static_cast<std::uint16_t>(low | fetch() << 8);
  };
  auto push = [&](std::uint16_t v) { stack[sp -= 2] = v; };
  auto pop = [&]() {
    const std::uint16_t v = stack[sp];
    sp += 2;
    return v;
  };
  auto zero_flag = [&](std::uint16_t result) {
    flags = static_cast<std::uint16_t>(result == 0 ? flags | 0x40 : flags & ~0x40);
  };
  for (int step = 0; step < 200; ++step) {
    const std::uint16_t at = ip;
    const std::uint8_t op = fetch();
    switch (op) {
      case 0x9C: push(flags); break;                                 // pushf
      case 0x9D: flags = cpu.popf(flags, pop()); break;             // popf
      case 0x50: push(ax); break;                                    // push ax
      case 0x58: ax = pop(); break;                                  // pop ax
      case 0x59: cx = pop(); break;                                  // pop cx
      case 0x89:                                                     // mov cx, ax
        if (fetch() != 0xC8) return out.fault = "mov other than ax <- cx", out;
        ax = cx;
        break;
      case 0x25: ax &= fetch16(); zero_flag(ax); break;              // and ax, imm
      case 0x0D: ax |= fetch16(); zero_flag(ax); break;              // or ax, imm
      case 0x3D: zero_flag(static_cast<std::uint16_t>(ax - fetch16())); break;  // cmp ax, imm
      case 0xA9: zero_flag(ax & fetch16()); break;                   // test ax, imm
      case 0x74:                                                     // je
      case 0x75: {                                                   // jne
        const auto distance = static_cast<std::int8_t>(fetch());
        if (((flags & 0x40) != 0) == (op == 0x74)) ip = static_cast<std::uint16_t>(ip + distance);
        break;
      }
      case 0xB4: ax = static_cast<std::uint16_t>((ax & 0x00FF) | fetch() << 8); break;  // mov ah, imm
      case 0xB8: ax = fetch16(); break;                              // mov ax, imm
      case 0xBA: dx = fetch16(); break;                              // mov dx, imm
      case 0xCD:                                                     // int
        if (fetch() != 0x21) return out.fault = "an interrupt other than DOS's", out;
        if ((ax >> 8) == 0x09) {
          for (std::uint16_t a = dx; byte(a) != '$' && out.printed.size() < 200; ++a) out.printed.push_back(static_cast<char>(byte(a)));
        } else if ((ax >> 8) == 0x4C) {
          out.exit_status = ax & 0xFF;
          return out;
        } else {
          return out.fault = "a DOS call other than write and end", out;
        }
        break;
      default:
        // Past the check, into the 386 start-up.
        out.sp = sp;
        out.flags = flags;
        out.next_opcode = op;
        if (sp != sp_at_start) out.fault = "went on with words left on the stack";
        (void)at;
        return out;
    }
  }
  out.fault = "no end after 200 instructions";
  return out;
}

TEST(DosCpuCheck, OlderProcessorsAreToldSoAndARunningOneGoesOnUnchanged) {
  const std::vector<std::uint8_t> image = BuiltImage();
  ASSERT_GT(image.size(), 100u) << "MODEMCLK.COM's image is not built: " << MODEMCLK_IMAGE_PATH;
  for (const Processor& cpu : kProcessors) {
    SCOPED_TRACE(cpu.name);
    const Outcome out = RunCheck(image, cpu);
    EXPECT_EQ(out.fault, "");
    if (cpu.runs_the_program) {
      EXPECT_EQ(out.exit_status, -1);
      EXPECT_EQ(out.printed, "");
      EXPECT_EQ(out.flags, cpu.flags_at_start) << "FLAGS are put back as they were";
      EXPECT_EQ(out.next_opcode, 0xFA) << "the start-up proper begins by turning interrupts off";
    } else {
      EXPECT_EQ(out.printed, "MODEMCLK needs a 386 or later.\r\n");
      EXPECT_EQ(out.exit_status, 255);
    }
  }
}

}  // namespace
