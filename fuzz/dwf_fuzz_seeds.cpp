// Seeds for the overlay-vector-file target: records of both kinds, an empty
// record and a cut one.
#include <cstdio>

#include "fuzz/SeedFiles.h"
#include "satdata/overlays/OverlayVectorFile.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  const DWF_POINT line[] = {{25.0f, -80.0f}, {25.5f, -80.2f}, {26.0f, -80.1f}};
  const DWF_POINT west[] = {{10.0f, 90.0f}, {11.0f, 270.0f}};
  std::vector<unsigned char> bytes;
  COverlayVectorFile::AppendRecord(&bytes, 0, line, 3);
  COverlayVectorFile::AppendRecord(&bytes, 0, nullptr, 0);
  COverlayVectorFile::AppendRecord(&bytes, kDwfKindWestward, west, 2);
  std::vector<unsigned char> cut = bytes;
  cut.resize(cut.size() - 5);
  return WriteSeedFiles(argv[1], {{"records", bytes}, {"cut", cut}});
}
