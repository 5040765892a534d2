#pragma once
// One post-ingest macro: which part of the GVAR frame to take, at what size
// and in which channels, how to repair, enhance and overlay it, whether to
// save, archive and animate it, and where to put it. A list of them is the
// macro set file ("default.gmc").
#include <cstdint>
#include <list>
#include <string>

#include "ingest/Gvarscan.h"
#include "platform/WinTypes.h"
#include "platform/archive/Archive.h"
#include "satdata/overlays/Overlays.h"

struct GVAR_MACRO_RECORD {
  std::string referenceLevel0File;
  std::string name;
  std::int32_t width = 0;
  std::int32_t firstPixel = 0;
  std::int32_t lastPixel = 0;
  std::int32_t firstLine = 0;
  std::int32_t lastLine = 0;
  std::int32_t height = 0;
  std::int16_t redChannel = 0;
  std::int16_t greenChannel = 0;
  std::int16_t blueChannel = 0;
  std::int16_t greyChannel = 0;
  std::int16_t enhancementType = 0;
  BOOL32 repair = 0;
  BOOL32 resolveBands = 0;
  BOOL32 overlay = 0;
  BOOL32 save = 0;
  BOOL32 animation = 0;
  std::int16_t frameSource = 0;
  std::int16_t frameDivisor = 0;
  std::int16_t maximumFrames = 0;
  BOOL32 legends = 0;
  std::int16_t archiveType = 0;
  std::int16_t outputType = 0;
  COverlays overlays;
  BOOL32 ownPath = 0;
  std::string outputPath;
  BOOL32 enabled = 0;

  // What the scanner needs for the macro's re-scan.
  GVAR_MACRO_SCAN ToScan() const;
  // Animation frame size: the product size divided by the frame divisor
  // (16-bit), at least 1.
  int FrameWidth() const;
  int FrameHeight() const;
};

// A macro's name names its documents and animation files in its output
// folder: false for a name that could lead out of it or be no name there
// (a path separator of either system, "." or "..", a control character).
// The empty name stands for "Untitled" and is usable.
bool IsUsableMacroFileName(const std::string& name);

// The macro set file.
constexpr WORD kMacroSetVersion = 4;
// Records written at most: the count is stored as a signed 16-bit value.
constexpr int kMacroSetMaxCount = 32767;
constexpr const char* kMacroSetFolder = "Post processing macro sets";
constexpr const char* kMacroSetFileName = "default.gmc";

void WriteMacroRecord(CArchive& ar, const GVAR_MACRO_RECORD& macro);
void ReadMacroRecord(CArchive& ar, int version, GVAR_MACRO_RECORD* macro);
// The whole set: version, count, records (at most kMacroSetMaxCount).
void WriteMacroSet(CArchive& ar, const std::list<GVAR_MACRO_RECORD>& macros);
// Throws CArchiveException for a damaged set; returns the count the file
// announced.
int ReadMacroSet(CArchive& ar, std::list<GVAR_MACRO_RECORD>* macros);
