// libFuzzer target: arbitrary bytes read as a two-line element set and
// propagated when they can be.
#include <cstdio>
#include <cstdlib>

#include "fuzz/TleFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!ReadTwoLineElementBytes(data, size)) {
    std::fprintf(stderr, "Propagatable elements were refused by the engine\n");
    std::abort();
  }
  return 0;
}
