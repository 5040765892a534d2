// libFuzzer target: arbitrary bytes decoded as a picture file of any format.
#include "fuzz/ImageFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  DecodePictureBytes(data, size);
  return 0;
}
