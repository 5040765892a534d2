#include "imaging/PLJPEGDecoder.h"

#include <cstring>
#include <vector>

#include <jerror.h>

PLJPEGDecoder::PLJPEGDecoder() {
  std::memset(&m_cinfo, 0, sizeof m_cinfo);
  m_cinfo.err = PLJPEGInitErrorManager(&m_err);
  jpeg_create_decompress(&m_cinfo);
}

PLJPEGDecoder::~PLJPEGDecoder() { jpeg_destroy_decompress(&m_cinfo); }

void PLJPEGDecoder::RaiseLibraryError() {
  jpeg_abort_decompress(&m_cinfo);
  std::string message = m_err.message;
  if (m_err.pub.msg_code == JERR_SOF_UNSUPPORTED)
    message = "Lossless and other JPEG processes this libjpeg cannot read are not supported (" + message + ")";
  RaiseError(PL_ERR_CODEC, message);
}

void PLJPEGDecoder::Open(PLDataSource* source) {
  const std::size_t size = std::size_t(source->GetBytesLeft());
  const PLBYTE* data = source->ReadEverything();
  m_pExif = std::make_unique<PLExifReader>();
  if (setjmp(m_err.jump)) RaiseLibraryError();
  PLJPEGSetMemorySource(&m_cinfo, data, size, source);
  jpeg_save_markers(&m_cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&m_cinfo, TRUE);
  try {
    m_pExif->ReadFromJPEG(&m_cinfo);
  } catch (...) {
    jpeg_abort_decompress(&m_cinfo);
    throw;
  }
  const bool grey = m_cinfo.jpeg_color_space == JCS_GRAYSCALE;
  PLPoint res{0, 0};
  if (m_cinfo.X_density != 1 && m_cinfo.Y_density != 1) {
    res = PLPoint{m_cinfo.X_density, m_cinfo.Y_density};
    if (m_cinfo.density_unit == 2) res = PLPoint{int(res.x * 2.54), int(res.y * 2.54)};
  }
  SetDescription(int(m_cinfo.image_width), int(m_cinfo.image_height), res,
                 grey ? PLPixelFormat::L8 : PLPixelFormat::X8R8G8B8);
}

void PLJPEGDecoder::DecodePixels(PLBmp* bmp) {
  // Lines past the bitmap's (none, unless libjpeg answered more than the header said) go here.
  std::vector<JSAMPLE> line(std::size_t(GetWidth()) * 4 + 16);
  if (setjmp(m_err.jump)) RaiseLibraryError();
  ReadLines(bmp, line.data());
}

// Every libjpeg call of the pixels, in a frame of its own: the error exit jumps
// out of it, and nothing here needs destroying.
void PLJPEGDecoder::ReadLines(PLBmp* bmp, JSAMPLE* line) {
  const bool grey = GetPixelFormat() == PLPixelFormat::L8;
  PLBYTE** lines = bmp->GetLineArray();
  m_cinfo.dct_method = JDCT_FLOAT;
  m_cinfo.do_fancy_upsampling = m_bFast ? FALSE : TRUE;
  // libjpeg-turbo writes blue, green, red and an alpha of 255 straight into the bitmap's lines.
  m_cinfo.out_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGRA;
  jpeg_start_decompress(&m_cinfo);
  while (m_cinfo.output_scanline < m_cinfo.output_height) {
    const int y = int(m_cinfo.output_scanline);
    JSAMPROW rows[4];
    int n = 0;
    for (; n < 4 && y + n < GetHeight() && y + n < int(m_cinfo.output_height); ++n) rows[n] = lines[y + n];
    if (n == 0) rows[n++] = line;
    jpeg_read_scanlines(&m_cinfo, rows, JDIMENSION(n));
  }
  jpeg_finish_decompress(&m_cinfo);
}

void PLJPEGDecoder::Close() {
  m_pExif.reset();
  jpeg_abort_decompress(&m_cinfo);
  PLPicDecoder::Close();
}
