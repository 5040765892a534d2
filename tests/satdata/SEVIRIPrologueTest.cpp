/*
 * Builds prologues as big-endian bytes and checks that the loaded buffer returns the same values
 * in host order. The buffer has one spare byte in front, so each file byte sits one place later in
 * it, and the helpers here take buffer offsets. The tests load from memory, from an opened segment
 * and from a path with a start offset, and also cover copying, closing and files that are too
 * short.
 */
#include "satdata/xrit/SEVIRIPrologue.h"

#include <gtest/gtest.h>

#include <cstring>

#include "satdata/xrit/MSGXRITFile.h"
#include "tests/platform/TempFolder.h"
#include "tests/satdata/XRITFixtures.h"

namespace {

using namespace xritfixture;

// Prologue bytes as the file carries them: big-endian at the offsets of the
// level 1.5 layout (file offset = buffer offset - 1).
void PutBe(Bytes& prologue, std::size_t bufferOffset, std::uint64_t value, int width) {
  // The highest byte goes first: for 0x01020304 with width 4 the shifts are 24, 16, 8 and 0, which
  // writes 01 02 03 04.
  for (int i = 0; i < width; ++i)
    prologue[bufferOffset - 1 + i] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
}

// Copies the bit pattern rather than converting the number, so exact equality can be expected when
// it is read back.
void PutDouble(Bytes& prologue, std::size_t bufferOffset, double value) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, 8);
  PutBe(prologue, bufferOffset, bits, 8);
}

TEST(SEVIRIPrologue, FieldsAreTurnedToHostOrder) {
  Bytes prologue(CSEVIRIPrologue::kFileBytes, 0);
  prologue[0] = 0x01;
  prologue[1] = 0x02;                                   // 16-bit at buffer offset 1
  PutBe(prologue, 3, 0x01020304, 4);
  // Orbit records are 396 bytes long from offset 48, so index 99 starts at 39252. Testing the last
  // one shows that the conversion runs through the whole table.
  PutBe(prologue, 48 + 99 * 396 + 6, 4321, 2);          // last orbit record's end day
  // 395 - 7 = 388 is where the record's final eight bytes begin.
  PutDouble(prologue, 48 + 99 * 396 + 395 - 7, -2.5);   // its last coefficient
  PutDouble(prologue, 39668 + 5 * 204 + 12, 1e-3);      // an attitude coefficient
  // 0x3F800000 is the bit pattern of 1.0 as a 32-bit float.
  PutBe(prologue, 386894, 0x3F800000, 4);               // sub-satellite longitude (a real in the file)
  PutBe(prologue, 386932 + 11 * 4, 11136, 4);           // last planned coverage value
  PutDouble(prologue, CSEVIRIPrologue::kCalibrationOffset + 16 * 8, 0.2);
  PutDouble(prologue, CSEVIRIPrologue::kCalibrationOffset + 16 * 8 + 8, -10.2);
  PutDouble(prologue, CSEVIRIPrologue::kCalibrationOffset + 575 * 8, 7.0);
  // Two different neighbouring bytes, so a swap of the pair would show.
  prologue[407457 - 1] = 0xAB;                          // the last block stays as it was
  prologue[407457] = 0xCD;

  CSEVIRIPrologue p;
  ASSERT_TRUE(p.OpenFromBytes(prologue.data(), prologue.size()));
  EXPECT_TRUE(p.IsComplete());
  EXPECT_EQ(p.GetLength(), 444896);
  EXPECT_EQ(p.GetBuffer()[0], 0);
  EXPECT_EQ(p.Int16At(1), 258);
  EXPECT_EQ(p.Int32At(3), 0x01020304);
  EXPECT_EQ(p.Int16At(48 + 99 * 396 + 6), 4321);
  EXPECT_EQ(p.DoubleAt(48 + 99 * 396 + 388), -2.5);
  EXPECT_EQ(p.DoubleAt(39668 + 5 * 204 + 12), 1e-3);
  float longitude = 0;
  std::memcpy(&longitude, p.GetBuffer() + 386894, 4);
  EXPECT_EQ(longitude, 1.0f);
  EXPECT_EQ(p.Int32At(386932 + 44), 11136);
  EXPECT_EQ(p.DoubleAt(CSEVIRIPrologue::kCalibrationOffset + 128), 0.2);
  EXPECT_EQ(p.DoubleAt(CSEVIRIPrologue::kCalibrationOffset + 136), -10.2);
  EXPECT_EQ(p.DoubleAt(CSEVIRIPrologue::kCalibrationOffset + 575 * 8), 7.0);
  EXPECT_EQ(p.GetBuffer()[407457], 0xAB);
  EXPECT_EQ(p.GetBuffer()[407458], 0xCD);
  EXPECT_EQ(p.DoubleAt(CSEVIRIPrologue::kBufferSize - 4), 0.0);  // outside the buffer

  CSEVIRIPrologue copy;
  copy.Copy(p);
  // Closing the source first proves that the copy holds its own bytes.
  p.Close();
  EXPECT_EQ(p.GetLength(), 0);
  EXPECT_EQ(p.GetBuffer(), nullptr);
  EXPECT_EQ(copy.DoubleAt(CSEVIRIPrologue::kCalibrationOffset + 128), 0.2);
}

TEST(SEVIRIPrologue, OpensFromTheDataFieldOfTheProloguePath) {
  TempFolder folder;
  Bytes prologue(CSEVIRIPrologue::kFileBytes, 0);
  prologue[0] = 0x12;
  prologue[1] = 0x34;
  const Bytes file = File(128, {Text(4, MsgName('H', "MSG2", "MSG2", "", "PRO", "200801011200"))}, prologue);
  ASSERT_TRUE(WriteFile(folder / "pro", file));
  CMSGXRITFile segment;
  ASSERT_TRUE(segment.Open(folder / "pro", false));
  CSEVIRIPrologue p;
  ASSERT_TRUE(p.OpenFromFile(segment));
  EXPECT_TRUE(p.IsComplete());
  // The value is found at offset 1 only if the segment's headers were skipped and loading began at
  // its data field.
  EXPECT_EQ(p.Int16At(1), 0x1234);
}

TEST(SEVIRIPrologue, ShortAndMissingFiles) {
  TempFolder folder;
  ASSERT_TRUE(WriteFile(folder / "short", Bytes{0x01, 0x02, 0x03}));
  CSEVIRIPrologue p;
  EXPECT_FALSE(p.Open("", 0));
  EXPECT_EQ(p.GetBuffer(), nullptr);
  EXPECT_FALSE(p.Open(folder / "missing", 0));
  EXPECT_EQ(p.GetLength(), 0);

  // A short file still opens, so success alone does not mean a full prologue; IsComplete tells the
  // two apart.
  ASSERT_TRUE(p.Open(folder / "short", 0));
  EXPECT_EQ(p.GetBytesRead(), 3u);
  EXPECT_FALSE(p.IsComplete());
  EXPECT_EQ(p.Int16At(1), 258);

  // Past the end of the file: a zero-filled buffer, nothing read.
  ASSERT_TRUE(p.Open(folder / "short", 1000));
  EXPECT_EQ(p.GetLength(), 444896);
  EXPECT_EQ(p.GetBytesRead(), 0u);
  EXPECT_FALSE(p.IsComplete());
  // The same object held 258 here after the previous open, so zero shows that old contents do not
  // survive.
  EXPECT_EQ(p.Int16At(1), 0);
}

}  // namespace
