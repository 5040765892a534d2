// libFuzzer target: arbitrary bytes imported as a QuickTime movie into a
// compressed frame store and a raw second store.
#include <cstdio>
#include <cstdlib>

#include "fuzz/FuzzScratchFolder.h"
#include "fuzz/QuickTimeFuzzInput.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MakeFuzzScratchFolder("quicktimefuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!RunQuickTimeImportBytes(FuzzScratchFolderPath(), data, size)) {
    std::fprintf(stderr, "The import broke its promise: stores left behind or frames that differ\n");
    std::abort();
  }
  return 0;
}
