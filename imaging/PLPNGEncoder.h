#pragma once
// PNG files through libpng: 1-bit grey, 8-bit palette, 8-bit RGB or RGBA.
#include "imaging/PLPNGIO.h"
#include "imaging/PLPicEncoder.h"

class PLPNGEncoder : public PLPicEncoder {
 public:
  void EncodeFormat(PLBmp* bmp, PLDataSink* sink) override;
  void SetCompressionLevel(int level) { m_CompressionLevel = std::int16_t(level); }

  // For libpng's callbacks.
  PLDataSink* m_pSink = nullptr;
  PLPNGClient m_Client;

 private:
  // Every libpng call, in a frame the error exit may leave: nothing in it needs destroying.
  void Write(PLBmp* bmp, void* png, void* info, PLBYTE* flipped);
  std::int16_t m_CompressionLevel = 0;
};
