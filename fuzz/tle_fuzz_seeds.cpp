// Writes element sets into a folder as the two-line element reader's seed
// corpus: a polar orbiter, the packed-exponent drag forms, a deep-space orbit
// and a near-parabolic one.
#include <string>

#include "fuzz/SeedFiles.h"

namespace {

std::vector<unsigned char> Seed(char lineRate, const std::string& line1, const std::string& line2) {
  const std::string text = std::string(1, lineRate) + line1 + "\n" + line2;
  return {text.begin(), text.end()};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  return WriteSeedFiles(
      argv[1],
      {{"noaa", Seed(6, "1 33591U 09005A   24001.50000000  .00000120  00000-0  89000-4 0  9991",
                     "2 33591  99.1350  90.0000 0014000 120.0000 240.1000 14.12500000770001")},
       {"decaying", Seed(2, "1 88888U          80275.98708465  .00073094  13844-3  66816-4 0    8",
                         "2 88888  72.8435 115.9689 0086731  52.6988 110.5714 16.05824518  105")},
       {"deep-space", Seed(6, "1 11801U          80230.29629788  .01431103  00000-0  14311-1 0    13",
                           "2 11801  46.7916 230.4354 7318036  47.4722  10.4117  2.28537848    13")},
       {"near-parabolic", Seed(1, "1 00001U 00001A   00001.00000000 -.00000001 -12345-9 -99999+9 0    01",
                               "2 00001 180.0000 359.9999 9999999 359.9999 359.9999 99.99999999    01")}});
}
