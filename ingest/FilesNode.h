#pragma once
// One finished image, handed by the scan thread to post-processing.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ingest/GvarDetectorRecord.h"
#include "ingest/GvarDocumentationLayout.h"
#include "ingest/Level0Hold.h"
#include "platform/WinTypes.h"
#include "satdata/GVARCalibration.h"
#include "satdata/GVARNavigation.h"
#include "station/UtcTime.h"

class PLBmp;

constexpr int kGvarMaxDisplayRows = 21000;
constexpr int kGvarDocumentationSummarySize = gvar_doc::kSummarySize;

struct FILESNODE {
  FILESNODE();

  // Live: the temporary level 0 file; file scan: the scanned file.
  std::string currentLevel0Path;
  // Live: level 0 folder + final name, renamed later; empty otherwise.
  std::string finalLevel0Path;
  CGVARNavigation navigation;
  std::int16_t width = 0;
  std::int16_t height = 0;
  CUtcTime imageTime;
  BOOL32 colour = 0;
  std::int16_t satellite = 0;
  std::int16_t displayChannel = 0;
  std::int16_t redChannel = 0;
  std::int16_t greenChannel = 0;
  std::int16_t blueChannel = 0;
  std::int16_t greyChannel = 0;
  float columnScale = 0.0f;
  float rowScale = 0.0f;
  // kGvarMaxDisplayRows rows of three component records.
  std::vector<std::array<GVAR_DETECTOR_RECORD, 3>> rowRecords;
  std::array<CGVARCalibration, 3> calibrations;
  // Little-endian, as the image document's information file stores it.
  std::array<BYTE, kGvarDocumentationSummarySize> documentationSummary{};
  // kGvarMaxDisplayRows flags: the rows drawn in the last pass.
  std::vector<BOOL32> drawnRows;
  // Which finished image of its level 0 file this is, from 1: a frame cut
  // by idle blocks finishes more than one.
  std::int32_t imageInFile = 1;
  // The main scanner's copy of the finished picture, taken when the image
  // ended: the display goes on with the next image before post-processing.
  std::shared_ptr<const PLBmp> picture;
  // Live: the lock on the temporary level 0 file, shared by every copy of
  // the record until the file is renamed.
  std::shared_ptr<CLevel0Hold> level0Hold;
};
