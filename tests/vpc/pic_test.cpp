// Tests of the 8259A model: masks, fully nested priority, end of interrupt,
// register reads and the edge-triggered request latch.
#include <gtest/gtest.h>

#include <optional>

#include "platform/pc_ports.h"
#include "vpc/pic8259.h"

namespace {

constexpr std::uint8_t kCommand = 0;
constexpr std::uint8_t kData = 1;
constexpr std::uint8_t kReadIrr = 0x0A;
constexpr std::uint8_t kReadIsr = 0x0B;

std::uint8_t SpecificEoi(int line) { return static_cast<std::uint8_t>(0x60 | line); }

class PicTest : public ::testing::Test {
 protected:
  PicTest() { pic.Reset(0x00); }
  void Pulse(std::uint8_t line) {
    pic.SetInput(line, true);
    pic.SetInput(line, false);
  }
  void Raise(std::uint8_t line) { pic.SetInput(line, true); }

  vpc::Pic8259 pic{pic::kMasterVectorBase};
};

TEST_F(PicTest, MaskHoldsRequestBackUntilUnmasked) {
  pic.Write(kData, 0x10);
  EXPECT_EQ(pic.Read(kData), 0x10);
  Raise(4);
  EXPECT_EQ(pic.requests(), 0x10) << "a masked line still latches its request";
  EXPECT_FALSE(pic.InterruptOutput());
  EXPECT_EQ(pic.Acknowledge(), std::nullopt);
  pic.Write(kData, 0x00);
  EXPECT_TRUE(pic.InterruptOutput());
  EXPECT_EQ(pic.Acknowledge(), 4);
}

TEST_F(PicTest, FullyNestedPriorityAndEndOfInterrupt) {
  Raise(4);
  Raise(3);
  EXPECT_EQ(pic.Acknowledge(), 3) << "lower line number wins";
  EXPECT_FALSE(pic.InterruptOutput()) << "line 4 waits while 3 is in service";
  Raise(1);
  EXPECT_TRUE(pic.InterruptOutput()) << "a higher line nests";
  EXPECT_EQ(pic.Acknowledge(), 1);
  EXPECT_EQ(pic.in_service(), 0x0A);

  pic.Write(kCommand, pic::kEndOfInterrupt);  // non-specific: the highest, line 1
  EXPECT_EQ(pic.in_service(), 0x08);
  EXPECT_FALSE(pic.InterruptOutput());
  pic.Write(kCommand, SpecificEoi(3));
  EXPECT_EQ(pic.Acknowledge(), 4);
  EXPECT_EQ(pic.stray_eois(), 0u);
}

TEST_F(PicTest, SpecificEoiClearsOnlyItsLineAndStrayEoisAreCounted) {
  Raise(5);
  ASSERT_EQ(pic.Acknowledge(), 5);
  Raise(2);
  ASSERT_EQ(pic.Acknowledge(), 2);
  pic.Write(kCommand, SpecificEoi(5));  // out of order
  EXPECT_EQ(pic.in_service(), 0x04);
  pic.Write(kCommand, SpecificEoi(6));  // not in service
  pic.Write(kCommand, pic::kEndOfInterrupt);
  pic.Write(kCommand, pic::kEndOfInterrupt);  // nothing left
  EXPECT_EQ(pic.in_service(), 0x00);
  EXPECT_EQ(pic.stray_eois(), 2u);
}

TEST_F(PicTest, CommandPortReadsIrrOrIsrAsSelected) {
  Raise(6);
  Raise(0);
  ASSERT_EQ(pic.Acknowledge(), 0);
  EXPECT_EQ(pic.Read(kCommand), 0x40) << "IRR by default";
  pic.Write(kCommand, kReadIsr);
  EXPECT_EQ(pic.Read(kCommand), 0x01);
  EXPECT_EQ(pic.Read(kCommand), 0x01) << "the selection stays";
  pic.Write(kCommand, kReadIrr);
  EXPECT_EQ(pic.Read(kCommand), 0x40);
}

TEST_F(PicTest, EdgeTriggeredRequests) {
  Raise(4);
  ASSERT_EQ(pic.Acknowledge(), 4);
  pic.Write(kCommand, pic::kEndOfInterrupt);
  EXPECT_FALSE(pic.InterruptOutput()) << "a level held high requests only once";
  Raise(4);
  EXPECT_FALSE(pic.InterruptOutput()) << "no edge";
  pic.SetInput(4, false);
  Raise(4);
  EXPECT_EQ(pic.Acknowledge(), 4);
}

// INT stays up once raised; when the request that raised it has gone by the
// acknowledge, the controller answers with line 7 and puts nothing in
// service.
TEST_F(PicTest, ARequestGoneBeforeTheAcknowledgeGivesTheSpuriousLine7) {
  struct Case {
    const char* name;
    void (*gone)(vpc::Pic8259&);
  };
  const Case cases[] = {
      {"withdrawn", [](vpc::Pic8259& p) { p.SetInput(3, false); }},
      {"masked meanwhile", [](vpc::Pic8259& p) { p.Write(kData, 0x08); }},
  };
  for (const Case& c : cases) {
    pic.Reset(0x00);
    pic.SetInput(3, false);
    Raise(3);
    c.gone(pic);
    EXPECT_TRUE(pic.InterruptOutput()) << c.name << ": INT held until the acknowledge";
    EXPECT_EQ(pic.Acknowledge(), 7) << c.name;
    EXPECT_EQ(pic.in_service(), 0) << c.name;
    EXPECT_FALSE(pic.InterruptOutput()) << c.name;
    EXPECT_EQ(pic.Acknowledge(), std::nullopt) << c.name << ": once only";
  }
  EXPECT_EQ(pic.spurious(), 2u);
  // A real request on line 7 is put in service as usual.
  pic.Reset(0x00);
  Raise(7);
  EXPECT_EQ(pic.Acknowledge(), 7);
  EXPECT_EQ(pic.in_service(), 0x80);
  EXPECT_EQ(pic.spurious(), 2u);
}

TEST_F(PicTest, InitialisationSequenceReprogramsAndRecovers) {
  Raise(2);
  pic.Write(kData, 0x5A);
  // Cascade mode with ICW4: ICW2, ICW3 and ICW4 follow on the data port.
  pic.Write(kCommand, 0x11);
  EXPECT_EQ(pic.requests(), 0);
  EXPECT_EQ(pic.mask(), 0);
  pic.Write(kData, 0x20);
  pic.Write(kData, 0x04);
  pic.Write(kData, 0x01);
  EXPECT_EQ(pic.vector_base(), 0x20);
  pic.Write(kData, 0xFB);
  EXPECT_EQ(pic.mask(), 0xFB) << "data port is the mask again";

  // Single mode without ICW4: only ICW2.
  pic.Write(kCommand, 0x12);
  pic.Write(kData, 0x78);
  pic.Write(kData, 0x3C);
  EXPECT_EQ(pic.vector_base(), 0x78);
  EXPECT_EQ(pic.mask(), 0x3C);

  pic.Reset(0xB8);
  EXPECT_EQ(pic.vector_base(), pic::kMasterVectorBase);
  EXPECT_EQ(pic.mask(), 0xB8);
}

}  // namespace
