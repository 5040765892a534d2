// Writes the stored records of every navigation and calibration type code
// the program builds into a folder, as the archive fuzz target's seeds.
#include <cstdio>
#include <string>

#include "fuzz/SatdataArchiveFuzzInput.h"
#include "fuzz/SeedFiles.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  SeedList seeds;
  for (const auto& seed : SatdataArchiveSeeds())
    seeds.emplace_back("seed-" + std::to_string(seeds.size()), std::vector<unsigned char>(seed.begin(), seed.end()));
  return WriteSeedFiles(argv[1], seeds);
}
