// libFuzzer target: arbitrary bytes read as an image document header.
#include "fuzz/DocumentFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ReadDocumentHeaderBytes(data, size);
  return 0;
}
