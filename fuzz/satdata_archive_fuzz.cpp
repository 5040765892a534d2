// libFuzzer target: arbitrary bytes read as stored navigations, calibrations
// and calibration arrays of every family the program builds.
#include <cstdio>
#include <cstdlib>

#include "fuzz/SatdataArchiveFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!LoadSatdataArchive(data, size)) {
    std::fprintf(stderr, "a loaded record does not read back the same\n");
    std::abort();
  }
  return 0;
}
