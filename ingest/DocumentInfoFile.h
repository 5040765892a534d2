#pragma once
// The image document's information file ("inf"): the record's channels,
// scales, documentation summary and per-row detector records, little-endian
// and packed, always 756,584 bytes whatever the image's line count.
#include <cstddef>
#include <string>
#include <vector>

#include "ingest/FilesNode.h"
#include "satdata/GVARNavigation.h"

namespace DocumentInfoFile {
constexpr WORD kVersion = 4;
constexpr std::size_t kVersionOffset = 0;
constexpr std::size_t kColourOffset = 2;
constexpr std::size_t kRedOffset = 6;
constexpr std::size_t kGreenOffset = 8;
constexpr std::size_t kBlueOffset = 10;
constexpr std::size_t kGreyOffset = 12;
constexpr std::size_t kColumnScaleOffset = 14;
constexpr std::size_t kRowScaleOffset = 18;
constexpr std::size_t kDisplayChannelOffset = 22;
constexpr std::size_t kSatelliteOffset = 24;
constexpr std::size_t kReservedOffset = 26;  // two zero DWORDs
constexpr std::size_t kSummaryOffset = 34;
// The summary word that the information file always stores as 0.
constexpr std::size_t kClearedSummaryWord = 40;
constexpr std::size_t kRowCountOffset = 582;
constexpr std::size_t kRowsOffset = 584;
// Index (int16), two bytes of alignment, bias and scale (floats).
constexpr std::size_t kRowRecordSize = 12;
constexpr std::size_t kSize = kRowsOffset + std::size_t(kGvarMaxDisplayRows) * 3 * kRowRecordSize;
static_assert(kSize == 756584);

// The file's bytes; clears the summary word in the record as well.
std::vector<BYTE> Build(FILESNODE* record);

// What a reader takes from the head of the file. Version 1 files have no
// satellite number (GOES 8 is assumed); from version 3 two reserved DWORDs
// follow it. The summary follows those.
struct Values {
  WORD version = 0;
  std::int32_t colour = 0;
  std::int16_t red = 0, green = 0, blue = 0, grey = 0;
  float columnScale = 1.0f, rowScale = 1.0f;
  std::int16_t displayChannel = 0;
  std::int16_t satellite = 8;
  std::array<BYTE, kGvarDocumentationSummarySize> summary{};
};
// False when the bytes end before the summary does.
bool Read(const BYTE* data, std::size_t size, Values* values);
bool ReadFile(const std::string& path, Values* values);
// The frame's navigation kept in the summary (bytes 40 to 67), at the
// column scale, for a document that carries none of its own.
void MakeNavigation(const Values& values, CGVARNavigation* navigation);
}  // namespace DocumentInfoFile
