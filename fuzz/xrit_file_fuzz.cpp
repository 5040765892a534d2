// libFuzzer target: arbitrary bytes through ReadXRITFileBytes.
#include <cstdio>
#include <cstdlib>

#include "fuzz/XRITFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!ReadXRITFileBytes(data, size)) {
    std::fprintf(stderr, "ReadXRITFileBytes broke its promise\n");
    // The process has to die here, since libFuzzer takes a normal return of 0 as a pass.
    std::abort();
  }
  return 0;
}
