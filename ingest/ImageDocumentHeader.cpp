/*
 * Reads, writes and copies the header of an image document and turns its codes into display names.
 * Write puts out the current layout, while Read accepts older ones: it tests the stored version
 * before fields that came later and converts old units as it goes. The stream has no field tags,
 * so Write and Read must keep the same order. Loading fills a fresh object and assigns it only
 * when complete, so an exception leaves the header unchanged. The header owns its navigation
 * object, and a copy gets its own.
 */
#include "ingest/ImageDocumentHeader.h"

#include <cctype>
#include <cmath>

#include "station/UtcTime.h"

namespace {

// Indexed by satelliteCode, so entries must keep their places; a null entry reads as unknown.
const char* const kSatelliteTexts[] = {
    nullptr, "METEOSAT", "GOES-E", "GOES-W", "GMS", "GOMS", "MDD", "NOAA", "METEOR", "OKEAN", "SeaStar", "NOAA",
    "Feng Yun", "METEOSAT 8 (MSG-1)", "METEOSAT (MSG)", nullptr, "METEOSAT 5", "METEOSAT 7", "GOES-9", "GOES-10",
    "GOES-12", "MTSAT-1R", "MTSAT-2", "GOES-11", "GOES-13", "METEOSAT 9 (MSG-2)", "METEOSAT 10 (MSG-3)",
    "METEOSAT 6", "Metop", "DMSP", "MTSAT", "NWS", "GOES-14", "GOES-15", "COMS-1", "CMDPS Analysis", "NWP Product",
    "GOCI Image", "Typhoon Track", "Electro-L1", "Electro-L2", "HimawariCast", "Himawari-6", "Himawari-7",
    "Himawari-8", "Himawari-9", "GOES-16", "GOES-17", "GOES-18", "GOES-19", "Himawari", "EMWIN",
    "METEOSAT 11 (MSG-4)"};

const char* const kFormatTexts[] = {nullptr, "HRI-PDUS", "Fax", "WEFAX", "APT", "HRPT", "SeaWiFS", "GVAR",
                                    "LRIT", "HRIT", "AHRPT", "DMSP", "EUMETCast SAF", "GOES ABI L1b"};

std::string LowerFirst(std::string text) {
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

// A stored scale may be anything: the product is truncated and kept to its
// low 16 bits, and a product with no integer value gives 0.
WORD ScaledTo16Bits(WORD value, float scale) {
  const double product = std::trunc(static_cast<double>(value) * scale);
  if (!std::isfinite(product)) return 0;
  // A product of 80000 gives 14464, and -1 gives 65535.
  double low = std::fmod(product, 65536.0);
  if (low < 0) low += 65536.0;
  return static_cast<WORD>(low);
}

void CheckCount(CArchive& ar, std::int32_t count, std::size_t entrySize) {
  if (count < 0 || static_cast<std::size_t>(count) > ar.Remaining() / entrySize)
    throw CArchiveException(CArchiveException::badIndex, "document header: count beyond the data");
}

}  // namespace

bool IsLocalTimeFormat(int formatCode) {
  return formatCode == 1 || formatCode == 2 || formatCode == 7 || formatCode == 8 || formatCode == 9;
}

CImageDocumentHeader::CImageDocumentHeader() { SetDefaults(); }

CImageDocumentHeader::CImageDocumentHeader(const CImageDocumentHeader& other) { *this = other; }

CImageDocumentHeader::~CImageDocumentHeader() = default;

// Fields are copied one by one, so a new field has to be added here too, or Serialize would lose
// it on loading. The self-assignment test matters because m_navigation is reset before the other
// object's is read.
CImageDocumentHeader& CImageDocumentHeader::operator=(const CImageDocumentHeader& other) {
  if (this == &other) return *this;
  version = other.version;
  satelliteCode = other.satelliteCode;
  formatCode = other.formatCode;
  imageType = other.imageType;
  localTime = other.localTime;
  timeOffset = other.timeOffset;
  strings = other.strings;
  integerA = other.integerA;
  viewScale = other.viewScale;
  viewX = other.viewX;
  viewY = other.viewY;
  integerB = other.integerB;
  rangeStart = other.rangeStart;
  rangeEnd = other.rangeEnd;
  rangeFactor = other.rangeFactor;
  rangeStep = other.rangeStep;
  valueC = other.valueC;
  integerD = other.integerD;
  characteristics = other.characteristics;
  calibrations = other.calibrations;
  overlays = other.overlays;
  overlaysPresent = other.overlaysPresent;
  utcTime = other.utcTime;
  satelliteName = other.satelliteName;
  integerE = other.integerE;
  integerF = other.integerF;
  integerG = other.integerG;
  m_navigation.reset();
  if (other.m_navigation) {
    // An object of the source's own type is created first, so that the assignment works between
    // equal types. If none can be created, the copy has no navigation.
    m_navigation = CNavigation::CreateSameType(other.m_navigation.get());
    if (m_navigation) *m_navigation = *other.m_navigation;
  }
  return *this;
}

void CImageDocumentHeader::SetDefaults() {
  version = kVersion;
  satelliteCode = formatCode = imageType = 0;
  localTime = timeOffset = 0;
  for (auto& s : strings) s.clear();
  integerA = 3;
  viewScale = 1.0f;
  viewX = viewY = 0;
  integerB = 1;
  rangeStart = rangeEnd = -1;
  rangeFactor = 1.0;
  rangeStep = 0;
  valueC = 0.0;
  integerD = 1;
  characteristics.Clear();
  calibrations.RemoveAll();
  overlays.Reset();
  overlays.SetDefaults(false);
  overlaysPresent = 0;
  utcTime = 0;
  satelliteName.clear();
  integerE = 1000;
  integerF = integerG = -1;
  m_navigation.reset();
}

void CImageDocumentHeader::Serialize(CArchive& ar) {
  if (ar.IsStoring()) {
    Write(ar);
    return;
  }
  CImageDocumentHeader read;
  read.Read(ar);
  *this = std::move(read);
}

void CImageDocumentHeader::Write(CArchive& ar) const {
  // Stores kVersion rather than the version member, which may still hold that of an older file.
  ar << kVersion << satelliteCode << formatCode << imageType;
  ar.WriteTime32(localTime);
  ar << static_cast<std::int32_t>(timeOffset);
  // strings[0] is not saved; an empty string holds its place for Read.
  ar << std::string();
  for (int i = 1; i < 10; ++i) ar << strings[i];
  ar << integerA << viewScale << viewX << viewY;
  ar << integerB << rangeStart << rangeEnd << rangeFactor << rangeStep;
  ar << valueC << integerD;
  const_cast<CImageCharacteristics&>(characteristics).Serialize(ar);
  ar << std::int32_t(m_navigation ? 1 : 0);
  if (m_navigation) m_navigation->Serialize(ar);
  // Serialize of the array records what was exported; a copy keeps this const.
  CCalibrationArray calibrationCopy(calibrations);
  calibrationCopy.Serialize(ar);
  COverlays overlayCopy(overlays);
  // The folder is left out of the file; clearing it on a copy keeps this header's own intact.
  overlayCopy.m_overlayFolder.clear();
  overlayCopy.Serialize(ar);
  ar << overlaysPresent;
  ar.WriteTime64(utcTime);
  ar << satelliteName << integerE << strings[10] << strings[11] << integerF << integerG;
}

void CImageDocumentHeader::Read(CArchive& ar) {
  ar >> version;
  const std::int32_t v = version;
  ar >> satelliteCode >> formatCode >> imageType;
  localTime = ar.ReadTime32();
  std::int32_t span = 0;
  ar >> span;
  timeOffset = span;
  for (int i = 0; i < 8; ++i) ar >> strings[i];
  if (v >= 2) ar >> strings[8];
  if (v >= 3) ar >> strings[9];
  if (v >= 4) ar >> integerA;
  if (v >= 5) {
    ar >> viewScale >> viewX >> viewY;
    // Before version 16 the position was stored unscaled, so viewScale is applied here.
    if (v < 16) {
      viewX = ScaledTo16Bits(viewX, viewScale);
      viewY = ScaledTo16Bits(viewY, viewScale);
    }
  }
  // Versions 6 to 8 carry a list that is not kept; its 8-byte entries are skipped to reach the
  // next field.
  if (v >= 6 && v <= 8) {
    std::int32_t pairs = 0;
    ar >> pairs;
    CheckCount(ar, pairs, 8);
    ar.Skip(static_cast<std::size_t>(pairs) * 8);
  }
  if (v >= 7) {
    ar >> integerB >> rangeStart >> rangeEnd >> rangeFactor >> rangeStep;
    // Older ranges count in units 200 times finer, with an exclusive end. 400 to 1000 becomes 2 to
    // 4; 400 to 500 gives 2 and 2, an empty range, which is held as -1 and -1.
    if (v < 23) {
      const std::int32_t start = rangeStart / 200, end = rangeEnd / 200;
      if (start == end) {
        rangeStart = rangeEnd = -1;
      } else {
        rangeStart = start;
        rangeEnd = end - 1;
      }
      rangeStep /= 200;
    }
  }
  if (v >= 8) ar >> valueC >> integerD;
  if (v >= 9) characteristics.Serialize(ar);
  if (v >= 10) {
    std::int32_t hasNavigation = 0;
    ar >> hasNavigation;
    if (hasNavigation) {
      // A navigation record carries no length: without its family the rest
      // of the document cannot be found.
      m_navigation = CNavigation::Load(ar);
      if (!m_navigation)
        throw CArchiveException(CArchiveException::badSchema, "document header: navigation cannot be read");
    }
    calibrations.Serialize(ar);
  }
  overlays.Reset();
  if (v >= 11) {
    overlays.Serialize(ar);
    // Version 11 has overlays but no flag, so 1 is assumed; from version 12 the stored flag
    // replaces it.
    overlaysPresent = 1;
  } else {
    overlays.SetDefaults(false);
    overlaysPresent = 0;
  }
  if (v >= 12) ar >> overlaysPresent;
  // Version 14 holds this time in 32 bits and later ones in 64; earlier ones leave it 0 for the
  // step below.
  if (v == 14) utcTime = ar.ReadTime32();
  if (v >= 15) utcTime = ar.ReadTime64();
  if (v >= 17) ar >> satelliteName;
  if (v >= 18) ar >> integerE;
  if (v >= 21) ar >> strings[10];
  if (v >= 24) ar >> strings[11] >> integerF >> integerG;
  // Zero counts as missing. The time is then worked out from localTime, which is taken as local
  // only for the formats in IsLocalTimeFormat and as UTC for the others.
  if (utcTime == 0) {
    if (IsLocalTimeFormat(formatCode)) {
      // Local time is UTC plus the local offset in force at that time.
      const std::int64_t approx = localTime - timeOffset;
      // The offset depends on UTC, but only local time is known, so UTC is first estimated and the
      // offset then taken again at that estimate. Local 7200 with a steady offset of 3600 gives
      // 3600.
      utcTime = approx - GetTimeZoneBiasAt(approx - GetTimeZoneBiasAt(approx));
    } else {
      utcTime = localTime;
    }
  }
}

// A file that cannot be loaded gives false either way; catchErrors only decides whether exceptions
// from its content reach the caller.
bool CImageDocumentHeader::Load(const std::string& path, bool catchErrors) {
  CArchive ar;
  if (!CArchive::LoadFile(path, ar)) return false;
  if (!catchErrors) {
    Serialize(ar);
    return true;
  }
  try {
    Serialize(ar);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool CImageDocumentHeader::Save(const std::string& path, bool catchErrors) {
  try {
    CArchive ar;
    Serialize(ar);
    return ar.SaveTo(path);
  } catch (const std::exception&) {
    if (!catchErrors) throw;
    return false;
  }
}

void CImageDocumentHeader::SetImageTime(std::int64_t utc) {
  utcTime = utc;
  // The zone offset is already in localTime, so timeOffset is 0 and localTime - timeOffset, as
  // Read uses it, is still the local time.
  localTime = utc + GetTimeZoneBiasAt(utc);
  timeOffset = 0;
}

std::string CImageDocumentHeader::SatelliteCodeText(int code) {
  if (code >= 1 && code < static_cast<int>(std::size(kSatelliteTexts)) && kSatelliteTexts[code])
    return kSatelliteTexts[code];
  return "(unknown satellite)";
}

std::string CImageDocumentHeader::GetSatelliteName() const {
  return satelliteName.empty() ? SatelliteCodeText(satelliteCode) : satelliteName;
}

std::string CImageDocumentHeader::GetFormatName(bool keepCase, bool bracketUnknown) const {
  std::string text = "unknown format";
  // Format 5 from satellite code 12, Feng Yun, has a name of its own; the other codes take theirs
  // from the table.
  if (formatCode >= 1 && formatCode < static_cast<int>(std::size(kFormatTexts)))
    text = (formatCode == 5 && satelliteCode == 12) ? "CHRPT" : kFormatTexts[formatCode];
  if (text == "Fax" || text == "unknown format") {
    if (!keepCase) text = LowerFirst(text);
    if (bracketUnknown && text == "unknown format") text = "(" + text + ")";
  }
  return text;
}

std::string CImageDocumentHeader::GetImageTypeName(bool keepCase, bool bracketUnknown) const {
  std::string text;
  switch (imageType) {
    case 1: text = "Visible"; break;
    case 2: text = "Infra-red"; break;
    case 3: text = "Water vapour"; break;
    case 4: text = "Chart"; break;
    case 5: text = "Multi-plane"; break;
    case 6: text = "Near infra-red"; break;
    case 7: text = "Classification"; break;
    case 20: text = "SST product"; break;
    case 21: text = "NDVI product"; break;
    case 22: case 23: case 24: case 25: text = "Density-slice product"; break;
    default: text = "unknown type"; break;
  }
  // Tested before the suffix is added, since the comparison would fail after it. Both can apply,
  // as in "(unknown type, with formula palette)".
  const bool unknown = text == "unknown type";
  if (characteristics.HasFormulaPalette()) text += ", with formula palette";
  // SST and NDVI are acronyms, so these two keep their first capital.
  if (!keepCase && imageType != 20 && imageType != 21) text = LowerFirst(text);
  if (unknown && bracketUnknown) text = "(" + text + ")";
  return text;
}
