/*
 * Parses and builds SQLite write-ahead logs as plain bytes. Read checks the header, then walks the
 * frames in file order with one running checksum that starts in the header, so a frame counts only
 * if everything before it is intact. Page numbers wait in a pending list until a commit frame
 * moves them into the result. Write lays out the same fields and sums them in the same order, so
 * the two must change together.
 */
#include "platform/registry/StoreLog.h"

#include <algorithm>
#include <cstring>

namespace store_log {

namespace {

constexpr std::uint32_t kMagic = 0x377f0682;  // the low bit: checksums of big-endian words
constexpr std::uint32_t kVersion = 3007000;

std::uint32_t bigEndian(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

void putBigEndian(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

// SQLite's running checksum over 32-bit words (bytes a multiple of 8).
struct Checksum {
  std::uint32_t s0 = 0, s1 = 0;
  bool bigEndianWords = false;
  void add(const std::uint8_t* p, std::size_t bytes) {
    for (std::size_t i = 0; i + 8 <= bytes; i += 8) {
      const std::uint32_t a = word(p + i), b = word(p + i + 4);
      // The order matters: s0 takes the old s1, then s1 takes the new s0. From zero, the words 1,
      // 2, 3, 4 give s0 = 1, s1 = 3, then s0 = 7, s1 = 14. Unsigned wrap-around is part of the
      // sum.
      s0 += a + s1;
      s1 += b + s0;
    }
  }
  std::uint32_t word(const std::uint8_t* p) const {
    return bigEndianWords ? bigEndian(p)
                          : static_cast<std::uint32_t>(p[3]) << 24 | static_cast<std::uint32_t>(p[2]) << 16 |
                                static_cast<std::uint32_t>(p[1]) << 8 | p[0];
  }
};

// A power of two has a single bit set, so 4096 & 4095 is 0 while 1000 & 999 is not.
bool validPageSize(std::uint32_t size) { return size >= 512 && size <= 65536 && (size & (size - 1)) == 0; }

}  // namespace

bool Read(const Reader& read, std::uint64_t size, Contents* contents) {
  *contents = Contents{};
  std::uint8_t header[kHeaderBytes];
  if (size < kHeaderBytes || !read(0, header, sizeof header)) return false;
  const std::uint32_t magic = bigEndian(header);
  const std::uint32_t pageSize = bigEndian(header + 8);
  // The low bit of the magic only picks the word order of the checksums; the stored fields are
  // big-endian either way.
  if ((magic & ~1u) != kMagic || bigEndian(header + 4) != kVersion || !validPageSize(pageSize)) return false;
  Checksum sum;
  sum.bigEndianWords = (magic & 1) != 0;
  sum.add(header, 24);
  if (sum.s0 != bigEndian(header + 24) || sum.s1 != bigEndian(header + 28)) return false;
  contents->pageSize = pageSize;

  std::vector<std::uint8_t> frame(kFrameHeaderBytes + pageSize);
  std::vector<std::uint32_t> pending;
  // The subtraction cannot wrap, since at grows only by frames that fitted. With 4096-byte pages a
  // frame takes 4120 bytes, so 8272 bytes hold exactly two.
  for (std::uint64_t at = kHeaderBytes; size - at >= frame.size(); at += frame.size()) {
    if (!read(at, frame.data(), frame.size())) break;
    const std::uint32_t page = bigEndian(frame.data());
    // Salts that differ from the header's mark a frame left over from an earlier use of the log.
    if (page == 0 || std::memcmp(frame.data() + 8, header + 16, 8) != 0) break;
    // The sum skips the salts and the stored checksums, bytes 8 to 23 of the frame.
    sum.add(frame.data(), 8);
    sum.add(frame.data() + kFrameHeaderBytes, pageSize);
    if (sum.s0 != bigEndian(frame.data() + 16) || sum.s1 != bigEndian(frame.data() + 20)) break;
    pending.push_back(page);
    // Pages 3, 5 and 3 with a commit on the last, then 7 without one, leave 3 and 5 held; 7 stays
    // pending and is dropped.
    if (const std::uint32_t pages = bigEndian(frame.data() + 4); pages != 0) {
      contents->pages = pages;
      contents->held.insert(contents->held.end(), pending.begin(), pending.end());
      pending.clear();
    }
  }
  // unique drops only neighbouring duplicates, so the sort must come first.
  std::sort(contents->held.begin(), contents->held.end());
  contents->held.erase(std::unique(contents->held.begin(), contents->held.end()), contents->held.end());
  return true;
}

std::vector<std::uint8_t> Write(std::uint32_t pageSize, std::uint32_t salt1, std::uint32_t salt2,
                                const std::vector<Frame>& frames, bool bigEndianChecksums) {
  std::vector<std::uint8_t> bytes(kHeaderBytes);
  putBigEndian(bytes.data(), kMagic | (bigEndianChecksums ? 1 : 0));
  putBigEndian(bytes.data() + 4, kVersion);
  putBigEndian(bytes.data() + 8, pageSize);
  putBigEndian(bytes.data() + 16, salt1);
  putBigEndian(bytes.data() + 20, salt2);
  Checksum sum;
  sum.bigEndianWords = bigEndianChecksums;
  // The sum covers the salts and the zero bytes 12 to 15, so the fields must be in place by now.
  sum.add(bytes.data(), 24);
  putBigEndian(bytes.data() + 24, sum.s0);
  putBigEndian(bytes.data() + 28, sum.s1);
  for (const Frame& f : frames) {
    std::vector<std::uint8_t> frame(kFrameHeaderBytes + pageSize);
    putBigEndian(frame.data(), f.page);
    putBigEndian(frame.data() + 4, f.pagesAfterCommit);
    putBigEndian(frame.data() + 8, salt1);
    putBigEndian(frame.data() + 12, salt2);
    // Short page data is padded with zeros, and longer data is cut to pageSize.
    std::copy_n(f.data.begin(), std::min<std::size_t>(f.data.size(), pageSize), frame.begin() + kFrameHeaderBytes);
    sum.add(frame.data(), 8);
    sum.add(frame.data() + kFrameHeaderBytes, pageSize);
    putBigEndian(frame.data() + 16, sum.s0);
    putBigEndian(frame.data() + 20, sum.s1);
    bytes.insert(bytes.end(), frame.begin(), frame.end());
  }
  return bytes;
}

}  // namespace store_log
