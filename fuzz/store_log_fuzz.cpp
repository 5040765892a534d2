// libFuzzer target: arbitrary bytes as the settings store's write-ahead log,
// read as the check of a store left short reads it; and the same bytes as a
// description of frames, written as SQLite writes a log and read back, which
// must give the pages of exactly the committed frames.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "platform/registry/StoreFile.h"
#include "platform/registry/StoreLog.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

bool ReadBytes(const std::uint8_t* data, std::size_t size, store_log::Contents* contents) {
  const auto read = [&](std::uint64_t offset, void* into, std::size_t n) {
    if (offset > size || n > size - offset) return false;
    std::memcpy(into, data + offset, n);
    return true;
  };
  return store_log::Read(read, size, contents);
}

void CheckShape(const store_log::Contents& c, bool read) {
  if (!read && (c.pages != 0 || !c.held.empty())) Fail("a log that does not read holds pages");
  if (c.pages == 0 && !c.held.empty()) Fail("pages held without a commit");
  if (!std::is_sorted(c.held.begin(), c.held.end()) ||
      std::adjacent_find(c.held.begin(), c.held.end()) != c.held.end())
    Fail("held pages not sorted and unique");
  if (!c.held.empty() && c.held.front() == 0) Fail("page 0 held");
  for (const std::uint64_t bytes : {std::uint64_t{0}, std::uint64_t{4096}, std::uint64_t{1} << 40})
    for (const bool header : {false, true}) LogHoldsWhatTheFileLacks(c, bytes, header);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  store_log::Contents contents;
  CheckShape(contents, false);
  const bool read = ReadBytes(data, size, &contents);
  CheckShape(contents, read);

  // Two bytes a frame: its page number (1-255, 0 taken as 1) and, when
  // non-zero, the page count after its commit.
  if (size < 1) return 0;
  const std::uint32_t pageSize = 512u << (data[0] % 4);
  std::vector<store_log::Frame> frames;
  std::set<std::uint32_t> committed, pending;
  std::uint32_t pages = 0;
  for (std::size_t i = 1; i + 1 < size && frames.size() < 32; i += 2) {
    store_log::Frame f;
    f.page = std::max<std::uint32_t>(data[i], 1);
    f.pagesAfterCommit = data[i + 1];
    f.data.assign(pageSize, static_cast<std::uint8_t>(i));
    pending.insert(f.page);
    if (f.pagesAfterCommit != 0) {
      committed.insert(pending.begin(), pending.end());
      pending.clear();
      pages = f.pagesAfterCommit;
    }
    frames.push_back(std::move(f));
  }
  const std::vector<std::uint8_t> log = store_log::Write(pageSize, 0x12345678, data[0], frames, (data[0] & 4) != 0);
  if (!ReadBytes(log.data(), log.size(), &contents)) Fail("a written log does not read");
  if (contents.pageSize != pageSize || contents.pages != pages ||
      contents.held != std::vector<std::uint32_t>(committed.begin(), committed.end()))
    Fail("a written log reads back otherwise");
  return 0;
}
