#pragma once
// The decoder the rest of the program uses: it recognises the format from the
// first bytes of the data (a metafile from the source's name) and forwards to
// the matching decoder.
#include <memory>

#include "imaging/PLPicDecoder.h"

class PLAnyPicDecoder : public PLPicDecoder {
 public:
  enum FileType {
    PL_FT_UNKNOWN = 0,
    PL_FT_WINBMP = 1,
    PL_FT_MACPICT = 2,
    PL_FT_TARGA = 3,
    PL_FT_TIFF = 4,
    PL_FT_JPEG = 5,
    PL_FT_PNG = 6,
    PL_FT_EPSTIFF = 7,
    PL_FT_WMF = 8,
    PL_FT_EMF = 9,
    PL_FT_PCX = 10,
    PL_FT_PGM = 11,
    PL_FT_GIF = 12,
    PL_FT_PPM = 13,
    PL_FT_PSD = 14,
    PL_FT_SGI = 15,
    PL_FT_IFF = 16,
  };

  PLAnyPicDecoder();
  ~PLAnyPicDecoder() override;

  void Open(PLDataSource* source) override;
  void DecodePixels(PLBmp* bmp) override;
  void Close() override;

  // The file type of the first `size` bytes; bytes beyond them never match.
  static int DetectFileType(const PLBYTE* data, int size);
  int GetFileFormat() const { return m_Type; }

 private:
  PLPicDecoder* DecoderFor(int type) const;

  int m_Type = PL_FT_UNKNOWN;
  PLPicDecoder* m_pCurDec = nullptr;
  bool m_bOwnsDecoder = false;

  // One decoder per format; a null one refuses its type as not built in.
  std::unique_ptr<PLPicDecoder> m_pBmpDec;
  std::unique_ptr<PLPicDecoder> m_pPictDec;
  std::unique_ptr<PLPicDecoder> m_pTGADec;
  std::unique_ptr<PLPicDecoder> m_pTIFFDec;
  std::unique_ptr<PLPicDecoder> m_pJPEGDec;
  std::unique_ptr<PLPicDecoder> m_pPNGDec;
  // Windows and enhanced metafiles.
  std::unique_ptr<PLPicDecoder> m_pWEMFDec;
  std::unique_ptr<PLPicDecoder> m_pPCXDec;
  std::unique_ptr<PLPicDecoder> m_pPGMDec;
  std::unique_ptr<PLPicDecoder> m_pGIFDec;
  std::unique_ptr<PLPicDecoder> m_pPPMDec;
  std::unique_ptr<PLPicDecoder> m_pPSDDec;
};
