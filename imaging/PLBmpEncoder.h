#pragma once
// Windows bitmap files: 1 and 8 bits with their palette, 24 bits for 24-
// and 32-bit bitmaps (the fourth byte is dropped).
#include "imaging/PLPicEncoder.h"

class PLBmpEncoder : public PLPicEncoder {
 public:
  void EncodeFormat(PLBmp* bmp, PLDataSink* sink) override;
};
