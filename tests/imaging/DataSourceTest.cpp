/*
 * Checks the byte sources behind decoding (file, memory, resource) and the sinks behind encoding,
 * down to their error codes. Opening answers with a code, where 0 is success, while reading,
 * writing or seeking out of range throws PLTextException; CodeOf turns the latter into a number.
 * WriteBytes makes files whose bytes tell their own offset, so a value read back shows the
 * position it came from.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "imaging/PLDataSink.h"
#include "imaging/PLDataSource.h"
#include "tests/platform/TempFolder.h"

namespace {

struct Recorder : PLIProgressNotification {
  std::vector<double> seen;
  void OnProgress(double done) override { seen.push_back(done); }
};

// Byte i holds i & 0xFF. The stream is a temporary, so it is flushed and closed before the
// function returns.
void WriteBytes(const std::string& path, std::size_t n) {
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i < n; ++i) bytes[i] = char(i & 0xFF);
  std::ofstream(path, std::ios::binary) << bytes;
}

// Answers 0 when nothing is thrown; exceptions of unrelated types pass through to the test
// framework.
int CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const PLTextException& e) {
    return e.GetCode();
  }
  return 0;
}

// Every kind of source behaves alike at its end.
TEST(DataSources, ReadsPastTheEndThrowCodeElevenForEveryKind) {
  TempFolder dir;
  WriteBytes(dir / "ten", 10);
  // Filled with 7 so that the byte at offset 7 has the same value as in the file; the last check
  // of the loop reads it.
  const std::vector<PLBYTE> mem(10, 7);
  // A resource is a file named after its number in the folder, so number 5 opens 5.rcdata.
  std::filesystem::copy_file(dir / "ten", dir / "5.rcdata");
  for (int kind = 0; kind < 3; ++kind) {
    SCOPED_TRACE(kind);
    PLFileSource file;
    PLMemSource memory;
    PLResourceSource resource;
    PLDataSource* s = nullptr;
    const int opened = kind == 0   ? file.Open((dir / "ten").c_str())
                       : kind == 1 ? memory.Open(mem.data(), 10)
                                   : resource.Open(dir.path().c_str(), 5);
    ASSERT_EQ(opened, 0);
    s = kind == 0 ? static_cast<PLDataSource*>(&file)
                  : kind == 1 ? static_cast<PLDataSource*>(&memory) : static_cast<PLDataSource*>(&resource);
    EXPECT_EQ(s->GetFileSize(), 10);
    EXPECT_EQ(CodeOf([&] { s->ReadNBytes(11); }), 11);
    s->Seek(0, 0);
    s->ReadNBytes(10);
    EXPECT_EQ(CodeOf([&] { s->ReadNBytes(1); }), 11);
    try {
      s->ReadNBytes(1);
    } catch (const PLTextException& e) {
      EXPECT_STREQ(e.GetText(), "End of file reached while decoding");
    }
    // Seek (0, 2) is the end; a peek or a read there fails; seeking beyond fails.
    EXPECT_EQ(s->Seek(0, 2), 10);
    EXPECT_EQ(CodeOf([&] { s->ReadNBytes(1); }), 11);
    EXPECT_EQ(CodeOf([&] { s->GetBufferPtr(1); }), 11);
    EXPECT_EQ(CodeOf([&] { s->Seek(11, 0); }), 11);
    EXPECT_EQ(CodeOf([&] { s->Seek(-1, 0); }), 11);
    // Origin 2 counts back from the end: 10 - 3 is 7.
    EXPECT_EQ(s->Seek(3, 2), 7);
    EXPECT_EQ(s->ReadByte(), 7);
  }
}

TEST(DataSources, PeekingLeavesThePositionAndReadingMovesIt) {
  TempFolder dir;
  WriteBytes(dir / "f", 300);
  PLFileSource s;
  ASSERT_EQ(s.Open((dir / "f").c_str()), 0);
  s.Skip(100);
  const PLBYTE* first = s.GetBufferPtr(4);
  std::vector<PLBYTE> a(first, first + 4);
  const PLBYTE* second = s.GetBufferPtr(4);
  EXPECT_EQ(std::vector<PLBYTE>(second, second + 4), a);
  EXPECT_EQ(a[0], 100);
  EXPECT_EQ(s.GetCurPos(), 100);
  EXPECT_EQ(s.ReadWordLE(), 100 | (101 << 8));
  // The word took bytes 100 and 101, so the next four are 102 to 105, or 0x66 to 0x69 with the
  // high byte first.
  EXPECT_EQ(s.ReadDWordBE(), 0x66676869u);
  EXPECT_EQ(s.GetCurPos(), 106);
}

TEST(DataSources, ProgressIsReportedPerKilobyteAndOnceMoreAtClose) {
  TempFolder dir;
  WriteBytes(dir / "f", 5000);
  Recorder progress;
  PLFileSource s(&progress);
  ASSERT_EQ(s.Open((dir / "f").c_str()), 0);
  for (int i = 0; i < 50; ++i) s.ReadNBytes(100);
  // Going back and reading again crosses no new kilobyte.
  s.Seek(0, 0);
  s.ReadNBytes(2000);
  s.Close();
  // Reads of 100 bytes pass 1024, 2048, 3072 and 4096 at 1100, 2100, 3100 and 4100, which makes
  // four reports; Close adds the fifth with 1.0.
  ASSERT_EQ(progress.seen.size(), 5u);
  EXPECT_DOUBLE_EQ(progress.seen[0], 1100 / 5000.0);
  EXPECT_DOUBLE_EQ(progress.seen[3], 4100 / 5000.0);
  EXPECT_DOUBLE_EQ(progress.seen[4], 1.0);
}

TEST(DataSources, OpeningFailuresAnswerCodes) {
  TempFolder dir;
  PLFileSource f;
  EXPECT_EQ(f.Open((dir / "missing").c_str()), 4);
  EXPECT_EQ(f.Open(""), 4);
  EXPECT_EQ(f.OpenW(L"x"), -1);
  PLResourceSource r;
  EXPECT_EQ(r.Open(dir.path().c_str(), 99), 4);
  // A read without an open file.
  EXPECT_EQ(CodeOf([&] { f.ReadNBytes(1); }), 7);
  EXPECT_EQ(f.GetBufferPtr(1), nullptr);
}

TEST(DataSinks, MemorySinkStopsAtItsCapacity) {
  PLBYTE buffer[8] = {};
  PLDataSink sink;
  sink.Open("mem", buffer, 8);
  EXPECT_EQ(sink.WriteNBytes(5, "abcde"), 5);
  EXPECT_EQ(sink.WriteByte('f'), 1);
  try {
    sink.WriteNBytes(3, "ghi");
    FAIL();
  } catch (const PLTextException& e) {
    EXPECT_EQ(e.GetCode(), 11);
    EXPECT_STREQ(e.GetText(), "Buffer overflow while encoding");
  }
  // The refused write counts for nothing: 6 + 3 would exceed 8, and the size stays 6.
  EXPECT_EQ(sink.GetDataSize(), 6);
  // Goes to position 5, so X replaces f and leaves the position at 6, from where a Skip of 3 would
  // pass 8.
  sink.Seek(1, 2);  // back from the data size
  sink.WriteByte('X');
  EXPECT_EQ(std::memcmp(buffer, "abcdeX", 6), 0);
  EXPECT_EQ(CodeOf([&] { sink.Skip(3); }), 11);
  EXPECT_EQ(sink.GetMaxDataSize(), 8);
}

TEST(DataSinks, FileSinkWritesAndReportsAFullDisk) {
  TempFolder dir;
  PLFileSink sink;
  EXPECT_EQ(sink.Open((dir / "no/such/folder/f").c_str(), 0), -1);
  ASSERT_EQ(sink.Open((dir / "f").c_str(), 0), 0);
  EXPECT_EQ(sink.WriteNBytes(3, "abc"), 3);
  EXPECT_EQ(sink.GetDataSize(), 3);
  EXPECT_EQ(sink.GetBufferPtr(), nullptr);
  EXPECT_EQ(sink.GetMaxDataSize(), -1);
  EXPECT_TRUE(sink.Flush());
  EXPECT_FALSE(std::filesystem::exists(dir / "f"));  // in place only when complete
  EXPECT_TRUE(sink.Commit());
  sink.Close();
  EXPECT_EQ(std::filesystem::file_size(dir / "f"), 3u);

  // A sink closed before its file was complete leaves the old file as it was.
  ASSERT_EQ(sink.Open((dir / "f").c_str(), 0), 0);
  EXPECT_EQ(sink.WriteNBytes(2, "de"), 2);
  sink.Close();
  EXPECT_EQ(std::filesystem::file_size(dir / "f"), 3u);
  // A single entry means that the abandoned write left no temporary file behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

  PLFileSink full;
  // The device accepts being opened but refuses data for lack of space, so the failure is looked
  // for in Flush, not in the result of the write.
  ASSERT_EQ(full.Open("/dev/full", 0), 0);
  std::vector<char> lots(1 << 20, 'x');
  full.WriteNBytes(int(lots.size()), lots.data());
  EXPECT_FALSE(full.Flush());
}

}  // namespace
