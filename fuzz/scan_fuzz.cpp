// libFuzzer target: arbitrary bytes scanned as a level 0 file.
#include <cstdio>
#include <cstdlib>

#include "fuzz/FuzzScratchFolder.h"
#include "fuzz/ScanFuzzInput.h"

// Creates one scratch folder at start-up and scans each input there as a level 0 file, aborting if
// the scan could not be run at all.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MakeFuzzScratchFolder("scanfuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!ScanLevel0Bytes(data, size, FuzzScratchFolderPath())) {
    std::fprintf(stderr, "scan could not be run in %s\n", FuzzScratchFolderPath().c_str());
    std::abort();
  }
  return 0;
}
