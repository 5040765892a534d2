#pragma once
// JPEG files through libjpeg: greyscale to "L8", colour to "X8R8G8B8"; the
// EXIF block of the file is parsed on opening.
#include <memory>

#include "imaging/PLExif.h"
#include "imaging/PLJPEGIO.h"
#include "imaging/PLPicDecoder.h"

class PLJPEGDecoder : public PLPicDecoder {
 public:
  PLJPEGDecoder();
  ~PLJPEGDecoder() override;

  void Open(PLDataSource* source) override;
  void DecodePixels(PLBmp* bmp) override;
  void Close() override;

  void SetFastDecoding(bool fast) { m_bFast = fast; }
  // The EXIF entries of the open file (null when closed).
  PLExifReader* GetExifData() const { return m_pExif.get(); }

 private:
  // Leaves libjpeg after its error exit: aborts the decompression and raises.
  [[noreturn]] void RaiseLibraryError();
  void ReadLines(PLBmp* bmp, JSAMPLE* line);

  jpeg_decompress_struct m_cinfo;
  PLJPEGErrorManager m_err;
  bool m_bFast = true;
  std::unique_ptr<PLExifReader> m_pExif;
};
