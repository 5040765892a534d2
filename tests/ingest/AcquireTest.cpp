/*
 * Drives CGvaracquire through whole file scans and live ingests and checks what comes out of its
 * queue, its log and its state queries. Bytes go from CGvarSynth or a hand-made block into a
 * temporary file or a simulated device, through the acquisition's own thread into the queue, and
 * out through Drain, to be compared with blocks cut straight from the generated stream. File tests
 * can wait for the thread to end by itself; live tests ask for a known number of blocks, because a
 * live ingest runs until Stop or a failure. Live data also needs the device started first and
 * zeros after it, both of which Feed sees to.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devices/receivers/ReceiverSettings.h"
#include "devices/usb/UsbSimulator.h"
#include "ingest/GvarAcquire.h"
#include "station/MessagePump.h"
#include "tools/gvarsynth/GvarSynth.h"
#include "tools/gvarsynth/SynthIngestDevice.h"
#include "tests/ingest/ScanTestSupport.h"
#include "tests/support/Waiting.h"

namespace {

using Bytes = std::vector<BYTE>;


// One block copied out of the queue, or cut from a stream as the expected result. The bytes hold
// the whole block, its 90-byte header included, so a comparison covers header and data alike.
struct TakenBlock {
  WORD id;
  bool hasLineDoc;
  Bytes bytes;
};

// Lets GetStatus be used inside an expression, such as the condition of a WaitFor.
std::string Status(CGvaracquire& acq) {
  std::string s;
  acq.GetStatus(&s);
  return s;
}

// Takes blocks until count have arrived, or, with count -1, until the
// acquisition has ended and its queue is empty.
std::vector<TakenBlock> Drain(CGvaracquire& acq, int count = -1) {
  // With a count of -1 the end is reached when GetBlock fails, the thread has stopped and the
  // queue is empty. The 30 seconds cover the whole call, not each block; running out adds a
  // failure and returns what came, so the caller's size check fails too.
  std::vector<TakenBlock> out;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    WORD id = 0;
    bool lineDoc = false;
    LONG length = 0;
    if (acq.GetBlock(&id, &lineDoc, &length)) {
      // The bytes are copied before the next GetBlock call, so the result does not depend on how
      // long the acquisition keeps the data behind that pointer.
      out.push_back({id, lineDoc, Bytes(acq.GetBlockData(), acq.GetBlockData() + length)});
      if (count >= 0 && static_cast<int>(out.size()) >= count) return out;
      continue;
    }
    // The queue is looked at after the thread is known to have stopped. A last block queued
    // between the failed GetBlock and the thread's end gives a count of 1 here, so the loop goes
    // round again and takes it.
    if (count < 0 && acq.IsStopped() && acq.GetQueueCount() == 0) return out;
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "blocks stopped arriving after " << out.size();
      return out;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The blocks an acquisition must hand on, taken from the stream as written.
std::vector<TakenBlock> Expected(const CGvarSynth& synth, const Bytes& stream) {
  std::vector<TakenBlock> out;
  // The offsets index into the stream, so it must be the output of this same synth with the same
  // options. Damaged blocks that cannot be framed are left out, and ids 1 to 10 are the ones
  // expected to carry a line documentation.
  for (const auto& b : synth.Blocks())
    if (b.Framable())
      out.push_back({static_cast<WORD>(b.id), b.id >= 1 && b.id <= 10,
                     Bytes(stream.begin() + b.offset, stream.begin() + b.offset + b.length)});
  return out;
}

// The size is asserted first, so the loop cannot run past the end of the shorter list. A failed
// ASSERT leaves this helper but not the calling test, which goes on with its own checks.
void ExpectSameBlocks(const std::vector<TakenBlock>& got, const std::vector<TakenBlock>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i].id, want[i].id) << "block " << i;
    EXPECT_EQ(got[i].hasLineDoc, want[i].hasLineDoc) << "block " << i;
    ASSERT_EQ(got[i].bytes, want[i].bytes) << "block " << i;
  }
}

// Gives each test a folder of its own, removed with its contents afterwards, so that the default
// file name can be used in every test without clashes.
class AcquireFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char dir[] = "/tmp/acquire-test-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    m_dir = dir;
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }

  // Writes the bytes as a new file and returns its path. A second call with the same name replaces
  // the first content, which lets loops over cases reuse the default name; empty input still
  // creates a file of length zero.
  std::string Write(const Bytes& bytes, const std::string& name = "GV_test.gl0") {
    std::string path = m_dir + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
  }

  // Small enough to run quickly, yet with three scans of 13 blocks, so that damage in one scan
  // leaves whole blocks after it to be found. Tests that name blocks by index depend on these
  // values.
  static GvarSynthOptions Small() {
    GvarSynthOptions o;
    o.scans = 3;
    o.columns = 256;
    o.sadBytes = 200;
    return o;
  }

  std::string m_dir;
};

TEST_F(AcquireFileTest, FileScanQueuesEveryBlockInOrderAndByteIdentical) {
  GvarSynthOptions o = Small();
  o.frames = 2;
  o.texts = {{10, "HELLO FROM THE GROUND SEGMENT"}, {21, "SHORT"}};
  CGvarSynth synth(o);
  Bytes stream = synth.GenerateBytes();
  std::string path = Write(stream);

  CGvaracquire acq;
  LogCapture log;
  EXPECT_EQ(Status(acq), "Idle");
  EXPECT_TRUE(acq.IsStopped());
  ASSERT_TRUE(acq.Start(CGvaracquire::kModeFile, "", path, log.Sink(), -1, nullptr));
  ExpectSameBlocks(Drain(acq), Expected(synth, stream));

  EXPECT_FALSE(acq.IsRunning());
  EXPECT_EQ(Status(acq), "Idle");
  // The whole log is compared, so any extra line, such as an error or a buffer restart, fails the
  // test.
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"[ACQU] Acquire thread started", "[ACQU] Stopping acquire thread"}));
  // The thread has ended by itself, so this Stop has nothing to break off and must not log a
  // forced stop.
  acq.Stop();
  EXPECT_FALSE(log.Has("[ACQU] Acquire thread force stopped"));
}

// A block whose last byte is the last byte of both the buffer's fill and the
// file is whole, and is handed on: at the live buffer's size and at the size
// a file is read in.
TEST_F(AcquireFileTest, ABlockEndingWithTheBufferAndTheFileIsKept) {
  GvarSynthOptions o = Small();
  o.scans = 1;
  CGvarSynth synth(o);
  const Bytes stream = synth.GenerateBytes();
  for (int size : {CGvaracquire::kBufferSize, CGvaracquire::kFileStreamSize}) {
    SCOPED_TRACE(size);
    // Keeps the unsigned subtraction below from wrapping round to a huge padding size.
    ASSERT_LT(stream.size(), static_cast<std::size_t>(size));
    // Bytes that are no block id lead the stream up to the size.
    Bytes padded(static_cast<std::size_t>(size) - stream.size(), 0x00);
    padded.insert(padded.end(), stream.begin(), stream.end());
    CGvaracquire acq;
    ASSERT_TRUE(acq.Start(CGvaracquire::kModeFile, "", Write(padded), nullptr, -1, nullptr));
    ExpectSameBlocks(Drain(acq), Expected(synth, stream));
    acq.Stop();
  }
}

// One way to damage the stream. The second argument is an undamaged synth with the same options,
// from which the cut cases take byte offsets; those stay true because a cut moves nothing that
// lies before it.
struct FaultCase {
  const char* name;
  std::function<void(GvarSynthFaults&, const CGvarSynth&)> apply;
};

// Block indexes in Small(): 0 documentation, 1-10 imager, 11 block 15, 12 idle, 13 documentation...
TEST_F(AcquireFileTest, EachKindOfDamageIsSkippedAndTheNextBlockFound) {
  // The pairs are a block index followed by a header copy counted from 0, or by a number of noise
  // bytes: {3, 0} spoils the first header copy of block 3. The 89 noise bytes are one short of a
  // header, and 45000 are more than the largest block. Block 17 is the fourth imager block of the
  // second scan (13 + 4); cutting 40 bytes into it falls inside its 90-byte header, 500 bytes in
  // falls in its data.
  const FaultCase cases[] = {
      {"header copy 1", [](GvarSynthFaults& f, const CGvarSynth&) { f.corruptHeaderCopy = {{3, 0}}; }},
      {"header copy 2", [](GvarSynthFaults& f, const CGvarSynth&) { f.corruptHeaderCopy = {{0, 1}}; }},
      {"header copy 3", [](GvarSynthFaults& f, const CGvarSynth&) { f.corruptHeaderCopy = {{12, 2}, {13, 2}}; }},
      {"bad checksum", [](GvarSynthFaults& f, const CGvarSynth&) { f.badChecksum = {13}; }},
      {"missing blocks", [](GvarSynthFaults& f, const CGvarSynth&) { f.missingBlocks = {0, 5, 6, 11}; }},
      {"noise", [](GvarSynthFaults& f, const CGvarSynth&) { f.noiseBefore = {{0, 7}, {4, 1000}, {12, 45000}, {20, 89}}; }},
      {"cut in a data part",
       [](GvarSynthFaults& f, const CGvarSynth& s) { f.cutAt = s.Blocks()[17].offset + 500; }},
      {"cut in a header", [](GvarSynthFaults& f, const CGvarSynth& s) { f.cutAt = s.Blocks()[17].offset + 40; }},
      {"cut after a block", [](GvarSynthFaults& f, const CGvarSynth& s) { f.cutAt = s.Blocks()[17].offset; }},
  };
  CGvarSynth plain(Small());
  // Generated before the cases run, since they read block offsets from it and the count check
  // below needs its number of blocks.
  plain.GenerateBytes();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GvarSynthOptions o = Small();
    c.apply(o.faults, plain);
    CGvarSynth synth(o);
    Bytes stream = synth.GenerateBytes();
    CGvaracquire acq;
    ASSERT_TRUE(acq.Start(CGvaracquire::kModeFile, "", Write(stream), nullptr, -1, nullptr));
    auto want = Expected(synth, stream);
    // Guards against a fault that does nothing: with 39 blocks undamaged, the other cases must
    // expect at most 38. Noise and a bad checksum need not cost a block, so the bound goes up by
    // one for them and 39 passes.
    EXPECT_LT(want.size(), plain.Blocks().size() + 0u + (c.name == std::string("noise") || c.name == std::string("bad checksum")));
    ExpectSameBlocks(Drain(acq), want);
    EXPECT_FALSE(acq.IsRunning());
  }
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// An id, word size and word count with a data part of the given size (zeros,
// which are never taken for a block id).
Bytes Block(BYTE id, BYTE wordSize, WORD wordCount, int dataBytes) {
  // The word count goes into the header as given, whatever the size of the data part, so a test
  // can build a header that announces a length its data does not have. A negative size gives no
  // data.
  return GvarMakeBlock(id, wordSize, wordCount, Bytes(std::max(0, dataBytes), 0));
}

// Each bad block is followed by a good one. Getting exactly the good one shows that the search
// goes on behind a refused header instead of skipping the length it announces or giving up.
TEST_F(AcquireFileTest, HeadersWithAWrongWordSizeOrIdAreNotBlocks) {
  Bytes good = GvarMakeSadBlock(100);
  const struct {
    const char* name;
    Bytes block;
  } cases[] = {
      {"imager block with word size 8", Block(3, 8, 100, 200)},
      {"documentation block with word size 10", Block(240, 10, 100, 100)},
      {"id 12", Block(12, 8, 100, 100)},
      {"id 0", Block(0, 8, 100, 100)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    CGvaracquire acq;
    ASSERT_TRUE(acq.Start(CGvaracquire::kModeFile, "", Write(Concat({c.block, good})), log.Sink(), -1, nullptr));
    auto got = Drain(acq);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].bytes, good);
    EXPECT_EQ(log.Lines().size(), 2u);  // rejected headers are skipped silently
  }
}

// Probes both sides of each length limit. For imager W 19 the rest is (17*10)/8 - 18 = 21 - 18 =
// 3, accepted with 20 + 3 = 23 bytes; W 18 gives 20 - 18 = 2 and is refused. At the top, W 32784
// gives 40977 - 18 = 40959 and passes, while W 32785 gives 40960 and does not. The division drops
// fractions, so the expected sizes must be worked out in whole numbers.
TEST_F(AcquireFileTest, DataPartLengthLimits) {
  // Imager data part: 20 + ((W-2)*10)/8 - 18; blocks 11 and 15: ((W-2)*S)/8 + 2; 240: W.
  const struct {
    const char* name;
    BYTE id, wordSize;
    WORD wordCount;
    int dataBytes;  // as the formula gives it; -1 when the block must be refused
    const char* error;
  } cases[] = {
      {"documentation W 2", 240, 8, 2, -1, "[ACQU] System error a00379"},
      {"documentation W 3", 240, 8, 3, 3, nullptr},
      {"documentation W 40979", 240, 8, 40979, 40979, nullptr},
      {"documentation W 40980", 240, 8, 40980, -1, "[ACQU] System error a00379"},
      {"imager rest 2", 5, 10, 18, -1, "[ACQU] System error a00415"},
      {"imager rest 3", 5, 10, 19, 23, nullptr},
      {"imager rest 40959", 5, 10, 32784, 40979, nullptr},
      {"imager rest 40960", 5, 10, 32785, -1, "[ACQU] System error a00415"},
      {"imager W 1", 1, 10, 1, -1, "[ACQU] System error a00415"},
      {"block 11 length 2", 11, 8, 2, -1, "[ACQU] System error a00434"},
      {"block 11 word size 0", 11, 0, 5000, -1, "[ACQU] System error a00434"},
      {"block 11 length 3", 11, 8, 3, 3, nullptr},
      {"block 15 length 40979", 15, 8, 40979, 40979, nullptr},
      {"block 15 length 40980", 15, 8, 40980, -1, "[ACQU] System error a00434"},
      {"block 15 word size 16", 15, 16, 1000, 1998, nullptr},
  };
  Bytes good = GvarMakeSadBlock(100);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    CGvaracquire acq;
    // A refused block still gets 64 data bytes, which the search has to pass over before it
    // reaches the good block.
    Bytes block = Block(c.id, c.wordSize, c.wordCount, c.dataBytes < 0 ? 64 : c.dataBytes);
    ASSERT_TRUE(acq.Start(CGvaracquire::kModeFile, "", Write(Concat({block, good})), log.Sink(), -1, nullptr));
    auto got = Drain(acq);
    if (c.dataBytes < 0) {
      ASSERT_EQ(got.size(), 1u);
      EXPECT_TRUE(log.Has(c.error));
    } else {
      ASSERT_EQ(got.size(), 2u);
      EXPECT_EQ(got[0].bytes, block);
      EXPECT_EQ(got[0].id, c.id);
      // The largest blocks stay below the 41,070-byte limit, so that error never arises.
      EXPECT_LE(got[0].bytes.size(), 41069u);
      // Start and stop lines only: an accepted length logs nothing.
      EXPECT_EQ(log.Lines().size(), 2u);
    }
    EXPECT_EQ(got.back().bytes, good);
    EXPECT_FALSE(log.Has("[ACQU] Restarting buffers"));  // a file scan never restarts
  }
}

// The header announces no data although 300 bytes follow it. The block is not handed on, and the
// good one behind those bytes is still found.
TEST_F(AcquireFileTest, WordCountZeroIsNotRead) {
  Bytes good = GvarMakeSadBlock(100);
  CGvaracquire acq;
  ASSERT_TRUE(acq.Start(CGvaracquire::kModeFile, "", Write(Concat({Block(240, 8, 0, 300), good})), nullptr, -1, nullptr));
  auto got = Drain(acq);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].bytes, good);
}

TEST_F(AcquireFileTest, EmptyAndNoiseOnlyFilesEndCleanly) {
  Bytes noise(100000);
  // A fixed seed gives the same noise on every run, so whether chance forms something like a
  // header cannot change between runs. The unsigned multiplication wraps by definition, and the
  // shift takes the higher bits, which vary better than the low ones in such a generator.
  std::uint32_t x = 99;
  for (auto& b : noise) {
    x = x * 1103515245u + 12345u;
    b = static_cast<BYTE>(x >> 23);
  }
  // Covers a file with nothing in it, one shorter than a single header, and a long one with no
  // block.
  for (const Bytes& content : {Bytes{}, Bytes(10, 0xFF), noise}) {
    CGvaracquire acq;
    ASSERT_TRUE(acq.Start(CGvaracquire::kModeFile, "", Write(content), nullptr, -1, nullptr));
    EXPECT_TRUE(Drain(acq).empty());
    EXPECT_TRUE(acq.IsStopped());
  }
}

// Builds n equal-sized blocks numbered from 0. The number sits in bytes 10 and 11 of the data
// part, behind the 90-byte header, so dataBytes must be at least 12. Block 299 carries 1 and 43,
// as 256 + 43 = 299.
Bytes ManySadBlocks(int n, int dataBytes = 50) {
  Bytes out;
  for (int i = 0; i < n; ++i) {
    Bytes b = GvarMakeSadBlock(dataBytes);
    b[90 + 10] = static_cast<BYTE>(i >> 8);  // a serial number, to check the order
    b[90 + 11] = static_cast<BYTE>(i);
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

// Reads back the number that ManySadBlocks stored, high byte first; bytes 100 and 101 are 90 + 10
// and 90 + 11.
int Serial(const TakenBlock& b) { return b.bytes[100] << 8 | b.bytes[101]; }

TEST_F(AcquireFileTest, AFileThatDoesNotOpenLeavesTheAcquisitionIdle) {
  const std::string fifo = m_dir + "/fifo.gl0";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A writer of ours holds its file exclusively; a scan denies writers, so it cannot share it.
  const std::string written = Write(ManySadBlocks(3), "GV_written.gl0");
  int writer = open(written.c_str(), O_RDWR);
  ASSERT_GE(writer, 0);
  // A flock lock belongs to the open file description, not to the process, so this one counts
  // against the acquisition's own open of the file even though both happen in the same process.
  ASSERT_EQ(flock(writer, LOCK_EX), 0);
  const struct {
    const char* name;
    std::string path;
  } cases[] = {
      {"missing", m_dir + "/missing.gl0"},
      {"a folder", m_dir},
      {"a FIFO, which would never answer", fifo},
      {"a device that never ends", "/dev/zero"},
      {"a file being written", written},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CGvaracquire acq;
    LogCapture log;
    // A file is checked within Start itself, so the failure shows in the result and no thread is
    // started, which is why the log stays empty. A live ingest differs: Start returns true there
    // and a device failure ends the thread.
    EXPECT_FALSE(acq.Start(CGvaracquire::kModeFile, "", c.path, log.Sink(), -1, nullptr));
    EXPECT_FALSE(acq.IsRunning());
    EXPECT_TRUE(acq.IsStopped());
    EXPECT_TRUE(log.Lines().empty());
    acq.Stop();
  }
  close(writer);
}

// The queue holds 250 blocks. With 300 in the file the thread must wait at the 251st until Drain
// makes room, and the serial numbers show that none was lost, doubled or moved. A live ingest
// drops the block in this situation.
TEST_F(AcquireFileTest, AFullQueueMakesAFileScanWaitWithoutLosingABlock) {
  CGvaracquire acq;
  ASSERT_TRUE(acq.Start(CGvaracquire::kModeFile, "", Write(ManySadBlocks(300)), nullptr, -1, nullptr));
  ASSERT_TRUE(WaitFor([&] { return acq.GetQueueCount() == 250; }));
  EXPECT_TRUE(acq.IsRunning());
  EXPECT_EQ(acq.GetQueueCount(), 250);
  auto got = Drain(acq);
  ASSERT_EQ(got.size(), 300u);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(Serial(got[i]), i);
}

// A file still being written ends in the middle of a block at the first
// read; what it gains afterwards continues the stream without a gap.
TEST_F(AcquireFileTest, AFileThatGrowsAfterAShortReadLosesNoBlock) {
  Bytes all = ManySadBlocks(300);
  // That is 35250 of the 42000 bytes. The first 110 bytes of the block with serial 251 are in the
  // file, and its other 30 come with the append.
  const std::size_t cut = 251 * 140 + 90 + 20;  // 251 blocks, then a header and part of a data part
  // The cut above assumes 140-byte blocks; should that size change, this fails instead of the test
  // quietly cutting somewhere else.
  ASSERT_EQ(GvarMakeSadBlock(50).size(), 140u);
  std::string path = Write(Bytes(all.begin(), all.begin() + cut));
  CGvaracquire acq;
  ASSERT_TRUE(acq.Start(CGvaracquire::kModeFile, "", path, nullptr, -1, nullptr));
  // 250 queued: the thread has read the whole file and waits to read the 251st block.
  ASSERT_TRUE(WaitFor([&] { return acq.GetQueueCount() == 250; }));
  ASSERT_TRUE(acq.IsRunning());
  // The append has to happen before any block is taken. Until then the full queue holds the thread
  // back, so it cannot reach the short end of the file and finish.
  std::FILE* f = std::fopen(path.c_str(), "ab");
  ASSERT_NE(f, nullptr);
  std::fwrite(all.data() + cut, 1, all.size() - cut, f);
  std::fclose(f);
  auto got = Drain(acq);
  ASSERT_EQ(got.size(), 300u);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(Serial(got[i]), i);
}

TEST_F(AcquireFileTest, StopWhileWaitingOnAFullQueueClearsEverything) {
  CGvaracquire acq;
  LogCapture log;
  ASSERT_TRUE(acq.Start(CGvaracquire::kModeFile, "", Write(ManySadBlocks(300)), log.Sink(), -1, nullptr));
  ASSERT_TRUE(WaitFor([&] { return acq.GetQueueCount() == 250; }));
  // The thread is waiting for room that nobody will make, so Stop has to wake it. It also discards
  // the 250 queued blocks, unlike a thread that ends by itself.
  acq.Stop();
  EXPECT_EQ(acq.GetQueueCount(), 0);
  EXPECT_FALSE(acq.IsRunning());
  EXPECT_TRUE(acq.IsStopped());
  EXPECT_EQ(Status(acq), "Idle");
  EXPECT_EQ(log.Count("[ACQU] Acquire thread force stopped"), 1);
  EXPECT_EQ(log.Lines().back(), "[ACQU] Acquire thread force stopped");

  // Stopped and idle: Stop again changes nothing; a new Start reads the file from its beginning.
  acq.Stop();
  EXPECT_EQ(log.Count("[ACQU] Acquire thread force stopped"), 1);
  ASSERT_TRUE(acq.Start(CGvaracquire::kModeFile, "", m_dir + "/GV_test.gl0", log.Sink(), -1, nullptr));
  auto got = Drain(acq);
  ASSERT_EQ(got.size(), 300u);
  EXPECT_EQ(Serial(got[0]), 0);
}

// Shows who empties the queue. The end of the thread leaves blocks in place and a new Start adds
// to them, 10 + 10 = 20; Stop clears them even though no thread is running any more.
TEST_F(AcquireFileTest, BlocksLeftAfterTheThreadEndedStayUntilStop) {
  CGvaracquire acq;
  ASSERT_TRUE(acq.Start(CGvaracquire::kModeFile, "", Write(ManySadBlocks(10)), nullptr, -1, nullptr));
  ASSERT_TRUE(WaitFor([&] { return acq.IsStopped(); }));
  EXPECT_EQ(acq.GetQueueCount(), 10);
  // Start after the thread ended by itself: a new run, the old blocks still queued.
  ASSERT_TRUE(acq.Start(CGvaracquire::kModeFile, "", m_dir + "/GV_test.gl0", nullptr, -1, nullptr));
  ASSERT_TRUE(WaitFor([&] { return acq.IsStopped(); }));
  EXPECT_EQ(acq.GetQueueCount(), 20);
  acq.Stop();
  EXPECT_EQ(acq.GetQueueCount(), 0);
  WORD id;
  bool doc;
  LONG length;
  EXPECT_FALSE(acq.GetBlock(&id, &doc, &length));
}

// The command writes what the library writes for the same options.
TEST_F(AcquireFileTest, TheSynthesiserCommandMapsEveryOption) {
  const std::string command = std::string(HALVANE_BINARY_DIR) + "/tools/gvarsynth";
  if (access(command.c_str(), X_OK) != 0) GTEST_SKIP() << "gvarsynth is not built";
  GvarSynthOptions o;
  o.satellite = 9;
  o.firstLine = 21;
  o.scans = 2;
  o.firstColumn = 33;
  o.columns = 100;
  o.frames = 2;
  o.frameEndBit = false;
  o.minFrameBytes = 5242880;
  o.sadBlocksPerScan = 2;
  o.sadBytes = 500;
  o.block15 = false;
  o.texts = {{21, "HI THERE"}};
  o.startTime = 1400000000;
  o.frameIntervalSeconds = 900;
  o.faults.corruptHeaderCopy = {{3, 1}};
  o.faults.badChecksum = {0};
  o.faults.missingBlocks = {5};
  o.faults.noiseBefore = {{7, 33}};
  o.faults.seed = 77;
  // Two frames of at least 5242880 bytes each are longer than this, so the cut does shorten the
  // output.
  o.faults.cutAt = 9000000;
  const std::string path = m_dir + "/GV_command.gl0";
  const std::string args =
      " --satellite 9 --first-line 21 --scans 2 --first-column 33 --columns 100 --frames 2 --no-frame-end"
      " --above-5mib --sad-per-scan 2 --sad-bytes 500 --no-block15 --text '21:HI THERE' --start-time 1400000000"
      " --interval 900 --corrupt-header 3:1 --bad-checksum 0 --missing 5 --noise 7:33 --seed 77 --cut 9000000 ";
  ASSERT_EQ(std::system((command + args + path + " >/dev/null").c_str()), 0);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // One byte more than the expected 9000000, so a file that is too long shows up as a wrong size
  // instead of being read only up to the right one.
  Bytes written(9000001);
  written.resize(std::fread(written.data(), 1, written.size(), f));
  std::fclose(f);
  // EXPECT_TRUE keeps a failure from printing two vectors of nine million bytes.
  EXPECT_TRUE(written == CGvarSynth(o).GenerateBytes());
  EXPECT_EQ(written.size(), 9000000u);

  // A satellite number out of range must end the command with a non-zero exit status.
  EXPECT_NE(std::system((command + " --satellite 16 " + path + " 2>/dev/null").c_str()), 0);
}

// ---- live ingest ------------------------------------------------------------

class TestReceiver : public CAcquireReceiver {
 public:
  TestReceiver(bool ok, int* deleted, std::function<void()> onApply)
      : m_ok(ok), m_deleted(deleted), m_onApply(std::move(onApply)) {}
  ~TestReceiver() override { ++*m_deleted; }
  bool Apply(CIngestDevice& device) override {
    applied = &device;
    if (m_onApply) m_onApply();
    return m_ok;
  }
  CIngestDevice* applied = nullptr;

 private:
  bool m_ok;
  int* m_deleted;
  std::function<void()> m_onApply;
};

// Connects an acquisition to a simulated device and a TestReceiver. The members are public because
// the table of failure cases reaches them through an AcquireLiveTest reference, which a derived
// test class could not do with protected ones.
class AcquireLiveTest : public ::testing::Test {
 public:
  void SetUp() override {
    auto device = std::make_unique<CSynthIngestDevice>();
    m_device = device.get();
    // The device exists before any Start, so a test can set its failures in advance. This factory
    // gives it away on its first call and would return null on a second; tests that start twice
    // see the same device opened again.
    m_acq.SetIngestDeviceFactory([this, d = device.release()]() mutable {
      std::unique_ptr<CIngestDevice> out(d);
      d = nullptr;
      return out;
    });
    // Reads the members when it is called, not now, so what a test sets before StartLive takes
    // effect. The hook is copied into the receiver, so changing m_onApply later does not reach a
    // receiver already made.
    m_acq.SetReceiverFactory([this](int type, const CReceiverSettings* settings) -> std::unique_ptr<CAcquireReceiver> {
      m_receiverType = type;
      m_receiverSettings = settings;
      if (!m_makeReceiver) return nullptr;
      auto r = std::make_unique<TestReceiver>(m_receiverOk, &m_receiversDeleted, m_onApply);
      m_receiver = r.get();
      return r;
    });
  }

  bool StartLive() {
    return m_acq.Start(CGvaracquire::kModeLive, "/dev/gvar-test", "", m_log.Sink(), 4, Settings());
  }
  // The receiver settings are only handed through to the receiver factory.
  const CReceiverSettings* Settings() { return reinterpret_cast<const CReceiverSettings*>(&m_settingsToken); }

  // Feeds bytes followed by enough zeros to push them through the 41,070-byte stream buffer.
  void Feed(const Bytes& bytes) {
    ASSERT_TRUE(m_device->WaitStarted(20000));
    Bytes all = Concat({bytes, Bytes(50000, 0)});
    ASSERT_TRUE(m_device->Feed(all.data(), all.size()));
  }

  // Declared before the acquisition, which uses them until it is destroyed.
  LogCapture m_log;
  CSynthIngestDevice* m_device = nullptr;
  bool m_makeReceiver = true, m_receiverOk = true;
  std::function<void()> m_onApply;
  TestReceiver* m_receiver = nullptr;
  int m_receiversDeleted = 0;
  int m_receiverType = 0;
  const CReceiverSettings* m_receiverSettings = nullptr;
  // Only the address of this int matters, as a recognisable pointer. Nothing may read receiver
  // settings through it.
  int m_settingsToken = 0;
  CGvaracquire m_acq;
};

TEST_F(AcquireLiveTest, LiveIngestFramesWhatTheDeviceDelivers) {
  GvarSynthOptions o;
  o.scans = 2;
  o.columns = 512;
  CGvarSynth synth(o);
  Bytes stream = synth.GenerateBytes();
  ASSERT_TRUE(StartLive());
  EXPECT_TRUE(m_acq.IsRunning());
  EXPECT_EQ(m_receiverType, 4);
  EXPECT_EQ(m_receiverSettings, Settings());
  // Delivered in pieces, as the reader thread writes them.
  ASSERT_TRUE(m_device->WaitStarted(20000));
  // Pieces of 7777 bytes end at arbitrary places in headers and data, so blocks have to be joined
  // across reads. The last piece is cut down to what is left.
  for (std::size_t at = 0; at < stream.size(); at += 7777)
    ASSERT_TRUE(m_device->Feed(stream.data() + at, std::min<std::size_t>(7777, stream.size() - at)));
  Feed({});
  auto want = Expected(synth, stream);
  ExpectSameBlocks(Drain(m_acq, static_cast<int>(want.size())), want);
  EXPECT_EQ(m_device->DevicePath(), "/dev/gvar-test");
  // Looked at before Stop, which deletes the receiver that m_receiver points to.
  EXPECT_EQ(m_receiver->applied, m_device);
  EXPECT_TRUE(m_device->IsOpen());

  m_acq.Stop();
  EXPECT_FALSE(m_device->IsOpen());
  EXPECT_EQ(m_device->closes, 1);
  EXPECT_EQ(m_receiversDeleted, 1);
  auto lines = m_log.Lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "[ACQU] Acquire thread started");
  EXPECT_EQ(lines[lines.size() - 2], "[ACQU] Stopping acquire thread");
  EXPECT_EQ(lines.back(), "[ACQU] Acquire thread force stopped");
  // Nothing went wrong, so nothing restarted the buffers (the starting thread never does).
  EXPECT_FALSE(m_log.Has("[ACQU] Restarting buffers"));
  EXPECT_EQ(Status(m_acq), "Idle");
}

TEST_F(AcquireLiveTest, AFullQueueDropsTheBlockAndRestartsTheBuffers) {
  ASSERT_TRUE(StartLive());
  Feed(ManySadBlocks(251));
  // The thread logs the restart as a line of its own, after the cause.
  ASSERT_TRUE(WaitFor([&] { return !m_log.After("[ACQU] Line buffer overflow").empty(); }));
  EXPECT_EQ(m_log.After("[ACQU] Line buffer overflow"), "[ACQU] Restarting buffers");
  EXPECT_EQ(m_acq.GetQueueCount(), 250);
  // The 250 blocks queued before the overflow survive the restart; only the block that found the
  // queue full is gone.
  auto got = Drain(m_acq, 250);
  for (int i = 0; i < 250; ++i) ASSERT_EQ(Serial(got[i]), i);

  // The ingest goes on with the next bytes received.
  Feed(ManySadBlocks(5));
  got = Drain(m_acq, 5);
  // Serial 0 belongs to the second feed. A block left over from the first would show up here as
  // 250.
  EXPECT_EQ(Serial(got[0]), 0);
  EXPECT_EQ(m_log.Count("[ACQU] Line buffer overflow"), 1);
  EXPECT_TRUE(m_acq.IsRunning());
}

TEST_F(AcquireLiveTest, ALengthErrorRestartsTheBuffers) {
  ASSERT_TRUE(StartLive());
  // A word count of 2 is below the accepted minimum of 3. A file scan logs the same error and
  // reads on, whereas a live ingest also restarts its buffers.
  Feed(Block(240, 8, 2, 64));
  // The thread logs the restart as a line of its own, after the cause.
  ASSERT_TRUE(WaitFor([&] { return !m_log.After("[ACQU] System error a00379").empty(); }));
  EXPECT_EQ(m_log.After("[ACQU] System error a00379"), "[ACQU] Restarting buffers");
  Bytes good = GvarMakeSadBlock(300);
  // Fed after the restart line has appeared, so that the good block is not among the bytes the
  // restart drops.
  Feed(good);
  auto got = Drain(m_acq, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].bytes, good);
}

TEST_F(AcquireLiveTest, ADeviceOverflowIsLoggedAndTheDataStillUsed) {
  ASSERT_TRUE(StartLive());
  Bytes blocks = ManySadBlocks(3000, 100);  // 570,000 bytes in one write: more than a half holds
  ASSERT_GT(blocks.size(), static_cast<std::size_t>(CGvaracquire::kDeviceBufferSize));
  Feed(blocks);
  ASSERT_TRUE(WaitFor([&] { return m_log.Has("[ACQU] Buffer overflow detected"); }));
  // What fitted in the half is framed; the rest was lost in the device.
  auto got = Drain(m_acq, 250);
  ASSERT_EQ(got.size(), 250u);
  EXPECT_EQ(Serial(got[0]), 0);
  EXPECT_EQ(Serial(got[249]), 249);
}

TEST_F(AcquireLiveTest, ADeviceReadFailureEndsTheIngest) {
  ASSERT_TRUE(StartLive());
  ASSERT_TRUE(m_device->WaitStarted(20000));
  // Set once the device has started, so that the start succeeds and the failure hits the running
  // read loop.
  m_device->failReads = true;
  ASSERT_TRUE(WaitFor([&] { return m_acq.IsStopped(); }));
  EXPECT_TRUE(m_log.Has("[ACQU] Could not read data from ingest device"));
  EXPECT_EQ(m_log.Lines().back(), "[ACQU] Stopping acquire thread");
  // The thread has closed the device itself, before anyone calls Stop. The Stop below must neither
  // close it again nor log a forced stop.
  EXPECT_EQ(m_device->closes, 1);
  EXPECT_FALSE(m_acq.IsRunning());
  m_acq.Stop();
  EXPECT_FALSE(m_log.Has("[ACQU] Acquire thread force stopped"));
  EXPECT_EQ(m_receiversDeleted, 1);
}

// Each case fails one step earlier or later in the start of the thread. The opens column tells how
// far it got: 0 when allocating or opening fails, 1 when the device was open and had to be closed
// again. No case may reach a read.
TEST_F(AcquireLiveTest, AFailedDeviceOrReceiverEndsTheThreadAtOnce) {
  const struct {
    const char* name;
    std::function<void(AcquireLiveTest&)> setup;
    int opens;
  } cases[] = {
      {"allocation fails", [](AcquireLiveTest& t) { t.m_device->failAllocate = true; }, 0},
      {"open fails", [](AcquireLiveTest& t) { t.m_device->failOpen = true; }, 0},
      {"start fails", [](AcquireLiveTest& t) { t.m_device->failStart = true; }, 1},
      {"no receiver for the type", [](AcquireLiveTest& t) { t.m_makeReceiver = false; }, 1},
      {"settings do not apply", [](AcquireLiveTest& t) { t.m_receiverOk = false; }, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AcquireLiveTest& t = *this;
    // The same device and fixture serve all cases, so every failure and the open count are reset
    // first. The log is not, which is why only its last line is checked.
    t.m_device->failAllocate = t.m_device->failOpen = t.m_device->failStart = false;
    t.m_device->opens = 0;
    t.m_makeReceiver = t.m_receiverOk = true;
    c.setup(t);
    // Start succeeds even though the ingest cannot run; the failure shows only as a thread that
    // ends by itself.
    ASSERT_TRUE(StartLive());
    ASSERT_TRUE(WaitFor([&] { return m_acq.IsStopped(); }));
    EXPECT_EQ(m_device->opens, c.opens);
    EXPECT_FALSE(m_device->IsOpen());
    EXPECT_EQ(m_device->reads, 0);
    EXPECT_EQ(m_log.Lines().back(), "[ACQU] Stopping acquire thread");
    EXPECT_EQ(Status(m_acq), "Idle");
    m_acq.Stop();
  }
}

TEST_F(AcquireLiveTest, ALiveIngestWithoutReceiverSettingsHasNoReceiver) {
  ASSERT_TRUE(m_acq.Start(CGvaracquire::kModeLive, "/dev/gvar-test", "", m_log.Sink(), 4, nullptr));
  ASSERT_TRUE(WaitFor([&] { return m_acq.IsStopped(); }));
  EXPECT_EQ(m_receiver, nullptr);
  EXPECT_EQ(m_device->reads, 0);
}

// A second Start returns true but ignores its arguments: the missing file is not opened, the other
// log gets nothing, and the device fed afterwards still delivers.
TEST_F(AcquireLiveTest, StartWhileRunningChangesNothing) {
  ASSERT_TRUE(StartLive());
  ASSERT_TRUE(m_device->WaitStarted(20000));
  LogCapture other;
  EXPECT_TRUE(m_acq.Start(CGvaracquire::kModeFile, "", "/nonexistent", other.Sink(), 1, nullptr));
  EXPECT_TRUE(m_acq.IsRunning());
  EXPECT_EQ(m_device->opens, 1);
  EXPECT_TRUE(other.Lines().empty());
  Bytes good = GvarMakeSadBlock(300);
  Feed(good);
  EXPECT_EQ(Drain(m_acq, 1)[0].bytes, good);
}

// Stop while the thread is still tuning the receiver: it waits for the thread
// before it releases the receiver, and the ingest never reads.
TEST_F(AcquireLiveTest, StopWhileTheReceiverIsBeingTuned) {
  std::mutex gate;
  std::unique_lock<std::mutex> held(gate);
  std::atomic<bool> tuning{false};
  m_onApply = [&] {
    // Set before waiting at the gate, so the test knows the thread is inside Apply when it calls
    // Stop.
    tuning = true;
    std::lock_guard<std::mutex> wait(gate);
  };
  ASSERT_TRUE(StartLive());
  ASSERT_TRUE(WaitFor([&] { return tuning.load(); }));
  std::thread stopper([&] { m_acq.Stop(); });
  // Opening the gate only after this status appears proves that Stop was already waiting while
  // Apply ran. Apply then reports success, and the thread must still notice the stop before its
  // first read.
  ASSERT_TRUE(WaitFor([&] { return Status(m_acq) == "Stopping..."; }));
  held.unlock();
  stopper.join();
  EXPECT_EQ(m_receiversDeleted, 1);
  EXPECT_EQ(m_device->reads, 0);
  EXPECT_FALSE(m_device->IsOpen());
  EXPECT_EQ(m_log.Count("[ACQU] Acquire thread force stopped"), 1);
  EXPECT_EQ(Status(m_acq), "Idle");
}

// Stop on the UI thread keeps dispatching window messages while the thread
// ends. What those messages do meanwhile goes ahead: a Stop of their own
// while the scan thread stops the acquisition too (a double click on Stop);
// a Start is refused.
TEST_F(AcquireLiveTest, StopDispatchesWindowMessagesWhileTheThreadEnds) {
  std::atomic<bool> tuning{false}, release{false}, watchdogFired{false}, done{false}, scanStopped{false};
  m_onApply = [&] {
    tuning = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  ASSERT_TRUE(StartLive());
  ASSERT_TRUE(WaitFor([&] { return tuning.load(); }));
  // Turns a Stop that never dispatches into a failure instead of a hang.
  std::thread watchdog([&] {
    if (!WaitFor([&] { return done.load(); })) {
      watchdogFired = true;
      release = true;
    }
  });
  std::thread scanThread;
  int dispatches = 0;
  // Starts as true, so the test fails if the hook never runs or the Start inside it is accepted.
  bool nestedStart = true, scanStoppedInMessage = false;
  SetMessagePumpHook([&](int maxCount) {
    EXPECT_EQ(maxCount, 5);
    // The count goes up before the work, so the nested Stop, which may dispatch messages itself,
    // does not enter this branch again.
    if (dispatches++ == 0) {
      scanThread = std::thread([&] {
        m_acq.Stop();
        scanStopped = true;
      });
      // A running acquisition answers a second Start with true, one that is being stopped with
      // false.
      nestedStart = StartLive();
      release = true;  // the receiver finishes its exchange
      m_acq.Stop();
      // Waits inside the message handler, while the outer Stop is still on the stack. The scan
      // thread's Stop must be able to finish then, so the outer one may not hold anything it
      // needs.
      scanStoppedInMessage = WaitFor([&] { return scanStopped.load(); });
    }
    return 0;
  });
  m_acq.Stop();
  SetMessagePumpHook(nullptr);
  done = true;
  watchdog.join();
  if (scanThread.joinable()) scanThread.join();
  EXPECT_FALSE(watchdogFired);
  EXPECT_GE(dispatches, 1);
  EXPECT_FALSE(nestedStart);
  EXPECT_TRUE(scanStoppedInMessage);
  EXPECT_FALSE(m_acq.IsRunning());
  EXPECT_EQ(m_receiversDeleted, 1);
  EXPECT_EQ(m_device->opens, 1);
  EXPECT_EQ(m_device->reads, 0);
  // Three calls of Stop overlap here, yet the thread is ended once, the receiver deleted once and
  // the line logged once.
  EXPECT_EQ(m_log.Count("[ACQU] Acquire thread force stopped"), 1);
  EXPECT_EQ(Status(m_acq), "Idle");

  // Once stopped it starts again.
  m_receiverOk = true;
  m_onApply = nullptr;
  ASSERT_TRUE(StartLive());
  Bytes good = GvarMakeSadBlock(300);
  Feed(good);
  EXPECT_EQ(Drain(m_acq, 1)[0].bytes, good);
}

TEST_F(AcquireLiveTest, StopFromTwoThreadsAtOnceIsSafe) {
  ASSERT_TRUE(StartLive());
  ASSERT_TRUE(m_device->WaitStarted(20000));
  Feed(ManySadBlocks(20));
  ASSERT_TRUE(WaitFor([&] { return m_acq.GetQueueCount() == 20; }));
  // Either call may get there first. The checks hold for both orders: one close, one deleted
  // receiver, one log line and an empty queue.
  std::thread scanThread([&] { m_acq.Stop(); });
  m_acq.Stop();
  scanThread.join();
  m_acq.Stop();
  EXPECT_EQ(m_receiversDeleted, 1);
  EXPECT_EQ(m_device->closes, 1);
  EXPECT_EQ(m_log.Count("[ACQU] Acquire thread force stopped"), 1);
  EXPECT_EQ(m_acq.GetQueueCount(), 0);
  EXPECT_EQ(Status(m_acq), "Idle");

  // And it starts again.
  ASSERT_TRUE(StartLive());
  // Waits for the second open, so that the block is fed to the new run and not to what is left of
  // the first.
  ASSERT_TRUE(WaitFor([&] { return m_device->opens == 2; }));
  Bytes good = GvarMakeSadBlock(300);
  Feed(good);
  EXPECT_EQ(Drain(m_acq, 1)[0].bytes, good);
}

// Without factories a live ingest reads the USB GVAR interface at the
// device path and tunes the station's receiver.
TEST(AcquireDefaultsTest, ALiveIngestReadsTheUsbGvarInterface) {
  auto simulator = std::make_shared<CUsbSimulator>();
  CUsbBackendScope scope(simulator);
  std::shared_ptr<CUsbSimDevice> box = simulator->AddDevice("/sys/devices/sim/usb1/1-2");
  GvarSynthOptions o;
  o.scans = 1;
  o.columns = 200;
  CGvarSynth synth(o);
  Bytes stream = synth.GenerateBytes();
  // The trailing zeros do here what they do in Feed: they push the last block through the stream
  // buffer.
  box->SetSource(std::make_unique<CUsbMemorySource>(Concat({stream, Bytes(50000, 0)})));
  auto settings = CreateReceiverSettings(6);

  LogCapture log;
  CGvaracquire acq;
  ASSERT_TRUE(acq.Start(CGvaracquire::kModeLive, "/sys/devices/sim/usb1/1-2", "", log.Sink(), 6, settings.get()));
  auto want = Expected(synth, stream);
  ExpectSameBlocks(Drain(acq, static_cast<int>(want.size())), want);
  acq.Stop();

  // A device path with no interface behind it ends the ingest at once.
  ASSERT_TRUE(acq.Start(CGvaracquire::kModeLive, "/sys/devices/sim/usb1/1-9", "", log.Sink(), 6, settings.get()));
  ASSERT_TRUE(WaitFor([&] { return acq.IsStopped(); }));
  EXPECT_EQ(log.Lines().back(), "[ACQU] Stopping acquire thread");
}

// Without a receiver factory the live ingest tunes the station's own receiver.
TEST(AcquireDefaultsTest, TheStationReceiverDecidesWhetherTheIngestRuns) {
  const struct {
    const char* name;
    int type;
    int settingsType;
    const char* port;
    bool runs;
  } cases[] = {
      {"GTI receiver, configured only", 6, 6, "", true},
      {"type without a receiver", 5, 6, "", false},
      {"receiver whose port does not open", 1, 1, "/nonexistent/ttyGVAR", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto device = std::make_unique<CSynthIngestDevice>();
    // Kept because the factory moves the device into the acquisition. The pointer stays valid
    // until acq is destroyed at the end of the round, so it can still be asked after Stop.
    CSynthIngestDevice* d = device.get();
    LogCapture log;
    CGvaracquire acq;
    acq.SetIngestDeviceFactory([&device] { return std::unique_ptr<CIngestDevice>(std::move(device)); });
    auto settings = CreateReceiverSettings(c.settingsType);
    ASSERT_NE(settings, nullptr);
    settings->m_sPort = c.port;
    ASSERT_TRUE(acq.Start(CGvaracquire::kModeLive, "/dev/gvar-test", "", log.Sink(), c.type, settings.get()));
    settings.reset();  // the acquisition keeps its own copy
    if (c.runs) {
      ASSERT_TRUE(d->WaitStarted(20000));
      Bytes good = Concat({GvarMakeSadBlock(300), Bytes(50000, 0)});
      ASSERT_TRUE(d->Feed(good.data(), good.size()));
      auto got = Drain(acq, 1);
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].bytes, GvarMakeSadBlock(300));
      EXPECT_TRUE(acq.IsRunning());
    } else {
      ASSERT_TRUE(WaitFor([&] { return acq.IsStopped(); }));
      EXPECT_EQ(d->reads, 0);
      EXPECT_EQ(log.Lines().back(), "[ACQU] Stopping acquire thread");
    }
    acq.Stop();
    EXPECT_FALSE(d->IsOpen());
  }
}

}  // namespace
