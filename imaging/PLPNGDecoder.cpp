/*
 * Decodes PNG data through libpng, straight into the bitmap's lines. Open creates the libpng
 * structs and reads up to the pixels, choosing the bitmap format and the matching transformations;
 * DecodePixels fills the palette and reads the rows with the same structs. Libpng's allocations
 * are held to a limit kept in the decoder. An exception of the data source is kept in m_Client
 * while libpng is left by longjmp, and RaiseLibraryError throws it again.
 */
#include "imaging/PLPNGDecoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// No chunk a picture carries (text, profile, palette) comes near 8 MB: a hostile chunk
// length is refused rather than allocated. The picture's size is left to the bitmap's
// own limit; libpng's row buffers, which grow with the width, are made only once the
// bitmap has been created.
constexpr png_alloc_size_t kPngLargestAllocation = 8 * 1024 * 1024;

// A null return makes libpng treat the request as a failed allocation.
png_voidp PLPNGLimitedMalloc(png_structp png, png_alloc_size_t size) {
  const auto* d = static_cast<const PLPNGDecoder*>(png_get_mem_ptr(png));
  return size <= d->m_AllocationLimit ? std::malloc(size) : nullptr;
}

void PLPNGFree(png_structp, png_voidp p) { std::free(p); }

void PLPNGReadFromSource(png_structp png, png_bytep data, png_size_t length) {
  auto* d = static_cast<PLPNGDecoder*>(png_get_io_ptr(png));
  try {
    std::memcpy(data, d->GetDataSource()->ReadNBytes(int(length)), length);
  } catch (...) {
    d->m_Client.pending = std::current_exception();
    png_error(png, "Read error");
  }
}

}  // namespace

PLPNGDecoder::~PLPNGDecoder() { Destroy(); }

// Can be called repeatedly: the pointers are null afterwards, and Open, Close and the destructor
// all depend on that.
void PLPNGDecoder::Destroy() {
  if (m_png) png_destroy_read_struct(&m_png, m_info ? &m_info : nullptr, nullptr);
  m_png = nullptr;
  m_info = nullptr;
}

void PLPNGDecoder::RaiseLibraryError() {
  if (m_Client.pending) {
    std::exception_ptr p = m_Client.pending;
    // Cleared before the throw so that a later libpng error is not reported as this exception.
    m_Client.pending = nullptr;
    std::rethrow_exception(p);
  }
  RaiseError(PL_ERR_BAD_HEADER, m_Client.message);
}

void PLPNGDecoder::Open(PLDataSource*) {
  Destroy();
  m_Client.pending = nullptr;
  // Must be set before the struct is created, since libpng already allocates through
  // PLPNGLimitedMalloc there.
  m_AllocationLimit = kPngLargestAllocation;
  m_png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &m_Client, PLPNGErrorCallback, PLPNGWarningCallback, this,
                                   PLPNGLimitedMalloc, PLPNGFree);
  if (m_png) m_info = png_create_info_struct(m_png);
  if (!m_png || !m_info) throw PLTextException(PL_ERR_NO_MEMORY, "Out of memory");
  // Lifts libpng's own default limits on width and height.
  png_set_user_limits(m_png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_set_chunk_malloc_max(m_png, kPngLargestAllocation);
  png_set_read_fn(m_png, this, PLPNGReadFromSource);
  if (setjmp(png_jmpbuf(m_png))) RaiseLibraryError();
  ReadHeader();
}

void PLPNGDecoder::ReadHeader() {
  png_read_info(m_png, m_info);
  png_uint_32 width = 0, height = 0;
  int interlace = 0;
  png_get_IHDR(m_png, m_info, &width, &height, &m_BitDepth, &m_ColorType, &interlace, nullptr, nullptr);
  const PLPixelFormat* pf = &PLPixelFormat::L8;
  switch (m_ColorType) {
    case PNG_COLOR_TYPE_GRAY: pf = &PLPixelFormat::L8; break;
    case PNG_COLOR_TYPE_PALETTE: pf = &PLPixelFormat::I8; break;
    case PNG_COLOR_TYPE_RGB: pf = &PLPixelFormat::R8G8B8; break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      png_set_gray_to_rgb(m_png);
      pf = &PLPixelFormat::A8R8G8B8;
      break;
    default: pf = &PLPixelFormat::A8R8G8B8; break;
  }
  if (m_BitDepth == 16) png_set_strip_16(m_png);
  // Gives each 1, 2 or 4-bit pixel a byte of its own without scaling it; the palette made in
  // DecodePixels maps the small values to grey.
  if (m_BitDepth < 8) png_set_packing(m_png);
  if (pf->GetBitsPerPixel() >= 24) png_set_bgr(m_png);
  // Lets png_read_image run all the passes of an interlaced file.
  png_set_interlace_handling(m_png);

  PLPoint res{0, 0};
  png_uint_32 xppm = 0, yppm = 0;
  int unit = 0;
  // Pixels per metre become rounded dots per inch: 2835 / 39.37 + 0.5 is cut to 72.
  if (png_get_pHYs(m_png, m_info, &xppm, &yppm, &unit) && unit == PNG_RESOLUTION_METER)
    res = PLPoint{int(xppm / 39.37 + 0.5), int(yppm / 39.37 + 0.5)};
  if (width > 0x7fffffff || height > 0x7fffffff) RaiseError(PL_ERR_BAD_HEADER, "Image too large");
  SetDescription(int(width), int(height), res, *pf);
}

void PLPNGDecoder::DecodePixels(PLBmp* bmp) {
  if (m_ColorType == PNG_COLOR_TYPE_GRAY) {
    // 2-bit grey has four entries: 0, 85, 170 and 255. For 16-bit files the samples were cut to 8
    // bits, hence the min.
    const int entries = 1 << std::min(m_BitDepth, 8);
    for (int i = 0; i < entries; ++i) {
      const PLBYTE v = PLBYTE(i * 255 / (entries - 1));
      bmp->SetPaletteEntry(PLBYTE(i), v, v, v, 255);
    }
  } else if (m_ColorType == PNG_COLOR_TYPE_PALETTE) {
    png_colorp palette = nullptr;
    int n = 0;
    if (png_get_PLTE(m_png, m_info, &palette, &n))
      for (int i = 0; i < n && i < 256; ++i)
        bmp->SetPaletteEntry(PLBYTE(i), palette[i].red, palette[i].green, palette[i].blue, 255);
  }
  // The jump target set in Open became invalid when Open returned, so a new one is needed here.
  if (setjmp(png_jmpbuf(m_png))) RaiseLibraryError();
  ReadImage(bmp);
}

void PLPNGDecoder::ReadImage(PLBmp* bmp) {
  // The row buffers take at most 8 bytes a pixel (16-bit RGBA) of a width the bitmap holds.
  m_AllocationLimit = std::max(kPngLargestAllocation, png_alloc_size_t(bmp->GetWidth()) * 8 + 1024);
  // Here libpng allocates its row buffers, the reason for the raised limit: a width of 2,000,000
  // allows 16,001,024 bytes.
  png_read_update_info(m_png, m_info);
  // Back to the lower limit before the remaining chunks are read.
  m_AllocationLimit = kPngLargestAllocation;
  png_read_image(m_png, bmp->GetLineArray());
  png_read_end(m_png, nullptr);
}

void PLPNGDecoder::Close() {
  Destroy();
  PLPicDecoder::Close();
}
