// libFuzzer target: arbitrary bytes read as a macro set file.
#include "fuzz/DocumentFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ReadMacroSetBytes(data, size);
  return 0;
}
