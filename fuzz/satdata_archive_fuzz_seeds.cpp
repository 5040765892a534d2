// Writes the stored records of every navigation and calibration type code
// the program builds into a folder, as the archive fuzz target's seeds.
#include <cstdio>
#include <string>

#include "fuzz/SatdataArchiveFuzzInput.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  int n = 0;
  for (const auto& seed : SatdataArchiveSeeds()) {
    const std::string path = std::string(argv[1]) + "/seed-" + std::to_string(n++);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
      std::perror(path.c_str());
      return 1;
    }
    std::fwrite(seed.data(), 1, seed.size(), f);
    std::fclose(f);
  }
  return 0;
}
