// 8259A interrupt controller model; see pic8259.h for what it models.
#include "vpc/pic8259.h"

namespace vpc {

namespace {

constexpr std::uint8_t Bit(int line) { return static_cast<std::uint8_t>(1u << line); }

// Command port words: bit 4 marks ICW1; otherwise bit 3 tells OCW3 from OCW2.
constexpr std::uint8_t kIcw1 = 0x10;
constexpr std::uint8_t kIcw1NeedsIcw4 = 0x01;
constexpr std::uint8_t kIcw1Single = 0x02;
constexpr std::uint8_t kOcw3 = 0x08;
constexpr std::uint8_t kOcw3ReadRegister = 0x02;  // with bit 0: 0 = IRR, 1 = ISR
constexpr std::uint8_t kOcw3SpecialMaskCommand = 0x40;  // with bit 5: 1 = set, 0 = reset
constexpr std::uint8_t kOcw3SpecialMaskOn = 0x20;
constexpr std::uint8_t kOcw2CommandMask = 0xE0;
constexpr std::uint8_t kOcw2SetPriority = 0xC0;
constexpr std::uint8_t kOcw2RotateInAutoEoiSet = 0x80;
constexpr std::uint8_t kOcw2RotateInAutoEoiClear = 0x00;
constexpr std::uint8_t kOcw2NonSpecificEoi = 0x20;
constexpr std::uint8_t kOcw2SpecificEoi = 0x60;
constexpr std::uint8_t kOcw2RotateNonSpecificEoi = 0xA0;
constexpr std::uint8_t kOcw2RotateSpecificEoi = 0xE0;
constexpr std::uint8_t kVectorBaseMask = 0xF8;  // 8086 mode: the low three bits are the line

}  // namespace

Pic8259::Pic8259(std::uint8_t vector_base) : vector_base_(vector_base), bios_vector_base_(vector_base) {
  Reset(0xFF);
}

void Pic8259::Reset(std::uint8_t mask) {
  // Input levels are wires outside the chip and stay as they are; a line
  // that is high now has to fall and rise again to request.
  irr_ = 0;
  isr_ = 0;
  imr_ = mask;
  vector_base_ = bios_vector_base_;
  read_isr_ = false;
  init_ = Init::kNone;
  int_output_ = false;
}

int Pic8259::HighestInService() const { return isr_ != 0 ? __builtin_ctz(isr_) : 8; }

std::uint8_t Pic8259::Read(std::uint8_t offset) {
  if ((offset & 1) == 0) return read_isr_ ? isr_ : irr_;
  return imr_;
}

void Pic8259::Write(std::uint8_t offset, std::uint8_t value) {
  if ((offset & 1) == 0) {
    if (value & kIcw1) {
      // Initialisation clears the mask and everything in service and starts
      // over with the request register selected for reading.
      icw1_ = value;
      ++initialisations_;
      irr_ = 0;
      isr_ = 0;
      imr_ = 0;
      read_isr_ = false;
      init_ = Init::kIcw2;
      int_output_ = false;
      return;
    }
    if (value & kOcw3) {
      if (value & kOcw3ReadRegister) read_isr_ = (value & 0x01) != 0;
      if (value & kOcw3SpecialMaskCommand) special_mask_ = (value & kOcw3SpecialMaskOn) != 0;
      return;
    }
    const std::uint8_t command = value & kOcw2CommandMask;
    if (command == kOcw2RotateNonSpecificEoi || command == kOcw2RotateSpecificEoi ||
        command == kOcw2SetPriority || command == kOcw2RotateInAutoEoiSet || command == kOcw2RotateInAutoEoiClear)
      ++priority_commands_;
    switch (value & kOcw2CommandMask) {
      case kOcw2NonSpecificEoi:
      case kOcw2RotateNonSpecificEoi:
        EndOfInterrupt(HighestInService());
        break;
      case kOcw2SpecificEoi:
      case kOcw2RotateSpecificEoi:
        EndOfInterrupt(value & 0x07);
        break;
      default:
        break;
    }
    UpdateOutput();
    return;
  }

  switch (init_) {
    case Init::kNone:
      imr_ = value;
      UpdateOutput();
      break;
    case Init::kIcw2:
      vector_base_ = value & kVectorBaseMask;
      if (icw1_ & kIcw1Single) {
        ExpectIcw4OrFinish();
      } else {
        init_ = Init::kIcw3;
      }
      break;
    case Init::kIcw3:
      icw3_ = value;
      ExpectIcw4OrFinish();
      break;
    case Init::kIcw4:
      icw4_ = value;
      init_ = Init::kNone;
      break;
  }
}

void Pic8259::ExpectIcw4OrFinish() { init_ = (icw1_ & kIcw1NeedsIcw4) ? Init::kIcw4 : Init::kNone; }

void Pic8259::EndOfInterrupt(int line) {
  if (line > 7 || !(isr_ & Bit(line))) {
    ++stray_eois_;
    return;
  }
  isr_ &= static_cast<std::uint8_t>(~Bit(line));
}

void Pic8259::SetInput(std::uint8_t line, bool level) {
  if (line > 7) return;
  const std::uint8_t bit = Bit(line);
  const bool was = (levels_ & bit) != 0;
  // A level that stays as it was changes nothing (a request is only ever
  // held while its line is high), and INT was brought up to date when the
  // requests, mask or service last changed.
  if (level == was) return;
  if (level && !was) irr_ |= bit;
  if (!level) irr_ &= static_cast<std::uint8_t>(~bit);
  levels_ = level ? (levels_ | bit) : (levels_ & static_cast<std::uint8_t>(~bit));
  UpdateOutput();
}

int Pic8259::PresentableRequest() const {
  // Unmasked requests above (numbered below) the highest line in service.
  const unsigned presentable = irr_ & ~imr_ & ((1u << HighestInService()) - 1);
  return presentable != 0 ? __builtin_ctz(presentable) : 8;
}

std::optional<std::uint8_t> Pic8259::Acknowledge() {
  if (!int_output_) return std::nullopt;
  int_output_ = false;
  const int line = PresentableRequest();
  if (line == 8) {
    ++spurious_;
    UpdateOutput();
    return 7;
  }
  irr_ &= static_cast<std::uint8_t>(~Bit(line));
  isr_ |= Bit(line);
  UpdateOutput();
  return static_cast<std::uint8_t>(line);
}

std::uint8_t Pic8259::mask() const { return imr_; }
std::uint8_t Pic8259::in_service() const { return isr_; }
std::uint8_t Pic8259::requests() const { return irr_; }
std::uint8_t Pic8259::vector_base() const { return vector_base_; }

}  // namespace vpc
