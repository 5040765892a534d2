// libFuzzer target: arbitrary bytes taken as a Windows metafile.
#include "fuzz/MetafileFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  PlayWindowsMetafileBytes(data, size);
  return 0;
}
