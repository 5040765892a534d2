#pragma once
// GIF files through giflib: the logical screen as "I8", with the first image
// that lies inside it drawn over the background colour.
#include <exception>

#include <gif_lib.h>

#include "imaging/PLPicDecoder.h"

class PLGIFDecoder : public PLPicDecoder {
 public:
  ~PLGIFDecoder() override;
  void Open(PLDataSource* source) override;
  void DecodePixels(PLBmp* bmp) override;
  void Close() override;

  // An exception of the source inside giflib's read callback, thrown again outside it.
  std::exception_ptr m_Pending;

 private:
  [[noreturn]] void RaiseGifError(int code);
  GifFileType* m_gif = nullptr;
};
