// Writes small QuickTime movies as the quicktime fuzz target's seed corpus:
// key and inter frames, skips inside lines, unchanged frames, several
// frames per chunk and 64-bit chunk offsets.
#include <cstdio>

#include "fuzz/SeedFiles.h"
#include "tests/ingest/QuickTimeMovieBuilder.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s corpus-folder\n", argv[0]);
    return 2;
  }
  // 4 x 3 pictures: every line from the top, then line 1 with a skip inside.
  const std::vector<std::uint8_t> key = RleSample({1, 0xFC, 255, 0, 0, 0xFF, 1, 0xFC, 0, 255, 0, 0xFF, 1, 0xFC, 0, 0, 255, 0xFF});
  const std::vector<std::uint8_t> inter = RleSample({2, 1, 9, 9, 9, 0, 2, 1, 7, 7, 7, 0xFF}, {1, 1});
  const std::vector<std::uint8_t> unchanged = {0, 0, 0, 7, 0, 0, 0};
  SeedList seeds;
  auto add = [&](const char* name, QuickTimeMovieSpec plan) {
    const std::vector<std::uint8_t> bytes = BuildQuickTimeMovie(plan);
    seeds.emplace_back(name, std::vector<unsigned char>(bytes.begin(), bytes.end()));
  };
  QuickTimeMovieSpec plan;
  plan.samples = {key, inter, unchanged, key};
  add("one-per-chunk.mov", plan);
  plan.samplesPerChunk = 3;
  add("three-per-chunk.mov", plan);
  plan.co64 = true;
  add("co64.mov", plan);
  plan.width = 7;
  plan.height = 5;
  plan.samples = {inter, key, RleSample({3, 0x83, 1, 2, 3, 0xFF}, {4, 9})};
  add("wider.mov", plan);
  return WriteSeedFiles(argv[1], seeds);
}
