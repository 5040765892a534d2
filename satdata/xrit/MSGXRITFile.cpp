/*
 * Adds the MSG family's key header, segment identification and line quality records to the XRIT
 * file, and answers the descriptors from them. Records are taken one by one after the base has
 * read its headers, and kept so that they can be copied or written out again. Most other answers
 * are cut from fixed positions in the annotation text: satellite and channel names lead to a
 * wavelength, and the wavelength to a band type. Where the annotation or the segment record is
 * absent, the getters fall back to base or neutral values.
 */
#include "satdata/xrit/MSGXRITFile.h"

#include <cctype>
#include <cstdlib>

#include "satdata/Calibration.h"
#include "station/Paths.h"
#include "station/UtcTime.h"

using namespace xrit;

namespace {

// Searching backwards from position 0 tests the start of the text only, so a long text is not
// scanned.
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Leading decimal digits as a number (optional sign); 0 when there are none.
int LeadingNumber(const std::string& text) {
  long value = std::strtol(text.c_str(), nullptr, 10);
  // The limits keep the value inside int before the cast, whatever number of digits the text
  // holds.
  if (value > 1000000000L) value = 1000000000L;
  if (value < -1000000000L) value = -1000000000L;
  return static_cast<int>(value);
}

// "IR_108" is 10.8 and "VIS006" 0.6: the number after the first three
// characters, in tenths.
double ThreeDigitWavelength(const std::string& channel) {
  return channel.size() > 3 ? LeadingNumber(channel.substr(3)) / 10.0 : 0.0;
}

// "10_7" is 10.7: the first two characters, then the fourth in tenths.
double TwoDigitWavelength(const std::string& channel) {
  const double whole = LeadingNumber(channel.substr(0, 2));
  // A channel shorter than four characters, or without a digit in fourth place, counts as zero
  // tenths: "03_9" gives 3.9, "10" gives 10.0.
  const double tenths = channel.size() > 3 && std::isdigit(static_cast<unsigned char>(channel[3])) ? channel[3] - '0' : 0;
  return whole + tenths / 10.0;
}

}  // namespace

CMSGXRITFile::CMSGXRITFile() : CXRITFile(kindMSGXRIT) {}

void CMSGXRITFile::ResetHeaders() {
  CXRITFile::ResetHeaders();
  m_keyHeader = {};
  m_segment = {};
  m_lineQualityHead = {};
  m_lineQuality.clear();
}

void CMSGXRITFile::Close() {
  // The base close resets only the file fields, so the header records have to be cleared
  // separately.
  CAcquiredFile::Close();
  ResetHeaders();
}

void CMSGXRITFile::CopyFrom(const CAcquiredFile& other) {
  if (&other == this) return;
  CXRITFile::CopyFrom(other);
  // A source of another class has none of these records, so only the part handled by CXRITFile is
  // taken over.
  const auto* source = dynamic_cast<const CMSGXRITFile*>(&other);
  if (!source) return;
  m_keyHeader = source->m_keyHeader;
  m_segment = source->m_segment;
  m_lineQualityHead = source->m_lineQualityHead;
  m_lineQuality = source->m_lineQuality;
}

bool CMSGXRITFile::Open(const std::string& path, bool deleteWhenClosed) {
  if (!CXRITFile::Open(path, deleteWhenClosed)) return false;
  // From here on the answers come from the kept headers and the path, so the file is not held
  // open; IsOpen is false even after a successful Open.
  CloseFile();
  return true;
}

bool CMSGXRITFile::ReadHeaders(std::vector<std::uint8_t> header, std::uint64_t fileSize) {
  if (!CXRITFile::ReadHeaders(std::move(header), fileSize)) return false;
  std::uint8_t type = 0;
  // Stops when no further type can be peeked or when a record is refused. A refused record does
  // not fail the call: the records read before it stay in use.
  while (PeekHeaderType(&type) && ReadHeaderRecord(type)) {
  }
  StopReading();
  return true;
}

bool CMSGXRITFile::ReadHeaderRecord(int headerType) {
  if (headerType != TMSGXRITKeyHeader::kType && headerType != TMSGXRITSegmentIdentification::kType &&
      headerType != TMSGXRITSegmentLineQuality::kType)
    return CXRITFile::ReadHeaderRecord(headerType);
  // Other missions use types 7 and 128 with layouts of their own (the JMA
  // and GOES segment records): those are kept raw like any unknown record.
  std::uint8_t type = 0;
  std::uint16_t declared = 0;
  // Key header and segment records have a fixed size, so another declared length marks a foreign
  // layout. Line quality is left out of this test because its length grows with the number of
  // entries.
  if (PeekRecordHead(&type, &declared) && type == headerType &&
      ((headerType == TMSGXRITKeyHeader::kType && declared != TMSGXRITKeyHeader::kSize) ||
       (headerType == TMSGXRITSegmentIdentification::kType && declared != TMSGXRITSegmentIdentification::kSize)))
    return CXRITFile::ReadHeaderRecord(headerType);
  const std::uint8_t* record = nullptr;
  std::uint16_t length = 0;
  if (!TakeRecord(headerType, &record, &length)) return false;
  ByteReader r(record, length);
  if (headerType == TMSGXRITKeyHeader::kType) {
    // Read into a local first, so a record that fails halfway leaves the stored one as it was.
    TMSGXRITKeyHeader h;
    if (!h.Read(r)) return false;
    m_keyHeader = h;
    return true;
  }
  if (headerType == TMSGXRITSegmentIdentification::kType) {
    TMSGXRITSegmentIdentification h;
    if (!h.Read(r)) return false;
    m_segment = h;
    return true;
  }
  // Whole entries only: a partial one would misplace every record after it.
  if ((length - 3u) % TMSGXRITSegmentLineQuality::kEntrySize != 0) return false;
  // The first three bytes are the record head, already counted in the length; the entries start
  // behind them.
  r.Skip(3);
  m_lineQualityHead.headerType = static_cast<std::uint8_t>(headerType);
  m_lineQualityHead.recordLength = length;
  // A second line quality record replaces the entries of the first, in step with the head stored
  // above.
  m_lineQuality.clear();
  TMSGXRITSegmentLineQuality entry;
  while (r.Remaining() > 0 && entry.Read(r)) m_lineQuality.push_back(entry);
  return true;
}

bool CMSGXRITFile::GetRecordBytes(std::uint8_t headerType, std::uint16_t length,
                                  std::vector<std::uint8_t>* record) const {
  std::vector<std::uint8_t> bytes;
  ByteWriter w(bytes);
  // Type and length must both match a stored record; otherwise the base looks for it, which also
  // covers foreign records of the same type that were kept raw.
  if (headerType == TMSGXRITSegmentIdentification::kType && length == TMSGXRITSegmentIdentification::kSize &&
      m_segment.IsPresent())
    m_segment.Write(w);
  else if (headerType == TMSGXRITKeyHeader::kType && length == TMSGXRITKeyHeader::kSize && m_keyHeader.IsPresent())
    m_keyHeader.Write(w);
  else
    return CXRITFile::GetRecordBytes(headerType, length, record);
  // A null target is allowed: the call then only tells whether the record exists.
  if (record) *record = std::move(bytes);
  return true;
}

bool CMSGXRITFile::WriteHeaders(std::vector<std::uint8_t>* target) const {
  if (!CXRITFile::WriteHeaders(target)) return false;
  ByteWriter w(*target);
  // Records that were not read are left out, and the others follow the base's records in this
  // fixed order.
  if (m_keyHeader.IsPresent()) m_keyHeader.Write(w);
  if (m_segment.IsPresent()) m_segment.Write(w);
  if (m_lineQualityHead.IsPresent()) {
    // The head goes out with the length it was read with, so m_lineQuality must keep the number of
    // entries that length stands for.
    WriteHead(w, m_lineQualityHead);
    for (const TMSGXRITSegmentLineQuality& entry : m_lineQuality) entry.Write(w);
  }
  return true;
}

// Both positions are inclusive. Trailing "_" padding is cut but inner ones stay: "IR_108___" gives
// "IR_108", and a field of padding alone gives an empty string. A name that ends early gives a
// shorter field or none.
std::string CMSGXRITFile::GetNameField(std::size_t first, std::size_t last) const {
  const std::string& name = m_annotation.text;
  if (first >= name.size()) return std::string();
  std::string field = name.substr(first, last - first + 1);
  const std::size_t end = field.find_last_not_of('_');
  return end == std::string::npos ? std::string() : field.substr(0, end + 1);
}

// Padding need not be removed here, because the conversion stops at the first character that is no
// digit: "00012_" gives 12.
int CMSGXRITFile::NameNumber(std::size_t first, std::size_t last) const {
  const std::string& name = m_annotation.text;
  if (first >= name.size()) return 0;
  return LeadingNumber(name.substr(first, last - first + 1));
}

int CMSGXRITFile::GetMissionCode() const {
  if (!HasAnnotation()) return -1;
  if (m_annotation.text[0] == 'L') return 0;
  if (m_annotation.text[0] == 'H') return 1;
  return -1;
}

std::string CMSGXRITFile::GetProductId() const {
  return HasAnnotation() ? GetNameField(6, 11) : CAcquiredFile::GetProductId();
}

std::string CMSGXRITFile::GetSatelliteName() const {
  return HasAnnotation() ? GetNameField(13, 24) : CAcquiredFile::GetSatelliteName();
}

std::string CMSGXRITFile::GetChannelName() const {
  if (HasAnnotation()) {
    std::string channel = GetNameField(26, 34);
    // The second field is used only when the first holds nothing but padding; if both are empty,
    // the base answers.
    if (channel.empty()) channel = GetNameField(36, 44);
    if (!channel.empty()) return channel;
  }
  return CXRITFile::GetChannelName();
}

std::string CMSGXRITFile::GetFileTypeName(bool withCode) const {
  switch (GetFileTypeCode()) {
    case 128: return "Repeat cycle prologue";
    case 129: return "Repeat cycle epilogue";
    case 130: return "DCP message";
    case 144: return "Binary file";
    default: return CXRITFile::GetFileTypeName(withCode);
  }
}

// 0.0 stands for an unknown wavelength, which sends GetBandType on to the channel name.
double CMSGXRITFile::GetWavelength() const {
  if (!HasAnnotation()) return 0.0;
  const std::string satellite = GetSatelliteName();
  const std::string channel = GetChannelName();
  if (StartsWith(satellite, "MSG")) {
    // Has to be answered by name, since "HRV" carries no digits to work from.
    if (channel == "HRV") return 0.7;
    return channel.size() > 3 ? ThreeDigitWavelength(channel) : 0.0;
  }
  if (satellite == "MET5" || satellite == "MET6" || satellite == "MET7") {
    if (channel.size() <= 3) return 0.0;
    // The channel names of these satellites are read in two forms, split at this time: before it
    // "IR_115" gives 11.5, from then on "11_5" gives 11.5. The time compared is the one in the
    // file name when that is usable, so a late reception does not change the result.
    static const std::int64_t kNamingChange = CUtcTime::SecondsFromUtcDate(2005, 10, 25, 9, 0, 0);
    return GetAcquisitionTime() < kNamingChange ? ThreeDigitWavelength(channel) : TwoDigitWavelength(channel);
  }
  if ((StartsWith(satellite, "GOES") || StartsWith(satellite, "MTSAT")) && channel.size() >= 4)
    return TwoDigitWavelength(channel);
  return 0.0;
}

int CMSGXRITFile::GetBandType() const {
  const double w = GetWavelength();
  if (w > 0.0 && w < 1.2) return 0;
  if (w >= 1.2 && w < 3.0) return 2;
  // Must come before the wider test below, which would otherwise claim this range as well: 6.2 is
  // band 3, while 3.9 and 10.8 fall through to band 1.
  if (w >= 5.0 && w < 8.0) return 3;
  if (w >= 3.0 && w < 15.0) return 1;
  // Reached when the wavelength is unknown or outside the ranges above; the start of the channel
  // name then decides.
  const std::string prefix = GetChannelName().substr(0, 3);
  if (prefix == "VIS" || prefix == "HRV") return 0;
  if (prefix == "IR_") return 1;
  if (prefix == "NIR") return 2;
  if (prefix == "WV_") return 3;
  const int stream = GetStreamCode();
  // The satellite field "MPEF" leads here through stream code 14, giving the type that
  // BandTypeName calls Classification.
  if (stream == 14) return 4;
  if (stream == 31) return 5;
  return -1;
}

int CMSGXRITFile::GetStreamCode() const {
  const std::string satellite = GetSatelliteName();
  static const struct {
    const char* name;
    int code;
  } kStreams[] = {{"MSG1", 13},   {"MSG2", 25},   {"MSG3", 26},   {"MSG4", 52},   {"MET5", 16},   {"MET6", 27},
                  {"MET7", 17},   {"GOES9", 18},  {"GOES10", 19}, {"GOES11", 23}, {"GOES12", 20}, {"GOES13", 24},
                  {"GOES14", 32}, {"GOES15", 33}, {"GOES16", 46}, {"GOES17", 47}, {"GOES18", 48}, {"GOES19", 49},
                  {"MTSAT1", 21}, {"MTSAT2", 22}, {"MPEF", 14}};
  // The whole name has to match, so a satellite that is not listed gets 1024, the same answer as
  // the base.
  for (const auto& stream : kStreams)
    if (satellite == stream.name) return stream.code;
  return 1024;
}

std::int64_t CMSGXRITFile::GetAcquisitionTime() const {
  const std::string& name = m_annotation.text;
  // The stamp takes positions 46 to 57, so 58 characters are the least that hold all of it.
  // "202403151230" is read as 2024-03-15 12:30:00.
  if (name.size() >= 58) {
    const std::string stamp = name.substr(46, 12);
    bool digits = true;
    // std::stoi throws on text without digits, so all twelve characters are tested before any part
    // is converted.
    for (char c : stamp) digits = digits && std::isdigit(static_cast<unsigned char>(c));
    if (digits) {
      const int year = std::stoi(stamp.substr(0, 4)), month = std::stoi(stamp.substr(4, 2));
      const int day = std::stoi(stamp.substr(6, 2)), hour = std::stoi(stamp.substr(8, 2));
      const int minute = std::stoi(stamp.substr(10, 2));
      if (year >= 1970 && year <= 3000 && month >= 1 && month <= 12 && day >= 1 && day <= 31)
        return CUtcTime::SecondsFromUtcDate(year, month, day, hour, minute, 0);
    }
  }
  // Also the way out for a name without a usable stamp. An override of GetTimeStamp must not call
  // this method, or the two would call each other without end.
  return GetTimeStamp();
}

int CMSGXRITFile::GetSegmentField() const {
  const int type = GetFileTypeCode();
  const std::string satellite = GetSatelliteName();
  // The number takes five characters for service files and six for the message files below; all
  // other files count as field 1.
  if ((type == 0 || type == 2) && satellite == "SERVICE") return NameNumber(36, 40);
  if ((type == 1 && (satellite == "DCP" || satellite == "GTS")) || type == 130) return NameNumber(36, 41);
  return 1;
}

int CMSGXRITFile::GetSegmentNumber() const {
  return m_segment.IsPresent() ? m_segment.segmentSequenceNumber : CAcquiredFile::GetSegmentNumber();
}

int CMSGXRITFile::GetFirstSegment() const {
  return m_segment.IsPresent() ? m_segment.plannedStartSegment : CAcquiredFile::GetFirstSegment();
}

int CMSGXRITFile::GetLastSegment() const {
  return m_segment.IsPresent() ? m_segment.plannedEndSegment : CAcquiredFile::GetLastSegment();
}

int CMSGXRITFile::GetSegmentCount() const {
  if (!m_segment.IsPresent()) return CAcquiredFile::GetSegmentCount();
  // Both ends are included: planned segments 1 to 8 make 8.
  return static_cast<int>(m_segment.plannedEndSegment) - m_segment.plannedStartSegment + 1;
}

bool CMSGXRITFile::IsThermalChannel() const {
  if (!HasAnnotation()) return false;
  const std::string satellite = GetSatelliteName();
  // These satellites are ruled out before the band is looked at, so their infra-red channels also
  // answer false. "GOES10" and later do not match the "GOES9" prefix.
  if (StartsWith(satellite, "GOES9") || StartsWith(satellite, "MTSAT")) return false;
  const int band = GetBandType();
  return band == 1 || band == 3;
}

// The encryption flag sits at position 60, right behind the compression flag at 59, so the name
// must have at least 61 characters.
bool CMSGXRITFile::IsEncrypted() const { return m_annotation.text.size() > 60 && m_annotation.text[60] == 'E'; }

bool CMSGXRITFile::ClearEncryptionFlag() {
  if (m_annotation.text.size() <= 60) return false;
  m_annotation.text[60] = '_';
  return true;
}

std::string CMSGXRITFile::GetName(bool withPath) const {
  std::string name = CAcquiredFile::GetName(withPath);
  // Changes the last character of the name on disk, not of the annotation. With a path it is the
  // same character, since the path ends with the name.
  if (!name.empty()) name.back() = '_';
  return name;
}

std::string CMSGXRITFile::GetDecompressedName(bool withPath) const {
  std::string name = CAcquiredFile::GetName(withPath);
  // A name of fewer than two characters has no such position and is returned unchanged.
  if (name.size() >= 2) name[name.size() - 2] = '_';
  return name;
}

int CMSGXRITFile::GetCompressionFlag() const {
  // The segment record takes precedence over the base's flag when both are there.
  return m_segment.IsPresent() ? m_segment.dataFieldRepresentation : CXRITFile::GetCompressionFlag();
}

std::string CMSGXRITFile::GetCompressionName(bool withCode) const {
  switch (GetCompressionFlag()) {
    case 0: return "None";
    case 1: return "JPEG";
    case 2: return "T4";
    case 3: return "WaveLet";
    default: return UnknownName(GetCompressionFlag(), withCode);
  }
}

bool CMSGXRITFile::ClearCompressionFlag() {
  const bool structure = CXRITFile::ClearCompressionFlag();
  if (m_annotation.text.size() < 60 || !m_segment.IsPresent()) return false;
  // The name and the segment record both carry the flag and are changed together, so that
  // GetCompressionFlag and the annotation agree afterwards.
  m_annotation.text[59] = '_';
  m_segment.dataFieldRepresentation = 0;
  return structure;
}

std::unique_ptr<CCalibration> CMSGXRITFile::CreateCalibration() const {
  // Only file type 0 gets a calibration; any other type, or a satellite not matched below, gives
  // null.
  if (GetFileTypeCode() != 0) return nullptr;
  const std::string satellite = GetSatelliteName();
  if (StartsWith(satellite, "MSG")) return CCalibration::Create(CALIBRATION_SEVIRI);
  if (satellite == "MET5" || satellite == "MET6" || satellite == "MET7")
    return CCalibration::Create(CALIBRATION_MSG_XRIT_METEOSAT);
  if (StartsWith(satellite, "GOES")) return CCalibration::Create(CALIBRATION_MSG_XRIT_GOES);
  if (StartsWith(satellite, "MTSAT")) return CCalibration::Create(CALIBRATION_JMA_XRIT);
  return nullptr;
}

std::string CMSGXRITFile::GetSegmentFileName(bool withPath) const {
  if (!HasAnnotation()) return CAcquiredFile::GetName(withPath);
  std::string result;
  if (withPath) {
    std::string folder;
    if (GetFolderFromPath(m_path, &folder) && !folder.empty()) result = MakePath(folder, std::string());
  }
  const std::string& name = m_annotation.text;
  // A single segment needs no common name, and a name under 45 characters does not reach the end
  // of the field that is replaced.
  if (GetSegmentCount() < 2 || name.size() < 45) return result + name;
  // Positions 36 to 44 become nine underscores, so names that differ only in this field, such as
  // "000001___" and "000002___", give the same result.
  return result + name.substr(0, 36) + "_________" + name.substr(45);
}
