#include "ingest/DocumentInfoFile.h"

#include <cstring>

namespace DocumentInfoFile {

namespace {
template <class T>
void Put(std::vector<BYTE>& b, std::size_t offset, T v) {
  std::memcpy(b.data() + offset, &v, sizeof v);
}
}  // namespace

std::vector<BYTE> Build(FILESNODE* r) {
  std::vector<BYTE> b(kSize, 0);
  std::memset(r->documentationSummary.data() + kClearedSummaryWord, 0, 4);
  Put<WORD>(b, kVersionOffset, kVersion);
  Put<std::int32_t>(b, kColourOffset, r->colour);
  Put<std::int16_t>(b, kRedOffset, r->redChannel);
  Put<std::int16_t>(b, kGreenOffset, r->greenChannel);
  Put<std::int16_t>(b, kBlueOffset, r->blueChannel);
  Put<std::int16_t>(b, kGreyOffset, r->greyChannel);
  Put<float>(b, kColumnScaleOffset, r->columnScale);
  Put<float>(b, kRowScaleOffset, r->rowScale);
  Put<std::int16_t>(b, kDisplayChannelOffset, r->displayChannel);
  Put<std::int16_t>(b, kSatelliteOffset, r->satellite);
  std::memcpy(b.data() + kSummaryOffset, r->documentationSummary.data(), kGvarDocumentationSummarySize);
  Put<WORD>(b, kRowCountOffset, static_cast<WORD>(kGvarMaxDisplayRows));
  const GVAR_DETECTOR_RECORD missing;
  std::size_t o = kRowsOffset;
  for (int row = 0; row < kGvarMaxDisplayRows; ++row) {
    for (int c = 0; c < 3; ++c, o += kRowRecordSize) {
      const GVAR_DETECTOR_RECORD& d =
          static_cast<std::size_t>(row) < r->rowRecords.size() ? r->rowRecords[row][c] : missing;
      Put<std::int16_t>(b, o, d.index);
      Put<float>(b, o + 4, d.bias);
      Put<float>(b, o + 8, d.scale);
    }
  }
  return b;
}

}  // namespace DocumentInfoFile
