#pragma once
// TIFF files through libtiff: 1-bit grey, 8-bit palette, RGB and RGBA, one
// row per strip, PackBits unless another compression is set.
#include <tiffio.h>

#include "imaging/PLPicEncoder.h"

class PLTIFFEncoder : public PLPicEncoder {
 public:
  void EncodeFormat(PLBmp* bmp, PLDataSink* sink) override;
  virtual void WriteImage(PLBmp* bmp, TIFF* tif);
  void SetCompression(int tagValue) { m_Compression = tagValue; }

 protected:
  void SetTags(PLBmp* bmp, TIFF* tif);

 private:
  int m_Compression = COMPRESSION_PACKBITS;
};
