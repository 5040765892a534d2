// libFuzzer target: packed DIBs and the sizes they are resized and drawn to.
#include <cstddef>
#include <cstdint>

#include "fuzz/BitmapFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  RunBitmapBytes(data, size);
  return 0;
}
