// Writes enhancement files of every stretch type into a folder as the fuzz
// target's seeds.
#include <string>

#include "fuzz/SeedFiles.h"
#include "imaging/PLAnyBmp.h"
#include "ingest/Enhancement.h"

// Fills one small picture with a byte gradient, runs each enhancement type over it with the same
// channel settings, and saves every serialised result as a seed named after its type number.
int main(int argc, char** argv) {
  if (argc < 2) return 2;
  PLAnyBmp bmp;
  bmp.Create(32, 8, PLPixelFormat::FromName("X8B8G8R8"));
  // A line is 32 pixels of 4 bytes, hence 128; the largest value is 40 + 127 + 63 = 230, so no
  // byte wraps.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 128; ++x) bmp.GetLineArray()[y][x] = static_cast<PLBYTE>(40 + x + y * 9);
  SeedList seeds;
  for (int type = 0; type < kEnhancementTypeCount; ++type) {
    CEnhancement e;
    e.channels[0].clipPercentage = 2.5;
    e.channels[1].contrast = 64;
    e.channels[2].centre = -20;
    e.channels[2].brightness = 12;
    e.channels[1].invert = 1;
    e.Enhance(type, &bmp);
    CArchive ar;
    e.Serialize(ar);
    seeds.emplace_back("type" + std::to_string(type),
                       std::vector<unsigned char>(ar.Buffer().begin(), ar.Buffer().end()));
  }
  return WriteSeedFiles(argv[1], seeds);
}
