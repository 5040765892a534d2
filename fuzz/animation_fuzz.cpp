// libFuzzer target: arbitrary bytes opened, read and appended to as an
// animation frame store.
#include <cstdio>
#include <cstdlib>

#include "fuzz/AnimationFuzzInput.h"
#include "fuzz/FuzzScratchFolder.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MakeFuzzScratchFolder("animationfuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!RunAnimationStoreBytes(FuzzScratchFolderPath() + "/store.qva", data, size)) {
    std::fprintf(stderr, "A frame added to the store was not read back\n");
    std::abort();
  }
  return 0;
}
