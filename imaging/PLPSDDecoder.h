#pragma once
// Photoshop files: the merged image of greyscale, indexed and RGB files with
// 8-bit channels, uncompressed or run-length coded; the resolution from the
// image resources.
#include <array>
#include <vector>

#include "imaging/PLPicDecoder.h"

class PLPSDDecoder : public PLPicDecoder {
 public:
  void Open(PLDataSource* source) override;
  void DecodePixels(PLBmp* bmp) override;
  void Close() override;

 private:
  struct LayerChannel {
    std::int16_t id = 0;
    std::uint32_t length = 0;
  };
  struct Layer {
    std::int32_t top = 0, left = 0, bottom = 0, right = 0;
    std::vector<LayerChannel> channels;
    PLBYTE blendSignature[4] = {}, blendKey[4] = {};
    PLBYTE opacity = 0, clipping = 0, flags = 0;
    std::uint32_t extraLength = 0;
  };

  void ReadResources(PLDataSource* source);
  void ReadLayers(PLDataSource* source);
  // Stores channel `c` of a line into the bitmap.
  void PutChannel(PLBmp* bmp, int y, int c, const PLBYTE* data) const;

  int m_Channels = 0, m_Mode = 0;
  std::array<PLPixel32, 256> m_Pal{};
  std::vector<Layer> m_Layers;
  std::int64_t m_ImageDataAt = 0;
};
