/*
 * Fits the common XRIT navigation to the way particular satellites disseminate their images. Each
 * Initialise runs the base class first and stops if that fails, then takes further data from the
 * file's own records or, for MSG, from a separate prologue. The result either changes
 * imageNavigation directly or is kept as a shift, which the ColumnShiftAt and SegmentLineShift
 * overrides hand out. A missing prologue or segment record is no failure: after a Reset the shift
 * then simply stays 0. Reset, CopyFrom and Serialize carry the added fields along with the base
 * part.
 */
#include "satdata/xrit/XRITSubNavigations.h"

#include <cstring>
#include <vector>

#include "satdata/NavigationMath.h"
#include "satdata/xrit/MSGXRITFile.h"
#include "satdata/xrit/SEVIRIPrologue.h"
#include "satdata/xrit/SegmentCatalogue.h"
#include "station/UtcTime.h"

using xrit::ByteReader;

namespace {

// Offsets inside the prologue's image description record.
constexpr std::size_t kHRVColumns = 26;
// The grid origin is a single byte, read with DescriptionByte; the other offsets here are of
// four-byte integers.
constexpr std::size_t kHRVGridOrigin = 38;
constexpr std::size_t kLowerSouthLine = 55;
constexpr std::size_t kLowerWestColumn = 67;
constexpr std::size_t kUpperSouthLine = 71;
constexpr std::size_t kUpperWestColumn = 83;

// Takes a long long so that callers can calculate wide and test the result before narrowing it to
// 32 bits.
bool FitsInt(long long value) { return value >= INT32_MIN && value <= INT32_MAX; }

}  // namespace

// ---- MSG and Meteosat

int CMSGXRITNavigation::Reset() {
  CXRITNavigation::Reset();
  imageDescriptionPresent = 0;
  std::memset(imageDescription, 0, sizeof imageDescription);
  hrvSplitLine = hrvColumnShift = hrvSplitActive = 0;
  return 0;
}

// The base part is taken over from whatever navigation is given, the HRV fields only from another
// CMSGXRITNavigation; otherwise they keep their values.
CNavigation* CMSGXRITNavigation::CopyFrom(const CNavigation* other) {
  if (!other || other == this) return this;
  CXRITNavigation::CopyFrom(other);
  if (const auto* source = dynamic_cast<const CMSGXRITNavigation*>(other)) {
    imageDescriptionPresent = source->imageDescriptionPresent;
    std::memcpy(imageDescription, source->imageDescription, sizeof imageDescription);
    hrvSplitLine = source->hrvSplitLine;
    hrvColumnShift = source->hrvColumnShift;
    hrvSplitActive = source->hrvSplitActive;
  }
  return this;
}

std::int32_t CMSGXRITNavigation::DescriptionInt32(std::size_t offset) const {
  std::int32_t v = 0;
  // The last valid offset is 101 - 4 = 97; beyond it the result is 0. The copy is needed because
  // offsets such as 55 are not aligned for an integer.
  if (offset <= kImageDescriptionSize - sizeof v) std::memcpy(&v, imageDescription + offset, sizeof v);
  return v;
}

// Lines from hrvSplitLine upwards belong to the shifted window; lines below it, and images without
// an active split, get 0.
int CMSGXRITNavigation::ColumnShiftAt(int line) const {
  return hrvSplitActive && line >= hrvSplitLine ? hrvColumnShift : 0;
}

// Derives from the two HRV windows where the image changes from one to the other and by how many
// columns. An origin outside 0 to 3, or a result beyond 32 bits, leaves the previous value
// standing.
void CMSGXRITNavigation::SetHRVSplit() {
  const long long columns = DescriptionInt32(kHRVColumns);
  const long long half = columns / 2;
  const int origin = DescriptionByte(kHRVGridOrigin);
  const long long lowerSouth = DescriptionInt32(kLowerSouthLine), upperSouth = DescriptionInt32(kUpperSouthLine);
  const long long lowerWest = DescriptionInt32(kLowerWestColumn), upperWest = DescriptionInt32(kUpperWestColumn);
  long long split = hrvSplitLine;
  // With 11136 columns half is 5568: a lower south line of 8000 gives 8000 - 5568 = 2432. For
  // origins 1 and 2 the line is mirrored: an upper south line of 8001 gives 11136 - 8001 - 5568 +
  // 1 = -2432.
  if (origin == 0 || origin == 3) split = lowerSouth - half;
  if (origin == 1 || origin == 2) split = columns - upperSouth - half + 1;
  if (FitsInt(split)) hrvSplitLine = static_cast<std::int32_t>(split);
  const long long loff = imageNavigation.lineOffset;
  // Must follow the update of hrvSplitLine. The split counts only strictly inside this file's
  // lines: with a line offset of 500 and 464 lines, from 37 to 499.
  hrvSplitActive = loff - imageStructure.lines < hrvSplitLine && hrvSplitLine < loff;
  long long shift = hrvColumnShift;
  // The sign follows the column direction of the grid: west columns of 7000 (upper) and 5000
  // (lower) give 2000 for origins 0 and 2, -2000 for 1 and 3.
  if (origin == 0 || origin == 2) shift = upperWest - lowerWest;
  if (origin == 1 || origin == 3) shift = lowerWest - upperWest;
  if (FitsInt(shift)) hrvColumnShift = static_cast<std::int32_t>(shift);
}

void CMSGXRITNavigation::AdjustMeteosat(const CXRITFile& file) {
  const std::string satellite = file.GetSatelliteName(), channel = file.GetChannelName();
  const long long nc = imageStructure.columns, totalLines = file.GetTotalLines();
  auto& nav = imageNavigation;
  static const std::int64_t kNewDissemination = CUtcTime::SecondsFromUtcDate(2005, 10, 25, 12, 0, 0);
  if (file.GetAcquisitionTime() < kNewDissemination) {
    // Older files get their offsets re-expressed relative to the image centre: 5000 columns with a
    // column offset of 2490 give 10, and 5000 lines with a line offset of 2495 give 6. The factors
    // are scaled by 65536, so a factor of 32767 still fits and 32768 does not.
    const long long coff = nc / 2 - nav.columnOffset, loff = totalLines / 2 - nav.lineOffset + 1;
    const long long cfac = static_cast<long long>(nav.columnScalingFactor) * 65536;
    const long long lfac = static_cast<long long>(nav.lineScalingFactor) * 65536;
    // Factors that no longer fit leave a navigation that maps nothing.
    if (!FitsInt(coff + 9) || !FitsInt(loff - 1) || !FitsInt(loff + 1) || !FitsInt(cfac) || !FitsInt(lfac)) {
      projectionKind = projectionNone;
      return;
    }
    nav.columnOffset = static_cast<std::int32_t>(coff);
    nav.lineOffset = static_cast<std::int32_t>(loff);
    nav.columnScalingFactor = static_cast<std::int32_t>(cfac);
    nav.lineScalingFactor = static_cast<std::int32_t>(lfac);
    // The range check above already left room for the additions of up to 9 columns and 1 line made
    // here. MET6 and the remaining channels keep the converted offsets as they are.
    const bool ir120OrWv073 = channel == "IR_120" || channel == "WV_073";
    if (satellite == "MET5" && channel == "VIS006") {
      SetImageOffset(18, 1);
    } else if (satellite == "MET5" && ir120OrWv073) {
      SetImageOffset(8, 1);
      nav.columnOffset += 9;
      nav.lineOffset += 1;
    } else if (satellite == "MET7" && channel == "VIS006") {
      SetImageOffset(21, 1);
    } else if (satellite == "MET7" && ir120OrWv073) {
      SetImageOffset(21, -3);
      nav.columnOffset += 8;
      nav.lineOffset -= 1;
    }
    return;
  }
  SetImageOffset(32, 0);
  const std::string product = file.GetProductId();
  // A column offset of 0 marks offsets counted from the centre. Half the image size is added: for
  // 5000 by 5000, offsets 0 and 3 become 2500 and 2503.
  if ((product == "MSG2" || product == "MSG3") && nav.columnOffset == 0) {
    const long long loff = nav.lineOffset + totalLines / 2;
    if (!FitsInt(loff)) return;
    nav.columnOffset = static_cast<std::int32_t>(nc / 2);
    nav.lineOffset = static_cast<std::int32_t>(loff);
    if (channel == "00_7") SetImageOffset(15, -29);
    if (channel == "06_4" || channel == "11_5") SetImageOffset(15, -31);
  }
}

bool CMSGXRITNavigation::Initialise(const IReceivedImage* source, void* extra) {
  if (!CXRITNavigation::Initialise(source, extra)) return false;
  const auto* file = dynamic_cast<const CXRITFile*>(source);
  const std::string satellite = file->GetSatelliteName();
  // A prefix test, so that any satellite name beginning with MSG matches.
  if (satellite.rfind("MSG", 0) == 0) {
    const std::string path = extra ? static_cast<const CAvailableDataCatalogue*>(extra)->FindProloguePath(*file) : "";
    CMSGXRITFile prologueFile;
    CSEVIRIPrologue prologue;
    // The description must have been read whole, not left zero by a cut file.
    if (!path.empty() && prologueFile.Open(path, false) && prologue.OpenFromFile(prologueFile) &&
        prologue.GetBytesRead() + 1 >= CSEVIRIPrologue::kImageDescriptionOffset + kImageDescriptionSize) {
      std::memcpy(imageDescription, prologue.GetBuffer() + CSEVIRIPrologue::kImageDescriptionOffset,
                  kImageDescriptionSize);
      imageDescriptionPresent = 1;
    }
    // The split is calculated from the description, so without a prologue an HRV image is
    // navigated with no split from here.
    if (file->GetChannelName() == "HRV" && imageDescriptionPresent) SetHRVSplit();
  } else if (satellite == "MET5" || satellite == "MET6" || satellite == "MET7") {
    AdjustMeteosat(*file);
  }
  return true;
}

// The description's 101 bytes are stored only when the flag is set, so the flag has to precede
// them. Loading clears the array first, lest an earlier description survive.
void CMSGXRITNavigation::Serialize(CArchive& ar) {
  CXRITNavigation::Serialize(ar);
  if (ar.IsStoring()) {
    ar << std::int32_t{1} << imageDescriptionPresent;
    if (imageDescriptionPresent) ar.Write(imageDescription, sizeof imageDescription);
    ar << hrvSplitLine << hrvColumnShift << hrvSplitActive;
    return;
  }
  std::int32_t subVersion = 0;
  ar >> subVersion >> imageDescriptionPresent;
  std::memset(imageDescription, 0, sizeof imageDescription);
  if (imageDescriptionPresent) ar.ReadExact(imageDescription, sizeof imageDescription);
  ar >> hrvSplitLine >> hrvColumnShift >> hrvSplitActive;
}

// ---- GOES LRIT

int CGOESLRITNavigation::Reset() {
  CXRITNavigation::Reset();
  segment = {};
  return 0;
}

CNavigation* CGOESLRITNavigation::CopyFrom(const CNavigation* other) {
  if (!other || other == this) return this;
  CXRITNavigation::CopyFrom(other);
  if (const auto* source = dynamic_cast<const CGOESLRITNavigation*>(other)) segment = source->segment;
  return this;
}

// A zero recordLength means that no record was read. First lines count from 1, so 465 gives a
// shift of 464.
int CGOESLRITNavigation::SegmentLineShift() const { return segment.recordLength ? segment.values[3] - 1 : 0; }

bool CGOESLRITNavigation::Initialise(const IReceivedImage* source, void* extra) {
  if (!CXRITNavigation::Initialise(source, extra)) return false;
  const auto* file = dynamic_cast<const CXRITFile*>(source);
  const int stream = file->GetStreamCode();
  if (stream >= 10 && stream <= 15) {
    m_lineFactor = 1.748;
    std::vector<std::uint8_t> record;
    // The 17 bytes are the header type (1), the length (2) and seven 16-bit values (14); the reads
    // below must keep this order.
    if (file->GetMissionCode() == 1 && file->GetRecordBytes(128, 17, &record)) {
      ByteReader r(record.data(), record.size());
      r.U8(segment.headerType);
      r.U16(segment.recordLength);
      for (std::uint16_t& v : segment.values) r.U16(v);
    }
  }
  return true;
}

void CGOESLRITNavigation::Serialize(CArchive& ar) {
  CXRITNavigation::Serialize(ar);
  if (ar.IsStoring()) {
    ar << std::int32_t{2} << segment.headerType << segment.recordLength;
    for (std::uint16_t v : segment.values) ar << v;
    return;
  }
  std::int32_t subVersion = 0;
  ar >> subVersion;
  segment = {};
  // Data with a lower sub version or navigation version holds no segment record; reading one would
  // consume whatever follows. The segment then stays cleared and shifts nothing.
  if (subVersion >= 2 && version >= 5) {
    ar >> segment.headerType >> segment.recordLength;
    for (std::uint16_t& v : segment.values) ar >> v;
  }
}

// ---- JMA and COMS

int CShortSegmentXRITNavigation::Reset() {
  CXRITNavigation::Reset();
  segment = {};
  return 0;
}

CNavigation* CShortSegmentXRITNavigation::CopyFrom(const CNavigation* other) {
  if (!other || other == this) return this;
  CXRITNavigation::CopyFrom(other);
  // JMA and COMS share this class, so the cast alone would accept one for the other; the type must
  // match too.
  if (const auto* source = dynamic_cast<const CShortSegmentXRITNavigation*>(other);
      source && source->GetType() == GetType())
    segment = source->segment;
  return this;
}

int CShortSegmentXRITNavigation::SegmentLineShift() const { return segment.recordLength ? segment.firstLine - 1 : 0; }

bool CShortSegmentXRITNavigation::Initialise(const IReceivedImage* source, void* extra) {
  if (!CXRITNavigation::Initialise(source, extra)) return false;
  const auto* file = dynamic_cast<const CXRITFile*>(source);
  std::vector<std::uint8_t> record;
  // The 7 bytes are split as 1 + 2 + 1 + 1 + 2 in the order of the reads.
  if (file->GetRecordBytes(128, 7, &record)) {
    ByteReader r(record.data(), record.size());
    r.U8(segment.headerType);
    r.U16(segment.recordLength);
    r.U8(segment.value1);
    r.U8(segment.value2);
    r.U16(segment.firstLine);
  }
  // Done with or without a segment record, and once for each factor read, since a second negation
  // would undo it. INT32_MIN has no positive counterpart in 32 bits and is left alone.
  if (m_turnLines && imageNavigation.lineScalingFactor != INT32_MIN)
    imageNavigation.lineScalingFactor = -imageNavigation.lineScalingFactor;
  return true;
}

void CShortSegmentXRITNavigation::Serialize(CArchive& ar) {
  CXRITNavigation::Serialize(ar);
  if (ar.IsStoring()) {
    ar << std::int32_t{1} << segment.headerType << segment.recordLength << segment.value1 << segment.value2
       << segment.firstLine;
    return;
  }
  std::int32_t subVersion = 0;
  ar >> subVersion >> segment.headerType >> segment.recordLength >> segment.value1 >> segment.value2 >>
      segment.firstLine;
}

// ---- Electro

int CElectroXRITNavigation::Reset() {
  CXRITNavigation::Reset();
  segment = {};
  lineShift = 0;
  return 0;
}

CNavigation* CElectroXRITNavigation::CopyFrom(const CNavigation* other) {
  if (!other || other == this) return this;
  CXRITNavigation::CopyFrom(other);
  if (const auto* source = dynamic_cast<const CElectroXRITNavigation*>(other)) {
    segment = source->segment;
    lineShift = source->lineShift;
  }
  return this;
}

// Both records must be present, because lineShift combines the segment number with the line count
// of the image structure.
int CElectroXRITNavigation::SegmentLineShift() const {
  return segment.recordLength && imageStructure.recordLength ? lineShift : 0;
}

bool CElectroXRITNavigation::Initialise(const IReceivedImage* source, void* extra) {
  if (!CXRITNavigation::Initialise(source, extra)) return false;
  const auto* file = dynamic_cast<const CXRITFile*>(source);
  std::vector<std::uint8_t> record;
  if (!file->GetRecordBytes(128, 13, &record)) return true;
  ByteReader r(record.data(), record.size());
  r.U8(segment.headerType);
  r.U16(segment.recordLength);
  r.U16(segment.value1);
  r.U8(segment.value2);
  r.U16(segment.segmentNumber);
  r.U16(segment.value3);
  r.U16(segment.value4);
  r.U8(segment.value5);
  // Whole segments before this one plus the line offset's deviation from the image centre: 464
  // lines, segment 3, line offset 1860 and 3712 lines in all give 928 + 1860 - 1856 = 932. It is
  // kept in a field because the file is at hand only here.
  const long long shift = static_cast<long long>(imageStructure.lines) * (segment.segmentNumber - 1) +
                          imageNavigation.lineOffset - file->GetTotalLines() / 2;
  lineShift = FitsInt(shift) ? static_cast<std::int32_t>(shift) : 0;
  return true;
}

// Reading takes the fields in exactly the stored order; the sub version selects nothing yet, so a
// new field needs a higher number and a test on it.
void CElectroXRITNavigation::Serialize(CArchive& ar) {
  CXRITNavigation::Serialize(ar);
  if (ar.IsStoring()) {
    ar << std::int32_t{1} << segment.headerType << segment.recordLength << segment.value1 << segment.value2
       << segment.segmentNumber << segment.value3 << segment.value4 << segment.value5 << lineShift;
    return;
  }
  std::int32_t subVersion = 0;
  ar >> subVersion >> segment.headerType >> segment.recordLength >> segment.value1 >> segment.value2 >>
      segment.segmentNumber >> segment.value3 >> segment.value4 >> segment.value5 >> lineShift;
}
