// libFuzzer target: arbitrary bytes taken as an overlay vector file.
#include "fuzz/MetafileFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ReadOverlayVectorBytes(data, size);
  return 0;
}
