/*
 * Opens a picture of any supported kind by choosing one of the decoders it owns and passing the
 * work on. Open settles the type from the source's name or else from its first bytes, maps it to a
 * decoder and opens that on the same source. DecodePixels and Close then work through m_pCurDec,
 * so Open comes first, and Close comes before the next Open, which drops that pointer without
 * closing the decoder.
 */
#include "imaging/PLAnyPicDecoder.h"

#include <algorithm>
#include <cctype>
#include <cwctype>
#include <string>

#include "imaging/PLBmpDecoder.h"
#include "imaging/PLGIFDecoder.h"
#include "imaging/PLJPEGDecoder.h"
#include "imaging/PLPCXDecoder.h"
#include "imaging/PLPNGDecoder.h"
#include "imaging/PLPNMDecoder.h"
#include "imaging/PLPSDDecoder.h"
#include "imaging/PLPictDecoder.h"
#include "imaging/PLTGADecoder.h"
#include "imaging/PLTIFFDecoder.h"
#include "imaging/PLWEMFDecoder.h"

PLAnyPicDecoder::PLAnyPicDecoder()
    : m_pBmpDec(std::make_unique<PLBmpDecoder>()),
      m_pTGADec(std::make_unique<PLTGADecoder>()),
      m_pTIFFDec(std::make_unique<PLTIFFDecoder>()),
      m_pJPEGDec(std::make_unique<PLJPEGDecoder>()),
      m_pPNGDec(std::make_unique<PLPNGDecoder>()),
      m_pWEMFDec(std::make_unique<PLWEMFDecoder>()),
      m_pPCXDec(std::make_unique<PLPCXDecoder>()),
      m_pPGMDec(std::make_unique<PLPGMDecoder>()),
      m_pGIFDec(std::make_unique<PLGIFDecoder>()),
      m_pPPMDec(std::make_unique<PLPPMDecoder>()),
      m_pPSDDec(std::make_unique<PLPSDDecoder>()) {
  // JPEG data inside PICT files goes to the JPEG decoder above.
  m_pPictDec = std::make_unique<PLPictDecoder>(static_cast<PLJPEGDecoder*>(m_pJPEGDec.get()));
}

PLAnyPicDecoder::~PLAnyPicDecoder() { PLAnyPicDecoder::Close(); }

// The tests run in order and the first match wins. A null pointer counts as no bytes.
int PLAnyPicDecoder::DetectFileType(const PLBYTE* p, int size) {
  if (!p || size < 0) size = 0;
  // Past the end this gives -1, which equals no byte value, so the tests need no length checks of
  // their own.
  const auto at = [&](int i) -> int { return i < size ? p[i] : -1; };
  const auto starts = [&](std::initializer_list<int> bytes) {
    int i = 0;
    for (int b : bytes)
      if (at(i++) != b) return false;
    return true;
  };
  const auto le32 = [&](int i) -> std::uint32_t {
    if (i + 4 > size) return 0;
    return std::uint32_t(p[i]) | (std::uint32_t(p[i + 1]) << 8) | (std::uint32_t(p[i + 2]) << 16) |
           (std::uint32_t(p[i + 3]) << 24);
  };
  const auto oneOf = [](int v, std::initializer_list<int> set) { return std::find(set.begin(), set.end(), v) != set.end(); };

  if ((at(0) == 'B' && (at(1) == 'A' || at(1) == 'M')) || starts({'I', 'C'}) ||
      (at(0) == 'C' && (at(1) == 'I' || at(1) == 'P')))
    return PL_FT_WINBMP;
  // Targa files have no signature at the start, so plausible header fields must do: colour map
  // type, image type, colour map entry size and bits per pixel.
  if (oneOf(at(1), {0, 1}) && oneOf(at(2), {0, 1, 2, 3, 9, 10, 11}) && oneOf(at(7), {0, 8, 15, 16, 24, 32}) &&
      oneOf(at(16), {8, 15, 16, 24, 32}))
    return PL_FT_TARGA;
  if (starts({'G', 'I', 'F', '8'})) return PL_FT_GIF;
  if (starts({0x49, 0x49, 0x2A, 0x00}) || starts({0x4D, 0x4D, 0x00, 0x2A})) return PL_FT_TIFF;
  // A PICT file has a 512-byte header, a 2-byte size and an 8-byte frame, which puts the version
  // opcode at 512 + 2 + 8 = 522.
  if (size > 540 && at(522) == 0x00 && at(523) == 0x11 &&
      ((at(524) == 0x02 && at(525) == 0xFF) || at(524) == 0x01))
    return PL_FT_MACPICT;
  if (size > 540 && at(522) == 0x11 && at(523) == 0x01 && at(524) == 0x01 && at(525) == 0x00) return PL_FT_MACPICT;
  if (starts({0xFF, 0xD8, 0xFF})) return PL_FT_JPEG;
  if (starts({0x89, 0x50, 0x4E, 0x47})) return PL_FT_PNG;
  // A non-zero le32(24) also proves that 28 bytes are there, so Open can read the offset at bytes
  // 20 to 23.
  if ((starts({0xC5, 0xD0, 0xD3, 0xC6}) || starts({0xC6, 0xD3, 0xD0, 0xC5})) && le32(20) != 0 && le32(24) != 0)
    return PL_FT_EPSTIFF;
  if (at(0) == 0x0A && at(2) == 0x01) return PL_FT_PCX;
  if (at(0) == 'P' && (at(1) == '2' || at(1) == '5')) return PL_FT_PGM;
  if (at(0) == 'P' && (at(1) == '3' || at(1) == '6')) return PL_FT_PPM;
  if (starts({'8', 'B', 'P', 'S'})) return PL_FT_PSD;
  // SGI and IFF are recognised though DecoderFor has no decoder for them, so Open reports them as
  // not built in rather than unknown.
  if (starts({0x01, 0xDA})) return PL_FT_SGI;
  if (starts({'F', 'O', 'R', 'M'})) return PL_FT_IFF;
  return PL_FT_UNKNOWN;
}

PLPicDecoder* PLAnyPicDecoder::DecoderFor(int type) const {
  switch (type) {
    case PL_FT_WINBMP: return m_pBmpDec.get();
    case PL_FT_MACPICT: return m_pPictDec.get();
    case PL_FT_TARGA: return m_pTGADec.get();
    case PL_FT_TIFF:
    case PL_FT_EPSTIFF: return m_pTIFFDec.get();
    case PL_FT_JPEG: return m_pJPEGDec.get();
    case PL_FT_PNG: return m_pPNGDec.get();
    case PL_FT_WMF:
    case PL_FT_EMF: return m_pWEMFDec.get();
    case PL_FT_PCX: return m_pPCXDec.get();
    case PL_FT_PGM: return m_pPGMDec.get();
    case PL_FT_GIF: return m_pGIFDec.get();
    case PL_FT_PPM: return m_pPPMDec.get();
    case PL_FT_PSD: return m_pPSDDec.get();
    default: return nullptr;
  }
}

void PLAnyPicDecoder::Open(PLDataSource* source) {
  m_Type = PL_FT_UNKNOWN;
  m_bOwnsDecoder = false;
  m_pCurDec = nullptr;

  // The name alone can give WMF or EMF, since DetectFileType returns neither. A match anywhere in
  // the name settles the type, and the bytes are not tested.
  if (const wchar_t* wide = source->GetNameW()) {
    std::wstring upper(wide);
    for (wchar_t& c : upper) c = wchar_t(std::towupper(wint_t(c)));
    if (upper.find(L".WMF") != std::wstring::npos)
      m_Type = PL_FT_WMF;
    else if (upper.find(L".EMF") != std::wstring::npos)
      m_Type = PL_FT_EMF;
  } else {
    std::string upper(source->GetName());
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    if (upper.find(".WMF") != std::string::npos)
      m_Type = PL_FT_WMF;
    else if (upper.find(".EMF") != std::string::npos)
      m_Type = PL_FT_EMF;
  }

  const int n = std::min(source->GetBytesLeft(), 1024);
  const PLBYTE* first = source->GetBufferPtr(n);
  if (m_Type == PL_FT_UNKNOWN) m_Type = DetectFileType(first, n);

  if (m_Type == PL_FT_UNKNOWN) RaiseError(PL_ERR_UNKNOWN_TYPE, "Unknown file type.");
  if (m_Type == PL_FT_EPSTIFF) {
    const std::uint32_t offset = std::uint32_t(first[20]) | (std::uint32_t(first[21]) << 8) |
                                 (std::uint32_t(first[22]) << 16) | (std::uint32_t(first[23]) << 24);
    // The TIFF part must begin inside the file; its decoder then starts at that part.
    if (offset >= std::uint32_t(source->GetFileSize())) PLDataSource::RaiseEndOfFile();
    source->Skip(int(offset));
  }
  PLPicDecoder* decoder = DecoderFor(m_Type);
  if (!decoder) RaiseError(PL_ERR_NOT_BUILT, "Library not compiled for this file type.");
  // Set before the decoder opens, so that Close still reaches it if opening throws.
  m_pCurDec = decoder;
  LendSource(decoder, source);
  decoder->Open(source);
  CopyDescription(*decoder);
}

void PLAnyPicDecoder::DecodePixels(PLBmp* bmp) {
  m_pCurDec->DecodePixels(bmp);
  // Copied again after decoding, so that changes the decoder made to its description meanwhile
  // show here too.
  CopyDescription(*m_pCurDec);
}

void PLAnyPicDecoder::Close() {
  if (m_pCurDec) m_pCurDec->Close();
  if (m_bOwnsDecoder) delete m_pCurDec;
  m_bOwnsDecoder = false;
  // With the pointer cleared, a second Close, such as the destructor's, leaves the decoder alone.
  m_pCurDec = nullptr;
  PLPicDecoder::Close();
}
