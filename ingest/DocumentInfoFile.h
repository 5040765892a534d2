#pragma once
// The image document's information file ("inf"): the record's channels,
// scales, documentation summary and per-row detector records, little-endian
// and packed, always 756,584 bytes whatever the image's line count.
#include <cstddef>
#include <string>
#include <vector>

#include "ingest/FilesNode.h"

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
}  // namespace DocumentInfoFile
