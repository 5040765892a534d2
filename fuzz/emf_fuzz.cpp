// libFuzzer target: arbitrary bytes taken as an enhanced metafile.
#include "fuzz/MetafileFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  PlayEnhancedMetafileBytes(data, size);
  return 0;
}
