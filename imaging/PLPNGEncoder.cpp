/*
 * Writes a bitmap as PNG through libpng, with the output passed to the data sink by a callback.
 * EncodeFormat owns whatever needs cleaning up: the converted bitmap, the libpng structs and the
 * line buffer. Write makes the calls that produce the file and may be left at any point by
 * longjmp. The callback finds the sink and the kept exception through the encoder, so both are set
 * before writing starts.
 */
#include "imaging/PLPNGEncoder.h"

#include <cstring>
#include <vector>

#include "imaging/PLAnyBmp.h"

namespace {

void PLPNGWriteToSink(png_structp png, png_bytep data, png_size_t length) {
  auto* e = static_cast<PLPNGEncoder*>(png_get_io_ptr(png));
  // Stays 0 if the sink throws, so the exception takes the same path as a short write; png_error
  // is called once the handler has ended.
  int written = 0;
  try {
    written = e->m_pSink->WriteNBytes(int(length), data);
  } catch (...) {
    e->m_Client.pending = std::current_exception();
  }
  if (written != int(length)) png_error(png, "Error writing file");
}

// Given to libpng because a null pointer would select its default flush, which expects a C FILE.
void FlushNothing(png_structp) {}

}  // namespace

// Nothing used after the jump is changed after setjmp; the warning cannot see that.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wclobbered"
#endif

void PLPNGEncoder::EncodeFormat(PLBmp* bmp, PLDataSink* sink) {
  // PNG has no 16-bit layout of ours: such bitmaps go out as 32-bit RGB.
  PLAnyBmp converted;
  const int bits = bmp->GetBitsPerPixel();
  // The depths listed here can go to libpng without conversion.
  const bool convert = bits != 1 && bits != 8 && bits != 24 && bits != 32;
  if (convert) converted.CopyInFormat(*bmp, PLPixelFormat::X8B8G8R8);
  PLBmp* const source = convert ? &converted : bmp;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &m_Client, PLPNGErrorCallback, PLPNGWarningCallback);
  if (!png) RaiseError(PL_ERR_NO_MEMORY, "Out of memory");
  png_set_compression_level(png, m_CompressionLevel);
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    RaiseError(PL_ERR_NO_MEMORY, "Out of memory");
  }
  m_pSink = sink;
  m_Client.pending = nullptr;
  png_set_write_fn(png, this, PLPNGWriteToSink, FlushNothing);
  // The 1-bit line copy lives outside the jump.
  std::vector<PLBYTE> inverted(std::size_t((source->GetWidth() + 7) / 8));
  if (setjmp(png_jmpbuf(png))) {
    // The structs have no destructor of their own, so they are freed before either throw.
    png_destroy_write_struct(&png, &info);
    if (m_Client.pending) std::rethrow_exception(m_Client.pending);
    RaiseError(PL_ERR_CODEC, m_Client.message);
  }
  Write(source, png, info, inverted.data());
  png_destroy_write_struct(&png, &info);
}

void PLPNGEncoder::Write(PLBmp* bmp, void* pngv, void* infov, PLBYTE* flipped) {
  auto png = static_cast<png_structp>(pngv);
  auto info = static_cast<png_infop>(infov);
  const int bits = bmp->GetBitsPerPixel();
  // An alpha channel is written just for 32-bit bitmaps that declare one; otherwise the fourth
  // byte is left out.
  const bool alpha = bmp->HasAlpha() && bits == 32;
  const int width = bmp->GetWidth(), height = bmp->GetHeight();
  const int colourType = bits == 1 ? PNG_COLOR_TYPE_GRAY
                         : bits == 8 ? PNG_COLOR_TYPE_PALETTE
                         : alpha     ? PNG_COLOR_TYPE_RGB_ALPHA
                                     : PNG_COLOR_TYPE_RGB;
  png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), bits == 1 ? 1 : 8, colourType,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color palette[256] = {};
  const PLPixel32* pal = bmp->GetPalette();
  if (bits == 8 && pal) {
    for (int i = 0; i < 256; ++i) palette[i] = png_color{pal[i].r, pal[i].g, pal[i].b};
    png_set_PLTE(png, info, palette, 256);
  }
  png_color_8 sig = {};
  // States the significant bits per channel; libpng uses the fields that fit the colour type.
  sig.red = sig.green = sig.blue = png_byte(bits == 1 ? 1 : 8);
  sig.gray = png_byte(bits == 1 ? 1 : 8);
  sig.alpha = alpha ? 8 : 0;
  png_set_sBIT(png, info, &sig);
  const PLPoint res = bmp->GetResolution();
  // Dots per inch become pixels per metre, cut to whole numbers: 72 gives 2834, which PLPNGDecoder
  // rounds back to 72. A horizontal resolution of 0 means unknown and writes no chunk.
  if (res.x != 0)
    png_set_pHYs(png, info, png_uint_32(res.x * 39.37), png_uint_32(res.y * 39.37), PNG_RESOLUTION_METER);
  png_write_info(png, info);
  // When writing, a filler tells libpng to drop the fourth byte of each pixel. This and the swap
  // below concern the rows, so they follow the header chunks.
  if (bits == 32 && !alpha) png_set_filler(png, 0, PNG_FILLER_AFTER);
  if (bits >= 24) png_set_bgr(png);
  // A grey 1-bit file has black at 0: a bitmap whose entry 0 is the lighter one is written inverted.
  const bool invert = bits == 1 && pal && (pal[0].r + pal[0].g + pal[0].b > pal[1].r + pal[1].g + pal[1].b);
  const std::size_t rowBytes = std::size_t((width + 7) / 8);
  PLBYTE** lines = bmp->GetLineArray();
  for (int y = 0; y < height; ++y) {
    png_bytep row = lines[y];
    if (invert) {
      // Flipped in the caller's buffer, so the bitmap itself stays unchanged.
      for (std::size_t i = 0; i < rowBytes; ++i) flipped[i] = PLBYTE(~lines[y][i]);
      row = flipped;
    }
    png_write_row(png, row);
    ReportProgress(double(y + 1) / height);
  }
  png_write_end(png, info);
}
