#pragma once
// JPEG files through libjpeg: 8-bit RGB from any bitmap, with quality,
// optimised coding, smoothing and density settings, and an optional EXIF block.
#include <memory>

#include "imaging/PLExif.h"
#include "imaging/PLJPEGIO.h"
#include "imaging/PLPicEncoder.h"

class PLJPEGEncoder : public PLPicEncoder {
 public:
  PLJPEGEncoder();
  ~PLJPEGEncoder() override;

  void EncodeFormat(PLBmp* bmp, PLDataSink* sink) override;

  // 0 keeps libjpeg's default.
  void SetQuality(int quality) { m_iQuality = quality; }
  void SetOptimizeCoding(bool on) { m_bOptimizeCoding = on; }
  void SetSmoothingFactor(int factor) { m_iSmoothingFactor = factor; }
  // Dots per inch written instead of the bitmap's resolution; 0, 0 for none.
  void SetDensity(int x, int y) {
    m_iDensityX = x;
    m_iDensityY = y;
  }
  // The block written as APP1 with the next file (released after it).
  void SetExifData(std::unique_ptr<PLExifReader> exif) { m_pExif = std::move(exif); }

 private:
  jpeg_compress_struct m_cinfo;
  PLJPEGErrorManager m_err;
  int m_iQuality = 0;
  bool m_bOptimizeCoding = false;
  int m_iSmoothingFactor = 0;
  int m_iDensityX = 0, m_iDensityY = 0;
  std::unique_ptr<PLExifReader> m_pExif;
};
