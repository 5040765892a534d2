// libFuzzer target: arbitrary bytes read as stored navigations, calibrations
// and calibration arrays of every family the program builds.
#include "fuzz/SatdataArchiveFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  LoadSatdataArchive(data, size);
  return 0;
}
