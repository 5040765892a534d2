#pragma once
// Decodes bytes as a picture file through the format detection and the
// matching decoder, as the image control loads pictures. The size of the
// input's last byte picks the requested pixel format, so the conversions
// after decoding are reached too.
#include <cstddef>
#include <cstdint>

#include "imaging/PLAnyBmp.h"
#include "imaging/PLAnyPicDecoder.h"

// A bitmap that refuses pictures of more than a million pixels: the decoders
// bound sizes by the data where they can, and the fuzzer need not spend its
// time on the others.
class FuzzBmp : public PLAnyBmp {
 public:
  void Create(int width, int height, const PLPixelFormat& pf, const PLBYTE* data = nullptr, int stride = 0,
              PLPoint resolution = PLPoint()) override {
    if (std::int64_t(width) * height > 1'000'000) throw PLTextException(PL_ERR_TOO_LARGE, "Bitmap size too large");
    PLAnyBmp::Create(width, height, pf, data, stride, resolution);
  }
};

// False when the decoder refused the bytes; any other way out is a fault.
inline bool DecodePictureBytes(const std::uint8_t* data, std::size_t size) {
  static const PLPixelFormat* const requests[] = {&PLPixelFormat::DONTCARE, &PLPixelFormat::X8B8G8R8,
                                                  &PLPixelFormat::A8R8G8B8, &PLPixelFormat::DONTCARE};
  const PLPixelFormat& pf = *requests[size > 0 ? data[size - 1] % 4 : 0];
  PLAnyPicDecoder decoder;
  FuzzBmp bmp;
  try {
    decoder.DecodeMemory(data, int(size), &bmp, pf);
  } catch (const PLTextException&) {
    return false;
  }
  return true;
}
