/*
 * Checks the pixel allocator from outside, through the pointers it returns and through what the
 * kernel reports about them. Contents are tested by reading and overwriting whole blocks. Reuse,
 * release and large page advice are judged from the smaps entry of the block's address, where an
 * empty entry means that the address is no longer mapped. Blocks are freed with the same size they
 * were allocated with.
 */
#include "platform/memory/PixelMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

constexpr std::size_t kLargePage = std::size_t(2) << 20;

// The kernel's word on the mapping holding `address`: its smaps entry.
std::string SmapsEntryOf(const void* address) {
  std::ifstream smaps("/proc/self/smaps");
  const auto a = reinterpret_cast<std::uintptr_t>(address);
  std::string line, entry;
  bool inside = false;
  while (std::getline(smaps, line)) {
    unsigned long long from = 0, to = 0;
    char dash = 0;
    std::istringstream head(line);
    // A mapping's header starts with a hex range such as 7f00-7f80 and has its first colon after
    // the first space, in the device number. Field lines such as "Size: 4 kB" have the colon
    // first. The next header ends the entry.
    if (head >> std::hex >> from >> dash >> to && dash == '-' && line.find(':') > line.find(' ')) {
      if (inside) break;
      inside = a >= from && a < to;
    }
    if (inside) entry += line + "\n";
  }
  return entry;
}

bool LargePagesOnAdvice() {
  std::ifstream enabled("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string modes;
  std::getline(enabled, modes);
  // The kernel brackets the active mode, as in "always [madvise] never". A file that can't be
  // opened leaves the line empty and counts as no.
  return modes.find("[never]") == std::string::npos && !modes.empty();
}

TEST(PixelMemory, IsZeroedAndWritableToItsLastByteAtEverySize) {
  // Includes 1048575, 1048576 and 1048577 bytes, on both sides of half a large page.
  const std::size_t sizes[] = {1, 16 * 16, kLargePage / 2 - 1, kLargePage / 2, kLargePage / 2 + 1,
                               std::size_t(5209) * 4734 * 4};
  for (const std::size_t size : sizes) {
    SCOPED_TRACE(size);
    auto* bytes = static_cast<unsigned char*>(AllocatePixelMemory(size));
    ASSERT_NE(bytes, nullptr);
    EXPECT_TRUE(std::all_of(bytes, bytes + size, [](unsigned char b) { return b == 0; }));
    // Dirties the whole block, so that a reused one that was not cleared fails the second check.
    std::fill(bytes, bytes + size, 0xA5);
    FreePixelMemory(bytes, size);
    // Freed and taken again, a block is zeroed again, also when the block
    // freed last is handed back as it is.
    bytes = static_cast<unsigned char*>(AllocatePixelMemory(size));
    ASSERT_NE(bytes, nullptr);
    EXPECT_TRUE(std::all_of(bytes, bytes + size, [](unsigned char b) { return b == 0; }));
    FreePixelMemory(bytes, size);
  }
}

// The large block freed last is kept for the next bitmap of its size, then
// given back to the system.
TEST(PixelMemory, AFreedLargeBlockGoesBackToTheSystemSoon) {
  const std::size_t size = std::size_t(5209) * 4734;
  void* block = AllocatePixelMemory(size);
  ASSERT_NE(block, nullptr);
  FreePixelMemory(block, size);
  void* again = AllocatePixelMemory(size);
  EXPECT_EQ(again, block);
  FreePixelMemory(again, size);
  bool gone = false;
  // Polls for at most 200 × 50 ms, about 10 seconds, and stops as soon as the address is unmapped.
  for (int wait = 0; wait < 200 && !gone; ++wait) {
    gone = SmapsEntryOf(block).empty();
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(gone);
}

TEST(PixelMemory, LargeBlockStartsOnALargePageAndIsAdvisedForThem) {
  const std::size_t size = std::size_t(5209) * 4734 * 4;
  void* block = AllocatePixelMemory(size);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % kLargePage, 0u);
  const std::string entry = SmapsEntryOf(block);
  EXPECT_NE(entry.find(" hg"), std::string::npos) << entry;  // VmFlags: advised
  const std::size_t eligible = entry.find("THPeligible:");
  // The eligibility check is skipped where the kernel doesn't list the field. The 12 skips the
  // length of "THPeligible:", and stoi passes over the blanks after it.
  if (LargePagesOnAdvice() && eligible != std::string::npos)
    EXPECT_EQ(std::stoi(entry.substr(eligible + 12)), 1) << entry;
  FreePixelMemory(block, size);
}

}  // namespace
