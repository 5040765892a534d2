/*
 * Decodes the first GIF image that lies wholly inside the logical screen into an 8-bit bitmap with
 * its palette. Open must come first: it creates the giflib handle DecodePixels works on, and Close
 * frees it. giflib pulls its bytes through PLGIFReadFromSource; an exception from the data source
 * waits in m_Pending until RaiseGifError throws it again.
 */
#include "imaging/PLGIFDecoder.h"

#include <cstring>
#include <string>

namespace {

int PLGIFReadFromSource(GifFileType* gif, GifByteType* data, int n) {
  auto* d = static_cast<PLGIFDecoder*>(gif->UserData);
  try {
    std::memcpy(data, d->GetDataSource()->ReadNBytes(n), std::size_t(n));
  } catch (...) {
    // An exception must not unwind through giflib's C code, so it is stored, and the short read of
    // 0 makes giflib report an error.
    d->m_Pending = std::current_exception();
    return 0;
  }
  return n;
}

}  // namespace

PLGIFDecoder::~PLGIFDecoder() {
  if (m_gif) DGifCloseFile(m_gif, nullptr);
}

void PLGIFDecoder::RaiseGifError(int code) {
  if (m_Pending) {
    std::exception_ptr p = m_Pending;
    // Cleared first so that a later giflib error does not raise the old exception again.
    m_Pending = nullptr;
    std::rethrow_exception(p);
  }
  const char* text = GifErrorString(code);
  RaiseError(PL_ERR_BAD_HEADER, std::string("GIF decoder: ") + (text ? text : "unknown error"));
}

void PLGIFDecoder::Open(PLDataSource*) {
  if (m_gif) return;
  m_Pending = nullptr;
  int error = 0;
  m_gif = DGifOpen(this, PLGIFReadFromSource, &error);
  if (!m_gif) RaiseGifError(error);
  SetDescription(m_gif->SWidth, m_gif->SHeight, PLPoint{0, 0}, PLPixelFormat::I8);
}

void PLGIFDecoder::DecodePixels(PLBmp* bmp) {
  const int screenW = m_gif->SWidth, screenH = m_gif->SHeight;
  PLBYTE** lines = bmp->GetLineArray();
  for (int y = 0; y < screenH; ++y) std::memset(lines[y], m_gif->SBackGroundColor, std::size_t(screenW));
  int transparent = -1;
  const ColorMapObject* map = m_gif->SColorMap;
  bool drawn = false;
  GifRecordType type = UNDEFINED_RECORD_TYPE;
  while (!drawn) {
    // giflib's errors end the picture: a damaged file must not spin here.
    if (DGifGetRecordType(m_gif, &type) == GIF_ERROR) RaiseGifError(m_gif->Error);
    if (type == TERMINATE_RECORD_TYPE) break;
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(m_gif, &code, &ext) == GIF_ERROR) RaiseGifError(m_gif->Error);
      // Byte 0 is the block's length, bit 0 of byte 1 says that a transparent index is given, and
      // byte 4 is that index.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4 && (ext[1] & 1)) transparent = ext[4];
      while (ext) {
        if (DGifGetExtensionNext(m_gif, &ext) == GIF_ERROR) RaiseGifError(m_gif->Error);
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(m_gif) == GIF_ERROR) RaiseGifError(m_gif->Error);
    const GifImageDesc& desc = m_gif->Image;
    const bool inside = desc.Left >= 0 && desc.Top >= 0 && desc.Width > 0 && desc.Height > 0 &&
                        desc.Left + desc.Width <= screenW && desc.Top + desc.Height <= screenH;
    // The image's data has to be read through before giflib can reach the next record.
    if (!inside) {
      // Skip its data, line by line, into a scratch line.
      std::vector<GifPixelType> scratch(std::size_t(std::max(desc.Width, 1)));
      for (int i = 0; i < desc.Height && desc.Width > 0; ++i)
        if (DGifGetLine(m_gif, scratch.data(), desc.Width) == GIF_ERROR) RaiseGifError(m_gif->Error);
      continue;
    }
    if (desc.ColorMap) map = desc.ColorMap;
    if (desc.Interlace) {
      // Four passes fill the rows in file order: with 8 rows they are 0, then 4, then 2 and 6,
      // then 1, 3, 5 and 7.
      static const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass)
        for (int row = start[pass]; row < desc.Height; row += step[pass])
          if (DGifGetLine(m_gif, lines[desc.Top + row] + desc.Left, desc.Width) == GIF_ERROR)
            RaiseGifError(m_gif->Error);
    } else {
      for (int row = 0; row < desc.Height; ++row)
        if (DGifGetLine(m_gif, lines[desc.Top + row] + desc.Left, desc.Width) == GIF_ERROR)
          RaiseGifError(m_gif->Error);
    }
    drawn = true;
  }
  if (map && map->Colors) {
    for (int i = 0; i < map->ColorCount && i < 256; ++i)
      bmp->SetPaletteEntry(PLBYTE(i), map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue,
                           i == transparent ? 0 : 255);
  }
  // The map has no such entry, so the loop above did not reach it; the bitmap's own colour stays
  // and only alpha changes.
  if (transparent >= 0 && (!map || transparent >= map->ColorCount)) {
    const PLPixel32 e = bmp->GetPalette()[transparent];
    bmp->SetPaletteEntry(PLBYTE(transparent), e.r, e.g, e.b, 0);
  }
}

void PLGIFDecoder::Close() {
  if (m_gif) DGifCloseFile(m_gif, nullptr);
  // Stops the destructor from closing the handle twice and lets Open start afresh.
  m_gif = nullptr;
  PLPicDecoder::Close();
}
