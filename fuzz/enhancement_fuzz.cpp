// libFuzzer target: arbitrary bytes read as an enhancement file.
#include "fuzz/EnhancementFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ReadEnhancementBytes(data, size);
  return 0;
}
