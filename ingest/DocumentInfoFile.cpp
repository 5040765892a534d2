/*
 * Converts between an image record and the packed bytes of its information file. Build lays out
 * the whole file at fixed offsets, while Read accepts three layouts of the head, told apart by the
 * version word. ReadFile feeds Read from disk, and MakeNavigation decodes the navigation from the
 * summary that Read copied. Numbers keep the machine's own byte order, so the little-endian format
 * relies on a little-endian machine.
 */
#include "ingest/DocumentInfoFile.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace DocumentInfoFile {

namespace {
// Copies bytes instead of casting a pointer, because fields such as the float at offset 14 are not
// aligned. The type named by the caller sets the width in the file.
template <class T>
void Put(std::vector<BYTE>& b, std::size_t offset, T v) {
  std::memcpy(b.data() + offset, &v, sizeof v);
}
template <class T>
T Get(const BYTE* data, std::size_t offset) {
  T v{};
  std::memcpy(&v, data + offset, sizeof v);
  return v;
}
}  // namespace

std::vector<BYTE> Build(FILESNODE* r) {
  // Starting from zeros keeps the reserved words and each row record's alignment bytes at 0.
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
  // The table has its full length whatever the image's height. Row r, channel c starts at 584 +
  // (3r + c) * 12, so row 2, channel 1 is at 668.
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

bool Read(const BYTE* data, std::size_t size, Values* v) {
  // This covers the fields up to the display channel, which sit at the same offsets in each
  // version.
  if (!data || size < kSatelliteOffset) return false;
  Values r;
  r.version = Get<WORD>(data, kVersionOffset);
  // The summary starts at 24 in version 1, at 26 in version 2 and at 34 from version 3 on.
  std::size_t summary = kSatelliteOffset;
  if (r.version >= 2) summary += 2;
  if (r.version >= 3) summary += 8;
  if (size < summary + kGvarDocumentationSummarySize) return false;
  r.colour = Get<std::int32_t>(data, kColourOffset);
  r.red = Get<std::int16_t>(data, kRedOffset);
  r.green = Get<std::int16_t>(data, kGreenOffset);
  r.blue = Get<std::int16_t>(data, kBlueOffset);
  r.grey = Get<std::int16_t>(data, kGreyOffset);
  r.columnScale = Get<float>(data, kColumnScaleOffset);
  r.rowScale = Get<float>(data, kRowScaleOffset);
  r.displayChannel = Get<std::int16_t>(data, kDisplayChannelOffset);
  if (r.version >= 2) r.satellite = Get<std::int16_t>(data, kSatelliteOffset);
  std::memcpy(r.summary.data(), data + summary, r.summary.size());
  *v = r;
  return true;
}

bool ReadFile(const std::string& path, Values* v) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) return false;
  // The head is all a reader needs: the row table after it is not read.
  std::vector<BYTE> head(kSummaryOffset + kGvarDocumentationSummarySize);
  // A short read is not rejected here: Read gets the real byte count and decides by version
  // whether it is enough.
  const std::size_t n = std::fread(head.data(), 1, head.size(), f.get());
  return Read(head.data(), n, v);
}

void MakeNavigation(const Values& v, CGVARNavigation* n) {
  const BYTE* s = v.summary.data();
  // Build clears this word, so a file it wrote gives 0 here.
  n->valid = Get<std::int32_t>(s, 40);
  n->firstLine = Get<std::int16_t>(s, 44);
  n->lastLine = Get<std::int16_t>(s, 46);
  n->firstColumn = Get<std::int16_t>(s, 48);
  n->lastColumn = Get<std::int16_t>(s, 50);
  n->referenceLine = Get<std::int16_t>(s, 52);
  n->referenceColumn = Get<std::int16_t>(s, 54);
  const float latitude = Get<float>(s, 56), longitude = Get<float>(s, 60);
  n->subSatelliteLatitude = std::isfinite(latitude) ? latitude : 0.0;
  n->subSatelliteLongitude = std::isfinite(longitude) ? longitude : 0.0;
  n->documentationValue1 = Get<std::int16_t>(s, 64);
  n->documentationValue2 = Get<std::int16_t>(s, 66);
  n->satelliteNumber = v.satellite;
  n->imageFormat = v.displayChannel;
  // A damaged scale would make every mapping meaningless.
  const double scale = v.columnScale;
  n->SetScale(std::isfinite(scale) && scale > 0.0 && scale < 1e6 ? scale : 1.0);
}

}  // namespace DocumentInfoFile
