#pragma once
// Windows metafiles (plain or placeable) and enhanced metafiles, played by
// the drawing layer onto a white bitmap of the picture's size. Which of the
// two a file is comes from its name (".EMF" anywhere in it, in any case).
#include <vector>

#include "imaging/PLPicDecoder.h"
#include "platform/gdi/Metafile.h"

class PLWEMFDecoder : public PLPicDecoder {
 public:
  ~PLWEMFDecoder() override;
  void Open(PLDataSource* source) override;
  void DecodePixels(PLBmp* bmp) override;
  void Close() override;

  // The size a metafile decodes to: from a placeable header's box and units
  // per inch at the screen's 96 pixels per inch, else from the frame at the
  // reference device's pixels per millimetre; 320 x 200 for an empty one.
  static void PictureSize(const ENHMETAHEADER& header, const PLACEABLEHEADER* placeable, int* width, int* height);

 private:
  HENHMETAFILE m_hemf = nullptr;
  std::vector<PLPixel32> m_palette;  // the metafile's own entries
};
