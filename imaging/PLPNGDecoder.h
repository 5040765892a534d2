#pragma once
// PNG files through libpng: grey to "L8", palette to "I8", RGB to "R8G8B8",
// grey with alpha and RGBA to "A8R8G8B8".
#include "imaging/PLPNGIO.h"

#include "imaging/PLPicDecoder.h"

class PLPNGDecoder : public PLPicDecoder {
 public:
  ~PLPNGDecoder() override;
  void Open(PLDataSource* source) override;
  void DecodePixels(PLBmp* bmp) override;
  void Close() override;

  // For libpng's callbacks.
  PLPNGClient m_Client;
  png_alloc_size_t m_AllocationLimit = 0;

 private:
  [[noreturn]] void RaiseLibraryError();
  void ReadHeader();
  void ReadImage(PLBmp* bmp);
  void Destroy();

  png_structp m_png = nullptr;
  png_infop m_info = nullptr;
  int m_ColorType = 0;
  int m_BitDepth = 0;
};
