/*
 * Checks the buffers that carry bytes from an ingest device to its consumer, and what the device
 * base class does by default. A data unit stores what fits but counts everything offered, so a
 * count above its capacity marks an overflow. The ping-pong buffer takes writes into one half, and
 * a swap hands that half to the consumer while the other takes the next writes. The device test
 * uses a subclass that counts calls to show which overridable operations the base class runs, and
 * when.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>
#include <vector>

#include "devices/IngestDevice.h"

namespace {

TEST(DataUnitTest, CountsBytesBeyondCapacityButStoresOnlyWhatFits) {
  CDataUnit unit(262144);
  std::vector<BYTE> first(262000, 0x11), more(400, 0x22);
  ASSERT_TRUE(unit.Append(first.data(), first.size(), false));
  EXPECT_FALSE(unit.IsFull());
  // Append succeeds although not everything fits: 262000 + 400 = 262400 bytes are counted, 262144
  // are stored and 256 are dropped. A caller learns of the loss from IsFull, not from this result.
  ASSERT_TRUE(unit.Append(more.data(), more.size(), false));
  EXPECT_EQ(unit.GetFilled(), 262400u);
  EXPECT_EQ(unit.GetFilledBits(), 262400u * 8);
  void* data = nullptr;
  ULONGLONG length = 0;
  ASSERT_TRUE(unit.GetData(&data, &length));
  // The length handed out stops at the capacity, unlike GetFilled, so a reader never runs past the
  // memory.
  EXPECT_EQ(length, 262144u);
  EXPECT_TRUE(unit.IsFull());
  const BYTE* b = static_cast<const BYTE*>(data);
  EXPECT_EQ(b[261999], 0x11);
  // The second block begins right after the first, and its first 144 bytes are kept.
  EXPECT_EQ(b[262000], 0x22);
  EXPECT_EQ(b[262143], 0x22);
}

TEST(DataUnitTest, ExactlyFullIsNotAnOverflowAndZeroLengthOnlySetsFlags) {
  CDataUnit unit(16);
  EXPECT_EQ(unit.GetSize(), 16u);
  EXPECT_EQ(unit.GetCapacity(), 0u);  // nothing taken before first use
  BYTE bytes[17] = {};
  ASSERT_TRUE(unit.Append(bytes, 16, false));
  // IsFull means more was offered than fits: 16 bytes in a unit of 16 are not full, and the 17th
  // below makes it so.
  EXPECT_FALSE(unit.IsFull());
  // A unit is open while it holds bytes and its last append did not mark it complete.
  EXPECT_TRUE(unit.IsOpenUnit());
  EXPECT_FALSE(unit.IsComplete());
  ASSERT_TRUE(unit.Append(bytes, 0, true));
  EXPECT_EQ(unit.GetFilled(), 16u);
  EXPECT_TRUE(unit.IsComplete());
  EXPECT_FALSE(unit.IsOpenUnit());
  ASSERT_TRUE(unit.Append(bytes, 1, false));
  EXPECT_TRUE(unit.IsFull());
  // A null source with a non-zero length is refused.
  EXPECT_FALSE(unit.Append(nullptr, 1, false));
  unit.ResetCounts();
  EXPECT_TRUE(unit.IsEmpty());
}

TEST(DataUnitTest, ImpossibleSizesAllocateNothing) {
  CDataUnit unit(0);
  BYTE b = 0;
  EXPECT_FALSE(unit.Append(&b, 1, false));
  EXPECT_FALSE(unit.Allocate(0));
  // This is 2 to the power 32; cut to 32 bits it would become 0.
  EXPECT_FALSE(unit.Allocate(0x100000000ull));  // memory is taken with a 32-bit size
  EXPECT_EQ(unit.GetCapacity(), 0u);
}

TEST(DataUnitTest, ReadFromHandleIsCompleteOnlyWhenTheReadFillsTheUnit) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "abcd", 4), 4);
  CDataUnit unit(8);
  // Four of eight bytes arrive, so the read counts as incomplete but the bytes are kept. The write
  // end is still open, so a read that insisted on eight would block here.
  EXPECT_FALSE(unit.ReadFromHandle(fds[0]));
  EXPECT_EQ(unit.GetFilled(), 4u);
  ASSERT_EQ(write(fds[1], "12345678", 8), 8);
  EXPECT_TRUE(unit.ReadFromHandle(fds[0]));
  close(fds[0]);
  close(fds[1]);
  EXPECT_FALSE(unit.ReadFromHandle(-1));
}

TEST(PingPongBufferTest, SwapHandsTheWrittenHalfToTheConsumer) {
  CPingPongBuffer pp(8);
  ASSERT_TRUE(pp.Write("abc", 3));
  // Writes between two swaps add up in the same half.
  ASSERT_TRUE(pp.Write("de", 2));
  ASSERT_TRUE(pp.Swap());
  void* data = nullptr;
  ULONGLONG length = 0;
  ASSERT_TRUE(pp.GetFrontData(&data, &length));
  ASSERT_EQ(length, 5u);
  EXPECT_EQ(std::memcmp(data, "abcde", 5), 0);
  EXPECT_FALSE(pp.IsFrontFull());
  ULONGLONG capacity = 0;
  // Gives the whole half and its capacity, whatever was written; GetFrontData gives the written
  // length.
  ASSERT_TRUE(pp.GetFrontBuffer(&data, &capacity));
  EXPECT_EQ(capacity, 8u);

  // A second swap with nothing written hands out an empty half.
  ASSERT_TRUE(pp.Swap());
  ASSERT_TRUE(pp.GetFrontData(&data, &length));
  EXPECT_EQ(length, 0u);

  // More than a half holds between two swaps is an overflow; the rest is lost.
  ASSERT_TRUE(pp.Write("123456789", 9));
  ASSERT_TRUE(pp.Swap());
  ASSERT_TRUE(pp.GetFrontData(&data, &length));
  EXPECT_EQ(length, 8u);
  EXPECT_TRUE(pp.IsFrontFull());
  ASSERT_TRUE(pp.Swap());
  // The overflow mark belongs to one half. This swap brings up the other, into which nothing was
  // written.
  EXPECT_FALSE(pp.IsFrontFull());
}

TEST(PingPongBufferTest, SizeZeroLeavesNoUnits) {
  CPingPongBuffer pp(0);
  void* data = nullptr;
  ULONGLONG length = 0;
  EXPECT_FALSE(pp.Write("a", 1));
  EXPECT_FALSE(pp.Swap());
  EXPECT_FALSE(pp.GetFrontData(&data, &length));
  EXPECT_FALSE(pp.IsFrontFull());
  EXPECT_FALSE(pp.Write(nullptr, 1));
  // Create makes the same object usable after a size of zero, and Free takes it back to having no
  // units.
  ASSERT_TRUE(pp.Create(4));
  EXPECT_TRUE(pp.Write("a", 1));
  ASSERT_TRUE(pp.Free());
  EXPECT_FALSE(pp.Swap());
}

TEST(SharedValueTest, GetAndSet) {
  CSharedValue v(3);
  int out = 0;
  EXPECT_FALSE(v.Get(nullptr, 10));
  ASSERT_TRUE(v.Get(&out, 10));
  EXPECT_EQ(out, 3);
  ASSERT_TRUE(v.Set(-7, 10));
  ASSERT_TRUE(v.Get(&out, 10));
  EXPECT_EQ(out, -7);
}

// Records the calls that the base behaviour makes on a derived device.
class RecordingDevice : public CIngestDevice {
 public:
  RecordingDevice() : CIngestDevice(1) {}
  bool Stop() override {
    ++stops;
    return true;
  }
  bool FreeBuffers() override {
    ++frees;
    // False, so that the test can tell this answer from a plain success when Reset passes it on.
    return false;
  }
  int stops = 0;
  int frees = 0;
};

TEST(IngestDeviceTest, BaseBehaviour) {
  RecordingDevice d;
  EXPECT_EQ(d.GetKind(), 1);
  // While a base constructor runs, virtual calls do not reach the derived class, so a Stop made
  // there is not counted.
  EXPECT_EQ(d.stops, 0);  // the constructor runs only the base operations
  EXPECT_FALSE(d.Open(""));
  EXPECT_EQ(d.stops, 1);  // Open closes first, Close stops
  EXPECT_TRUE(d.Open("/dev/gvar0"));
  EXPECT_FALSE(d.Reset());  // answers what FreeBuffers answers
  // One stop from the failed Open, one from the second Open and one from Reset. FreeBuffers ran
  // once in all, so closing does not free the buffers.
  EXPECT_EQ(d.stops, 3);
  EXPECT_EQ(d.frees, 1);
  EXPECT_TRUE(d.AllocateBuffers(262144));
  EXPECT_TRUE(d.IsOpen());
  EXPECT_EQ(d.GetStatus(), 1);

  void* data = nullptr;
  int length = 0, size = 0;
  bool overflow = false;
  EXPECT_TRUE(d.GetNextBuffer(&data, &length, &overflow));
  EXPECT_FALSE(d.GetNextBuffer(nullptr, &length, &overflow));
  EXPECT_FALSE(d.GetNextBuffer(&data, nullptr, &overflow));
  EXPECT_FALSE(d.GetNextBuffer(&data, &length, nullptr));
  EXPECT_TRUE(d.PeekBuffer(&data, &size));
  EXPECT_FALSE(d.PeekBuffer(&data, nullptr));
}

}  // namespace
