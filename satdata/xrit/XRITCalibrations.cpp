/*
 * Builds the tables that turn an XRIT image's counts into physical values, by two routes. The data
 * definition route parses the text in the file's image data function record, picks a halftone
 * sub-image, converts its entries and fills the counts between them. The Meteosat route works out
 * spacecraft and channel, finds the product's segment in the catalogue, reads two numbers from it
 * and computes 256 temperatures. Both clear the old table first, and both answer true with an
 * empty table when the input gives nothing to build from; false means that the base class refused
 * the image.
 */
#include "satdata/xrit/XRITCalibrations.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <optional>

#include "satdata/RegistryCoefficients.h"
#include "satdata/xrit/DataDefinition.h"
#include "satdata/xrit/MSGXRITFile.h"
#include "satdata/xrit/SegmentCatalogue.h"

namespace {

std::string Lower(std::string text) {
  // The inner cast matters: std::tolower is undefined for negative values, which a plain char
  // above 127 can be.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A decimal number filling the text (surrounding blanks allowed).
std::optional<double> Decimal(const std::string& text) {
  const char* p = text.c_str();
  const char* end = p + text.size();
  while (p < end && std::isspace(static_cast<unsigned char>(*p))) ++p;
  while (end > p && std::isspace(static_cast<unsigned char>(end[-1]))) --end;
  // std::from_chars does not accept a leading plus, so "+12.5" would fail without this step.
  if (p < end && *p == '+') ++p;
  double v = 0.0;
  auto result = std::from_chars(p, end, v, std::chars_format::general);
  // Trailing text such as in "12 K" leaves ptr short of end and is refused. The finite test is
  // needed because from_chars also accepts "inf" and "nan".
  if (result.ec != std::errc() || result.ptr != end || !std::isfinite(v)) return std::nullopt;
  return v;
}

// The number is dropped, but it must be read so that the fields after it are taken from the right
// place in the archive.
void ReadVersion(CArchive& ar) {
  std::int32_t version = 0;
  ar >> version;
}

}  // namespace

// The choice and gap rules are not archived; they come from the constructor of the concrete class.
void CXRITDataDefinitionCalibration::Serialize(CArchive& ar) {
  CTabularCalibration::Serialize(ar);
  if (ar.IsStoring())
    ar << std::int32_t{1};
  else
    ReadVersion(ar);
}

// Expects the unit in lower case, as InitFromImage passes it. Under temperatureOrAlbedo the unit
// must be exactly "k" or "1": 300 with "k" becomes 27, and 0.25 with "1" becomes 25. The other
// choices look for "kelvin" anywhere in the unit and leave other values as they are. On false,
// value is untouched.
bool CXRITDataDefinitionCalibration::ConvertText(const std::string& unit, const std::string& text,
                                                double* value) const {
  std::optional<double> v = Decimal(text);
  if (!v) return false;
  if (m_choice == Choice::temperatureOrAlbedo) {
    if (unit == "k") *v -= 273.0;
    if (unit == "1") *v *= 100.0;
  } else if (unit.find("kelvin") != std::string::npos) {
    *v -= 273.0;
  }
  *value = *v;
  return true;
}

bool CXRITDataDefinitionCalibration::InitFromImage(const IReceivedImage* source) {
  m_table.clear();
  if (!CCalibration::InitFromImage(source)) return false;
  const auto* file = dynamic_cast<const CXRITFile*>(source);
  if (!file || !file->GetImageDataFunction().IsPresent()) return true;
  CXRITDataDefinitionBlock block;
  if (!block.ParseText(file->GetImageDataFunction().text)) return true;

  const CXRITDataDefinitionSubImage* chosen = nullptr;
  // The first halftone sub-image whose name suits m_choice wins, so the order in the block
  // matters. Choice::first takes any halftone.
  for (const CXRITDataDefinitionSubImage& sub : block.GetSubImages()) {
    if (sub.GetKind() != CXRITDataDefinitionSubImage::kindHalftone) continue;
    const std::string name = Lower(sub.GetName());
    if (m_choice == Choice::calibrated && name.find("calibrated") == std::string::npos) continue;
    if (m_choice == Choice::temperatureOrAlbedo && name.find("temperature") == std::string::npos &&
        name.find("albedo") == std::string::npos)
      continue;
    chosen = &sub;
    break;
  }
  // The bits per pixel come from the received text and size the table.
  if (!chosen || chosen->GetValue() < 1 || chosen->GetValue() > kMaxBits) return true;

  const std::string unit = Lower(chosen->GetUnit());
  // The check above keeps the shift within 2 to 65536 counts; 8 bits give 256.
  const int counts = 1 << chosen->GetValue();
  // The gap filling below relies on the map's ascending order. Entries outside the count range or
  // without a readable number are left out and treated as gaps.
  std::map<int, double> known;
  for (const auto& [count, text] : chosen->GetTable()) {
    double value = 0.0;
    if (count >= 0 && count < counts && ConvertText(unit, text, &value)) known[count] = value;
  }
  m_calibrated = 1;
  double last = 0.0;
  int lastCount = -1;
  // One more pass runs at end() to fill the counts after the last known one. With no known entry
  // that pass gives each count 0.0.
  for (auto it = known.begin();; ++it) {
    const int next = it == known.end() ? counts : it->first;
    // With 10 known as 20 and 14 as 40, interpolation gives count 12 the value 20 + 2/4 * 20 = 30,
    // while holding gives 20. Below the first known count, interpolation climbs from 0.0 at the
    // imaginary count -1 and holding gives 0.0. Above the last known count both rules hold its
    // value.
    const bool interpolate = m_gaps == Gaps::interpolate && it != known.end();
    for (int count = lastCount + 1; count < next; ++count)
      m_table[count] = interpolate ? last + double(count - lastCount) / (next - lastCount) * (it->second - last) : last;
    if (it == known.end()) break;
    m_table[it->first] = last = it->second;
    lastCount = it->first;
  }
  return true;
}

void CElectroXRITCalibration::Serialize(CArchive& ar) {
  CTabularCalibration::Serialize(ar);
  if (ar.IsStoring())
    ar << std::int32_t{1};
  else
    ReadVersion(ar);
}

namespace {

struct TemperatureConstants {
  int spacecraft, channel;
  double a, b;
};
// Channels are numbered as in InitFrom. A pair without a row yields 0.0 from both lookups, which
// InitFrom takes as having no temperature law.
constexpr TemperatureConstants kTemperatureConstants[] = {
    {5, 1, 6.7348, -1272.2},  {5, 2, 9.2361, -2266.7},     {6, 1, 6.7615, -1267.2},
    {6, 2, 9.1124, -2264.9},  {7, 1, 6.9618, -1255.5465},  {7, 2, 9.2477, -2233.4882},
};

// The order must match the values arrays in ReadFromRegistry and WriteToRegistry, which are paired
// with these names by index. Renaming one loses touch with values already stored.
const char* const kMeteosatValueNames[4] = {"Calibration coefficient", "Space count", "Temperature A",
                                             "Temperature B"};

}  // namespace

double CMSGXRITMeteosatCalibration::TemperatureA(int spacecraft, int channel) {
  for (const auto& c : kTemperatureConstants)
    if (c.spacecraft == spacecraft && c.channel == channel) return c.a;
  return 0.0;
}

double CMSGXRITMeteosatCalibration::TemperatureB(int spacecraft, int channel) {
  for (const auto& c : kTemperatureConstants)
    if (c.spacecraft == spacecraft && c.channel == channel) return c.b;
  return 0.0;
}

// Leaves the table alone, so callers clear that separately. The channel goes to -1 because 0 means
// visible.
void CMSGXRITMeteosatCalibration::ResetMeteosat() {
  spacecraft = 0;
  channel = -1;
  coefficient = spaceCount = temperatureA = temperatureB = 0.0;
}

void CMSGXRITMeteosatCalibration::Reset() {
  ResetTable(true);
  ResetMeteosat();
}

// When other is a different kind of calibration, the Meteosat fields keep their present values.
CSettings* CMSGXRITMeteosatCalibration::CopyFrom(const CSettings* other) {
  if (other == this) return this;
  CTabularCalibration::CopyFrom(other);
  if (const auto* source = dynamic_cast<const CMSGXRITMeteosatCalibration*>(other)) {
    spacecraft = source->spacecraft;
    channel = source->channel;
    coefficient = source->coefficient;
    spaceCount = source->spaceCount;
    temperatureA = source->temperatureA;
    temperatureB = source->temperatureB;
  }
  return this;
}

// The sequence of fields is the archive format, so the storing and loading lines must change
// together.
void CMSGXRITMeteosatCalibration::Serialize(CArchive& ar) {
  CTabularCalibration::Serialize(ar);
  if (ar.IsStoring()) {
    ar << std::int32_t{1} << spacecraft << channel << coefficient << spaceCount << temperatureA << temperatureB;
    return;
  }
  ReadVersion(ar);
  ar >> spacecraft >> channel >> coefficient >> spaceCount >> temperatureA >> temperatureB;
}

// Spacecraft and channel are not stored in the registry; with resetFirst they end as 0 and -1. The
// key opened here is handed to the base call, so both read from the same one.
bool CMSGXRITMeteosatCalibration::ReadFromRegistry(HKEY root, const std::string& subkey, bool resetFirst,
                                                   HKEY openKey) {
  HKEY key = OpenKey(root, subkey, openKey);
  if (!key) return false;
  if (resetFirst) ResetMeteosat();
  CSettings::ReadFromRegistry(root, subkey, resetFirst, key);
  double* const values[4] = {&coefficient, &spaceCount, &temperatureA, &temperatureB};
  ReadRegistryCoefficients(key, kMeteosatValueNames, values, 4);
  CloseKey(key, openKey != nullptr);
  return true;
}

bool CMSGXRITMeteosatCalibration::WriteToRegistry(HKEY root, const std::string& subkey, HKEY openKey) {
  HKEY key = OpenKey(root, subkey, openKey);
  if (!key) return false;
  bool ok = CSettings::WriteToRegistry(root, subkey, key);
  const double values[4] = {coefficient, spaceCount, temperatureA, temperatureB};
  // The write stands before "&& ok" so that the coefficients are still written when the base
  // settings failed.
  ok = WriteRegistryCoefficients(key, kMeteosatValueNames, values, 4) && ok;
  CloseKey(key, openKey != nullptr);
  return ok;
}

// Scales the count above space level to a radiance R, then takes B / (ln R - A) as kelvin. For
// spacecraft 7, channel 1, with coefficient 0.05 and space count 5, count 105 gives R = 5 and
// about -38.6 Celsius.
double CMSGXRITMeteosatCalibration::CountToTemperature(int count) const {
  const double radiance = (count - spaceCount) * coefficient;
  if (!(radiance > 0.0)) return std::nan("");
  return temperatureB / (std::log(radiance) - temperatureA) - 273.15;
}

// The file is opened twice: as a segment to learn its header length, then plainly to read raw
// bytes behind that header. The members change only once both numbers have passed, so a failure
// leaves them as they were.
bool CMSGXRITMeteosatCalibration::ReadCoefficients(const std::string& path, bool disseminatedByMSG) {
  CMSGXRITFile segment;
  if (!segment.Open(path, false)) return false;
  CSharedFile plain;
  if (plain.Open(segment.GetFileName(false, true), CSharedFile::read, ShareMode::shareAll) != 0) return false;
  const std::uint64_t at = segment.GetHeaderLength() + 1389 + (disseminatedByMSG ? 55 : 0);
  char text[8] = {};
  if (::pread(plain.Descriptor(), text, 8, static_cast<off_t>(at)) != 8) return false;
  // Skips leading blanks but leaves one character, so a wholly blank field still reaches
  // from_chars and fails there.
  auto number = [&text](int from, int length) -> std::optional<double> {
    int value = 0;
    while (length > 1 && text[from] == ' ') ++from, --length;
    auto result = std::from_chars(text + from, text + from + length, value);
    if (result.ec != std::errc() || result.ptr != text + from + length) return std::nullopt;
    return value;
  };
  // The eight characters hold two fixed-point numbers without a separator: "05000050" gives
  // coefficient 0.05 and space count 5.0.
  const std::optional<double> c = number(0, 5), s = number(5, 3);
  // A zero or unreadable coefficient would make every count deep space.
  if (!c || !s || *c <= 0) return false;
  coefficient = *c / 100000.0;
  spaceCount = *s / 10.0;
  return true;
}

// The band source supplies satellite, product, time and channel name for the search; image
// supplies the band type and the product name. Spacecraft and channel stay set even when no table
// follows.
bool CMSGXRITMeteosatCalibration::InitFrom(const IReceivedImage* bandSource, const IReceivedImage* image,
                                           void* extra) {
  m_table.clear();
  ResetMeteosat();
  if (!CCalibration::InitFrom(bandSource, image, extra)) return false;
  const auto* band = dynamic_cast<const CAcquiredFile*>(bandSource);
  const auto* imageFile = dynamic_cast<const CAcquiredFile*>(image);
  // A null pointer also fails the casts, so this check covers missing images before either is
  // used.
  if (!band || !imageFile) return true;
  const std::string satellite = band->GetSatelliteName();
  // The number starts at the fourth character: "MET7" passes on "7".
  if (satellite.size() > 3) spacecraft = StatementInteger(satellite.substr(3));
  switch (image->GetBandType()) {
    case BAND_VISIBLE: channel = 0; break;
    case BAND_INFRARED: channel = 1; break;
    case BAND_WATER_VAPOUR: channel = 2; break;
    default: channel = -1; break;
  }
  if (spacecraft <= 0 || channel == -1 || !extra) return true;

  // The cast from void* is unchecked, so the caller must pass this very type.
  const auto* catalogue = static_cast<const CAvailableDataCatalogue*>(extra);
  CAvailableDataProduct product;
  if (!catalogue->FindProduct(band->GetProductId(), 128, satellite, band->GetAcquisitionTime(), band->GetChannelName(),
                              &product) ||
      product.segments.empty())
    return true;
  const bool disseminatedByMSG = imageFile->GetProductName().rfind("MSG", 0) == 0;
  if (!ReadCoefficients(product.segments.begin()->second.path, disseminatedByMSG)) return true;

  temperatureA = TemperatureA(spacecraft, channel);
  temperatureB = TemperatureB(spacecraft, channel);
  // Visible images stop here with their coefficients read but no table. A zero B means that the
  // constants have no row for this pair.
  if ((channel == 1 || channel == 2) && temperatureB != 0.0) {
    for (int count = 0; count <= 255; ++count) {
      const double t = CountToTemperature(count);
      // Counts at or below the space count have no temperature and get no table entry.
      if (std::isfinite(t)) m_table[count] = t;
    }
    m_calibrated = 1;
  }
  return true;
}
