/*
 * Stores macro records in an archive and reads them back, including sets written in older layouts.
 * A set is a version, a count and the records; the version read from the front decides which later
 * fields ReadMacroRecord expects and which it fills with defaults. The remaining functions derive
 * scan settings and frame sizes from a record and vet its name.
 */
#include "ingest/GvarMacroRecord.h"

#include <algorithm>

namespace {

// A zero divisor gives 1, and so does a quotient that truncates to zero, such as 3 / 4.
int FrameSide(std::int32_t side, std::int16_t divisor) {
  if (divisor == 0) return 1;
  // In 64 bits: the smallest width divided by -1 does not fit 32.
  const auto value = static_cast<std::int16_t>(static_cast<std::int64_t>(side) / divisor);
  return std::max<int>(value, 1);
}

// The smallest record: two empty strings and the numbers of version 1.
constexpr std::size_t kMinimumRecordSize = 2 + 6 * 4 + 5 * 2 + 5 * 4 + 3 * 2 + 4 + 2;

}  // namespace

// lastImage is not set here; the macro thread fills it in from the queued image before it starts
// the re-scan.
GVAR_MACRO_SCAN GVAR_MACRO_RECORD::ToScan() const {
  GVAR_MACRO_SCAN scan;
  scan.referenceLevel0File = referenceLevel0File;
  scan.width = width;
  scan.height = height;
  scan.firstPixel = firstPixel;
  scan.lastPixel = lastPixel;
  scan.firstLine = firstLine;
  scan.lastLine = lastLine;
  scan.redChannel = redChannel;
  scan.greenChannel = greenChannel;
  scan.blueChannel = blueChannel;
  scan.greyChannel = greyChannel;
  scan.animation = animation;
  scan.frameSource = frameSource;
  scan.outputType = outputType;
  return scan;
}

int GVAR_MACRO_RECORD::FrameWidth() const { return FrameSide(width, frameDivisor); }
int GVAR_MACRO_RECORD::FrameHeight() const { return FrameSide(height, frameDivisor); }

// The order of the fields is the file format and must match ReadMacroRecord step by step. A new
// field goes at the end, with a higher kMacroSetVersion and a default for older files.
void WriteMacroRecord(CArchive& ar, const GVAR_MACRO_RECORD& m) {
  ar << m.referenceLevel0File << m.name;
  ar << m.width << m.firstPixel << m.lastPixel << m.firstLine << m.lastLine << m.height;
  ar << m.redChannel << m.greenChannel << m.blueChannel << m.greyChannel << m.enhancementType;
  ar << m.repair << m.resolveBands << m.overlay << m.save << m.animation;
  ar << m.frameSource << m.frameDivisor << m.maximumFrames;
  ar << m.legends << m.archiveType;
  ar << m.outputType;
  COverlays overlays(m.overlays);
  overlays.Serialize(ar);
  ar << m.ownPath << m.outputPath;
  ar << m.enabled;
}

void ReadMacroRecord(CArchive& ar, int version, GVAR_MACRO_RECORD* m) {
  ar >> m->referenceLevel0File >> m->name;
  ar >> m->width >> m->firstPixel >> m->lastPixel >> m->firstLine >> m->lastLine >> m->height;
  ar >> m->redChannel >> m->greenChannel >> m->blueChannel >> m->greyChannel >> m->enhancementType;
  ar >> m->repair >> m->resolveBands >> m->overlay >> m->save >> m->animation;
  ar >> m->frameSource >> m->frameDivisor >> m->maximumFrames;
  ar >> m->legends >> m->archiveType;
  if (version >= 2) {
    ar >> m->outputType;
    m->overlays.Serialize(ar);
  } else {
    m->outputType = 0;
    m->overlays.Reset();
    m->overlays.SetDefaults(false);
  }
  if (version >= 3) {
    ar >> m->ownPath >> m->outputPath;
  } else {
    m->ownPath = 0;
    m->outputPath.clear();
  }
  if (version >= 4)
    ar >> m->enabled;
  else
    m->enabled = 1;
}

void WriteMacroSet(CArchive& ar, const std::list<GVAR_MACRO_RECORD>& macros) {
  const int count = std::min<std::size_t>(macros.size(), kMacroSetMaxCount);
  ar << kMacroSetVersion << static_cast<WORD>(count);
  int written = 0;
  for (const auto& macro : macros) {
    if (written++ == count) break;
    WriteMacroRecord(ar, macro);
  }
}

int ReadMacroSet(CArchive& ar, std::list<GVAR_MACRO_RECORD>* macros) {
  WORD version = 0, count = 0;
  ar >> version >> count;
  const int records = static_cast<std::int16_t>(count);
  // A record takes at least 68 bytes, so 100 records announced with 6000 bytes left (room for 88)
  // are refused before any is read.
  if (records > 0 && static_cast<std::size_t>(records) > ar.Remaining() / kMinimumRecordSize)
    throw CArchiveException(CArchiveException::badIndex, "macro set: more records announced than the file holds");
  // Records gather in a local list, so an exception halfway leaves the caller's list as it was. On
  // success they are appended to what it already holds.
  std::list<GVAR_MACRO_RECORD> read;
  for (int i = 0; i < records; ++i) {
    GVAR_MACRO_RECORD macro;
    ReadMacroRecord(ar, version, &macro);
    read.push_back(std::move(macro));
  }
  macros->splice(macros->end(), read);
  return count;
}

bool IsUsableMacroFileName(const std::string& name) {
  if (name == "." || name == "..") return false;
  for (const char c : name) {
    // Where char is signed, bytes from 0x80 up would be negative and count as control characters,
    // refusing accented names.
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) return false;
  }
  return true;
}
