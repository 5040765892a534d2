/*
 * Turns a bitmap into RGB scanlines and hands them to libjpeg one by one, while the compressed
 * bytes go to the data sink. One compress struct serves the encoder for its whole life, so each
 * call applies the settings afresh. Errors inside libjpeg come back to the setjmp point in
 * EncodeFormat and leave as C++ exceptions.
 */
#include "imaging/PLJPEGEncoder.h"

#include <cstring>
#include <vector>

#include "imaging/PLAnyBmp.h"

PLJPEGEncoder::PLJPEGEncoder() {
  std::memset(&m_cinfo, 0, sizeof m_cinfo);
  m_cinfo.err = PLJPEGInitErrorManager(&m_err);
  jpeg_create_compress(&m_cinfo);
}

PLJPEGEncoder::~PLJPEGEncoder() { jpeg_destroy_compress(&m_cinfo); }

void PLJPEGEncoder::EncodeFormat(PLBmp* bmp, PLDataSink* sink) {
  // Pixels are read as 4-byte quads; other depths are converted first.
  PLAnyBmp converted;
  PLBmp* source = bmp;
  if (bmp->GetBitsPerPixel() != 32) {
    converted.CopyInFormat(*bmp, PLPixelFormat::X8B8G8R8);
    source = &converted;
  }
  const int width = source->GetWidth();
  const int height = source->GetHeight();
  std::vector<JSAMPLE> line(std::size_t(width) * 3);
  PLBYTE** lines = source->GetLineArray();
  m_err.pending = nullptr;

  // Reached a second time after an error: the abort makes m_cinfo usable for the next file, and a
  // kept sink exception wins over libjpeg's message.
  if (setjmp(m_err.jump)) {
    jpeg_abort_compress(&m_cinfo);
    m_pExif.reset();
    if (m_err.pending) std::rethrow_exception(m_err.pending);
    RaiseError(PL_ERR_CODEC, m_err.message);
  }
  PLJPEGSetDestination(&m_cinfo, sink);
  m_cinfo.image_width = JDIMENSION(width);
  m_cinfo.image_height = JDIMENSION(height);
  m_cinfo.input_components = 3;
  m_cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&m_cinfo);
  // A resolution is kept in dots per inch (libjpeg's default unit would make it an aspect ratio).
  const PLPoint res = bmp->GetResolution();
  m_cinfo.X_density = UINT16(res.x);
  m_cinfo.Y_density = UINT16(res.y);
  if (res.x > 0 && res.y > 0) m_cinfo.density_unit = 1;
  m_cinfo.dct_method = JDCT_FLOAT;
  // Has to follow jpeg_set_defaults, which sets the quality tables itself.
  if (m_iQuality != 0) jpeg_set_quality(&m_cinfo, m_iQuality, TRUE);
  m_cinfo.optimize_coding = m_bOptimizeCoding ? TRUE : FALSE;
  m_cinfo.smoothing_factor = m_iSmoothingFactor;
  if (m_iDensityX != 0 || m_iDensityY != 0) {
    m_cinfo.density_unit = 1;
    m_cinfo.X_density = UINT16(m_iDensityX);
    m_cinfo.Y_density = UINT16(m_iDensityY);
  }
  jpeg_start_compress(&m_cinfo, TRUE);
  // Extra markers are accepted only between jpeg_start_compress and the first scanline.
  if (m_pExif) m_pExif->WriteToJPEG(&m_cinfo);
  for (int y = 0; y < height; ++y) {
    const PLBYTE* in = lines[y];
    for (int x = 0; x < width; ++x) {
      // Bytes 2, 1 and 0 of a quad become red, green and blue; byte 3 is dropped.
      line[std::size_t(3 * x)] = in[4 * x + 2];
      line[std::size_t(3 * x + 1)] = in[4 * x + 1];
      line[std::size_t(3 * x + 2)] = in[4 * x];
    }
    JSAMPROW row = line.data();
    jpeg_write_scanlines(&m_cinfo, &row, 1);
    ReportProgress(double(y + 1) / height);
  }
  jpeg_finish_compress(&m_cinfo);
  m_pExif.reset();
}
