#pragma once
// The settings store's write-ahead log as SQLite recovers it: a header, then
// frames of one page each, chained by checksums and salts; what counts are
// the frames up to the last that ends a committed transaction.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace store_log {

constexpr std::size_t kHeaderBytes = 32;
constexpr std::size_t kFrameHeaderBytes = 24;

struct Contents {
  std::uint32_t pageSize = 0;
  // The database's size in pages after the last committed transaction; 0
  // when the log holds none.
  std::uint32_t pages = 0;
  // The pages that committed frames hold, sorted, each once.
  std::vector<std::uint32_t> held;
};

// Reads bytes of the log: true when all of them could be read.
using Reader = std::function<bool(std::uint64_t offset, void* into, std::size_t bytes)>;

// Reads a log of size bytes. False when it has no valid header (an empty
// log, one of another format); a log whose frames end early or break their
// chain holds what came before.
bool Read(const Reader& read, std::uint64_t size, Contents* contents);

// The log's bytes as SQLite writes them, for tests and seeds: a header of
// the page size with these salts, then one frame for each page number, with
// the page count after commit on the frames that end a transaction (0 on
// the others).
struct Frame {
  std::uint32_t page = 0;
  std::uint32_t pagesAfterCommit = 0;
  std::vector<std::uint8_t> data;  // pageSize bytes
};
std::vector<std::uint8_t> Write(std::uint32_t pageSize, std::uint32_t salt1, std::uint32_t salt2,
                                const std::vector<Frame>& frames, bool bigEndianChecksums = false);

}  // namespace store_log
