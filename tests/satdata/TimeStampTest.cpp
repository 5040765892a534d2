/*
 * Checks fixed-size time stamps held as raw bytes: setting and clearing them, copying, the archive
 * record, and the day of year packed into an HRPT time code. A stamp has a size and a validity
 * flag, and the tests follow both through each operation. A small fake list control at the end
 * records the column deletions asked of it.
 */
#include "satdata/TimeStamp.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The day is nine bits, starting at bit 1 of the little-endian pair: 0x2D, 0x01 is 0x012D = 301,
// and 301 >> 1 = 150. All ones are cut to 511. A freed code gives 0.
TEST(TimeStamp, HRPTDayOfYear) {
  struct Case {
    std::uint8_t low, high;
    int day;
  };
  for (const Case& c : {Case{0x2D, 0x01, 150}, Case{0x00, 0x00, 0}, Case{0xFF, 0xFF, 511}, Case{0x02, 0x00, 1},
                        Case{0xDA, 0x02, 365}}) {
    CHRPTTimeCode code;
    const std::uint8_t bytes[8] = {c.low, c.high};
    ASSERT_TRUE(code.SetBytes(bytes, 8));
    EXPECT_EQ(code.GetDayOfYear(), c.day);
  }
  CHRPTTimeCode freed;
  freed.Free();
  EXPECT_EQ(freed.GetDayOfYear(), 0);
}

TEST(TimeStamp, SetBytesNeedsTheWholeSize) {
  CTimeStamp stamp(4);
  const std::uint8_t bytes[4] = {1, 2, 3, 4};
  EXPECT_FALSE(stamp.SetBytes(bytes, 3));
  EXPECT_FALSE(stamp.IsValid());
  EXPECT_FALSE(stamp.SetBytes(nullptr, 4));
  // Surplus input is accepted and the first four bytes are taken; too few bytes or a null pointer
  // are refused.
  EXPECT_TRUE(stamp.SetBytes(bytes, 6));
  EXPECT_TRUE(stamp.IsValid());
  EXPECT_EQ(stamp.GetBytes()[3], 4);
  stamp.Clear();
  EXPECT_FALSE(stamp.IsValid());
  EXPECT_EQ(stamp.GetBytes()[3], 0);
  // A default stamp has no size, so it cannot take bytes.
  CTimeStamp empty;
  EXPECT_FALSE(empty.SetBytes(bytes, 4));
}

TEST(TimeStamp, ArchiveRecordAndSizeMismatch) {
  CHRPTTimeCode code;
  const std::uint8_t bytes[8] = {9, 8, 7, 6, 5, 4, 3, 2};
  ASSERT_TRUE(code.SetBytes(bytes, 8));
  CArchive out;
  code.Serialize(out);
  // Three little-endian 32-bit values come before the bytes, the third being the length, 8.
  const std::vector<std::uint8_t> expected = {1, 0, 0, 0, 1, 0, 0, 0, 8, 0, 0, 0, 9, 8, 7, 6, 5, 4, 3, 2};
  EXPECT_EQ(out.Buffer(), expected);

  CHRPTTimeCode same;
  CArchive in(out.Buffer());
  same.Serialize(in);
  EXPECT_TRUE(same.IsValid());
  EXPECT_EQ(same.GetBytes()[7], 2);

  // Eight stored bytes read into a ten-byte stamp are skipped; the stamp
  // keeps its own and the archive stays in step.
  CTimeStamp wider(10);
  const std::uint8_t own[10] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  ASSERT_TRUE(wider.SetBytes(own, 10));
  std::vector<std::uint8_t> twice = out.Buffer();
  // One byte past the 20-byte record shows that the reader stops exactly at its end.
  twice.push_back(0x77);
  CArchive skip(twice);
  wider.Serialize(skip);
  EXPECT_EQ(wider.GetBytes()[0], 1);
  EXPECT_EQ(skip.Remaining(), 1u);

  // The record claims 65535 bytes but has two, so reading must throw.
  std::vector<std::uint8_t> lying = {1, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0, 0, 1, 2};
  CArchive damaged(lying);
  EXPECT_THROW(wider.Serialize(damaged), CArchiveException);
}

TEST(TimeStamp, CopyFromAnInvalidStampTakesOnlyItsSize) {
  CTimeStamp source(6);
  CTimeStamp target(2);
  const std::uint8_t bytes[2] = {5, 5};
  ASSERT_TRUE(target.SetBytes(bytes, 2));
  // The target's old size and bytes are given up, even though the source has nothing valid to
  // offer.
  target.CopyFrom(source);
  EXPECT_EQ(target.GetSize(), 6);
  EXPECT_FALSE(target.IsValid());
  EXPECT_EQ(target.GetBytes()[0], 0);
  const std::uint8_t six[6] = {1, 2, 3, 4, 5, 6};
  ASSERT_TRUE(source.SetBytes(six, 6));
  CTimeStamp copy = source;
  EXPECT_TRUE(copy.IsValid());
  EXPECT_EQ(copy.GetBytes()[5], 6);
}

struct FakeList : IListColumns {
  int columns = 4;
  std::vector<int> deleted;
  int GetColumnCount() const override { return columns; }
  bool DeleteColumn(int index) override {
    deleted.push_back(index);
    --columns;
    return true;
  }
};

// Columns move down after a deletion, so index 0 is right each time; a rising index would skip
// columns. A null list is tolerated.
TEST(TimeStamp, DeleteAllListColumnsDeletesColumnZeroForEachColumn) {
  FakeList list;
  DeleteAllListColumns(&list);
  EXPECT_EQ(list.deleted, (std::vector<int>{0, 0, 0, 0}));
  DeleteAllListColumns(nullptr);
}

}  // namespace
