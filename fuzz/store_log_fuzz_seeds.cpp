// Writes logs of a few committed transactions, as SQLite writes them, as the
// fuzz target's seeds.
#include <string>

#include "fuzz/SeedFiles.h"
#include "platform/registry/StoreLog.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  SeedList seeds;
  for (int seed = 0; seed < 6; ++seed) {
    // The remainder is taken before the shift, so seeds 0 to 5 get pages of 512, 1024, 2048, 4096,
    // 512 and 1024 bytes.
    const std::uint32_t pageSize = 512u << seed % 4;
    std::vector<store_log::Frame> frames;
    for (std::uint32_t page = 1; page <= static_cast<std::uint32_t>(3 + seed); ++page) {
      store_log::Frame f;
      f.page = page;
      // Every third page commits. Seed 5 writes pages 1 to 8, commits at 3 and 6, and leaves 7 and
      // 8 uncommitted.
      f.pagesAfterCommit = page % 3 == 0 ? page : 0;
      f.data.assign(pageSize, static_cast<std::uint8_t>(page));
      frames.push_back(f);
    }
    const std::vector<std::uint8_t> log = store_log::Write(pageSize, 7 + seed, 11 * seed, frames, seed % 2 == 1);
    seeds.emplace_back("log" + std::to_string(seed), std::vector<unsigned char>(log.begin(), log.end()));
  }
  return WriteSeedFiles(argv[1], seeds);
}
