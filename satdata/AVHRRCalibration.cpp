/*
 * Turns AVHRR telemetry into a table from raw count to albedo or temperature, and keeps the
 * settings behind it. Each accumulated line passes through BeginAccumulatingLine, AddSamples and
 * EndLine, and a full sample set triggers OnFramesComplete. For the infrared, SetBlackBody must
 * run before SetChannelSlope, whose line LinearRadiance evaluates and PlanckTemperature converts.
 * The constants also travel to and from the registry and an editable list, where rows hold
 * pointers straight to the fields.
 */
#include "satdata/AVHRRCalibration.h"

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "satdata/RegistryCoefficients.h"
#include "satdata/TextFormat.h"
#include "station/RegistryHelpers.h"

CBaseAVHRRCalibration::CBaseAVHRRCalibration(int typeCode, const char* instrumentName)
    : CTabularCalibration(typeCode, instrumentName) {}

CSettings* CBaseAVHRRCalibration::CopyFrom(const CSettings* other) {
  if (other == this) return this;
  CTabularCalibration::CopyFrom(other);
  // A source of another settings type gives only its base part. The sample accumulators and
  // lastLine are not copied here.
  if (const auto* source = dynamic_cast<const CBaseAVHRRCalibration*>(other)) {
    channel = source->channel;
    lineCount = source->lineCount;
    satelliteType = source->satelliteType;
    ir = source->ir;
    c2nu = source->c2nu;
    c1nu3 = source->c1nu3;
    targetCount = source->targetCount;
    spaceCount = source->spaceCount;
    targetTemperature = source->targetTemperature;
    targetRadiance = source->targetRadiance;
    irSlope = source->irSlope;
    irIntercept = source->irIntercept;
  }
  return this;
}

void CBaseAVHRRCalibration::Reset() {
  ResetTable(true);
  channel = -1;
  lastLine = -1;
  lineCount = 0;
  satelliteType.clear();
  ir = TAVHRRInfraredConstants{};
  c2nu = c1nu3 = targetCount = spaceCount = targetTemperature = targetRadiance = irSlope = irIntercept = 0.0f;
  ClearAccumulators();
  ClearLineExtras();
  SetDefaults();
}

void CBaseAVHRRCalibration::Serialize(CArchive& ar) {
  CTabularCalibration::Serialize(ar);
  if (ar.IsStoring()) {
    // The read below must take these fields in the same order, after the base class's data.
    ar << std::int32_t{1} << channel << lineCount;
    return;
  }
  std::int32_t version = 0;
  ar >> version >> channel >> lineCount;
}

std::string CBaseAVHRRCalibration::GetName() const {
  // channel counts from zero, so 2 gives "Channel 3"; widening first keeps the addition from
  // overflowing.
  return FormatText("Channel %lld", static_cast<long long>(channel) + 1);
}

bool CBaseAVHRRCalibration::InitFromImage(const IReceivedImage* source) {
  if (!CCalibration::InitFromImage(source)) return false;
  m_bandType = ChannelToBand(channel);
  // lineCount gets this far through an unbroken run of lines, or at once when a new run begins
  // with a full sample set (see BeginAccumulatingLine).
  if (channel >= 0 && lineCount >= kLinesForTable) return BuildTable();
  return false;
}

bool CBaseAVHRRCalibration::BuildTable() {
  m_table.clear();
  if (m_bandType == BAND_VISIBLE) {
    for (int count = 0; count < kCounts; ++count) m_table[count] = CountToAlbedo(count);
  } else if (m_bandType == BAND_INFRARED) {
    for (int count = 0; count < kCounts; ++count) {
      const double celsius = CountToTemperature(count);
      // A count without a valid temperature gets no entry, so the table may have gaps.
      if (!std::isnan(celsius)) m_table[count] = celsius;
    }
  } else {
    m_calibrated = 0;
    return false;
  }
  m_calibrated = 1;
  return true;
}

bool CBaseAVHRRCalibration::UpdateFromTelemetry(const BYTE* record) {
  if (!record) return false;
  // For channel indexes from 2 up, the record must start with the thermometer coefficients,
  // directly followed by the weights, in the memory layout of the fields. Other channels ignore
  // its contents but still rebuild the table, for the band that m_bandType holds.
  if (channel > 1) {
    std::memcpy(ir.prtCoefficients, record, sizeof ir.prtCoefficients);
    std::memcpy(ir.prtWeights, record + sizeof ir.prtCoefficients, sizeof ir.prtWeights);
  }
  return BuildTable();
}

// Registry

void CBaseAVHRRCalibration::ReadConstantValues(HKEY key) {
  // The struct is stored as raw bytes, so changing the layout of TAVHRRInfraredConstants changes
  // the stored format.
  if (channel > 1) RegistryReadBinary(key, "Infrared", &ir, sizeof ir);
}

void CBaseAVHRRCalibration::WriteConstantValues(HKEY key) {
  if (channel > 1) RegistryWriteBinary(key, "Infrared", &ir, sizeof ir);
}

bool CBaseAVHRRCalibration::ReadFromRegistry(HKEY root, const std::string& subkey, bool resetFirst, HKEY openKey) {
  HKEY key = OpenKey(root, subkey, openKey);
  if (!key) return false;
  // Defaults go in before the reads, so that stored values replace them and not the reverse.
  if (resetFirst) SetDefaults();
  const bool ok = CSettings::ReadFromRegistry(root, subkey, resetFirst, key);
  ReadVersionAndType(key, &satelliteType);
  ReadConstantValues(key);
  CloseKey(key, openKey != nullptr);
  return ok;
}

bool CBaseAVHRRCalibration::WriteToRegistry(HKEY root, const std::string& subkey, HKEY openKey) {
  HKEY key = OpenKey(root, subkey, openKey);
  if (!key) return false;
  const bool ok = CSettings::WriteToRegistry(root, subkey, key);
  WriteVersionAndType(key, satelliteType);
  WriteConstantValues(key);
  CloseKey(key, openKey != nullptr);
  return ok;
}

// Constants list

void CBaseAVHRRCalibration::AddThermometerRows(std::vector<TConstantsRow>& rows, float* coefficients,
                                               int perThermometer, float* weights, float* spaceRadiance) {
  rows.push_back({"THERMAL CHANNEL:", {}});
  for (int k = 0; k < 4; ++k) {
    TConstantsRow row{FormatText("PRT-%1d coefficients:", k + 1), {}};
    // The array is flat, one run per thermometer: with 5 coefficients each, PRT-2 starts at index
    // 5. The cells point into it, so it must outlive the rows, and perThermometer must be at least
    // 2.
    float* d = coefficients + k * perThermometer;
    row.cells.push_back(Real("%0.5f", &d[0]));
    row.cells.push_back(Real("%0.6f", &d[1]));
    for (int j = 2; j < perThermometer; ++j) row.cells.push_back(Real("%0.6e", &d[j]));
    rows.push_back(row);
  }
  rows.push_back({"PRT weightings:",
                  {Real("%0.2f", &weights[0]), Real("%0.2f", &weights[1]), Real("%0.2f", &weights[2]),
                   Real("%0.2f", &weights[3])}});
  rows.push_back({"Space radiance:", {Real("%0.3f", spaceRadiance)}});
}

bool CBaseAVHRRCalibration::FillConstantsList(IConstantsList* list) {
  if (!list) return false;
  list->DeleteAllColumns();
  list->Enable(true);
  const std::vector<TConstantsRow> rows = ConstantsRows();
  if (rows.empty()) return true;
  const int columns = ConstantsColumns();
  const int width = list->GetClientWidth();
  list->InsertColumn(0, "Constant", width / 4);
  // The label column takes a quarter of the width and the others share the rest: 400 pixels and 5
  // columns give 100 and 60 each.
  for (int c = 0; c < columns; ++c) list->InsertColumn(c + 1, FormatText("Coeff#%d", c), width * 3 / (4 * columns));
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const int row = static_cast<int>(r);
    list->InsertRow(row, rows[r].label);
    for (std::size_t c = 0; c < rows[r].cells.size(); ++c) {
      const TConstantsCell& cell = rows[r].cells[c];
      list->SetItemText(row, static_cast<int>(c) + 1,
                        cell.real ? FormatText(cell.format, static_cast<double>(*cell.real))
                                  : FormatText(cell.format, static_cast<int>(*cell.integer)));
    }
  }
  return true;
}

bool CBaseAVHRRCalibration::ReadConstantsList(IConstantsList* list) {
  if (!list) return false;
  // Cells are matched to the list by position alone, so ConstantsRows must give the same rows in
  // the same order as when the list was filled. Writing through a cell's pointer changes the field
  // itself.
  const std::vector<TConstantsRow> rows = ConstantsRows();
  for (std::size_t r = 0; r < rows.size(); ++r)
    for (std::size_t c = 0; c < rows[r].cells.size(); ++c) {
      const std::string text = list->GetItemText(static_cast<int>(r), static_cast<int>(c) + 1);
      const TConstantsCell& cell = rows[r].cells[c];
      char* end = nullptr;
      // strtol sets errno on overflow but does not clear it on success, so an old error would
      // reject a good number.
      errno = 0;
      if (cell.real) {
        const double value = std::strtod(text.c_str(), &end);
        // A cell that is not a number, or one no float can hold, keeps its field.
        if (end != text.c_str() && std::isfinite(value) && std::fabs(value) <= FLT_MAX)
          *cell.real = static_cast<float>(value);
      } else {
        const long value = std::strtol(text.c_str(), &end, 10);
        // long can be wider than 32 bits, so errno alone would let through values that the field
        // cannot hold.
        if (end != text.c_str() && errno == 0 && value >= INT32_MIN && value <= INT32_MAX)
          *cell.integer = static_cast<std::int32_t>(value);
      }
    }
  return true;
}

// Lines

bool CBaseAVHRRCalibration::ProcessLine(int lineNumber, const TAHRPTLine* record, int /*extra*/) {
  return BeginLine(lineNumber, record != nullptr);
}

bool CBaseAVHRRCalibration::ProcessLine(int lineNumber, const THRPTMinorFrame* record) {
  return BeginLine(lineNumber, record != nullptr);
}

bool CBaseAVHRRCalibration::BeginLine(int lineNumber, bool haveRecord) {
  // A missing record leaves lastLine as it was, so the next line that has one looks like a gap and
  // restarts the count.
  if (!haveRecord) return false;
  if (static_cast<long long>(lineNumber) != static_cast<long long>(lastLine) + 1) lineCount = 0;
  lastLine = lineNumber;
  return true;
}

bool CBaseAVHRRCalibration::BeginAccumulatingLine(int lineNumber, bool haveRecord) {
  if (!BeginLine(lineNumber, haveRecord)) return false;
  if (lineCount == 0) {
    // At the start of a run, a partial sample set is thrown away so that samples from both sides
    // of a gap do not mix. A full set is kept, and lineCount jumps past the threshold so that
    // InitFromImage can build the table without waiting for more lines.
    if (frameCount < kFrames) {
      ClearAccumulators();
      ClearLineExtras();
    } else {
      lineCount = kLinesForTable + 1;
    }
  }
  return true;
}

void CBaseAVHRRCalibration::AddSamples(const TLineSamples& samples) {
  // Once the set is full, further samples are ignored until ClearAccumulators; this also keeps the
  // index inside the arrays.
  if (frameCount < 0 || frameCount >= kFrames) return;
  prtReadings[frameCount] = samples.prt;
  for (int c = 0; c < 3; ++c) {
    targetCounts[c][frameCount] = samples.target[c];
    spaceCounts[c][frameCount] = samples.space[c];
  }
  // The hook runs once per set, on the sample that fills the last slot.
  if (++frameCount == kFrames) OnFramesComplete();
}

bool CBaseAVHRRCalibration::EndLine() {
  // The count stops at its maximum, since wrapping to a negative number would fail the threshold
  // test in InitFromImage.
  if (lineCount < INT32_MAX) ++lineCount;
  return true;
}

void CBaseAVHRRCalibration::ClearAccumulators() {
  std::memset(prtReadings, 0, sizeof prtReadings);
  std::memset(targetCounts, 0, sizeof targetCounts);
  std::memset(spaceCounts, 0, sizeof spaceCounts);
  frameCount = 0;
}

// Infra-red

void CBaseAVHRRCalibration::SetBlackBody(double temperature, double wavenumber) {
  // Planck's law by wavenumber: radiance = c1nu3 / (exp(c2nu / T) - 1), with T in kelvin and not
  // zero. The radiance is worked out from the unrounded doubles; the float copies serve the
  // inverse in PlanckTemperature.
  const double nu2 = 1.43879 * wavenumber;
  const double nu3 = 1.19106e-5 * wavenumber * wavenumber * wavenumber;
  c2nu = static_cast<float>(nu2);
  c1nu3 = static_cast<float>(nu3);
  targetTemperature = static_cast<float>(temperature);
  targetRadiance = static_cast<float>(nu3 / (std::exp(nu2 / temperature) - 1.0));
}

void CBaseAVHRRCalibration::SetChannelSlope(double space) {
  // Sample arrays start at the third channel, so channel indexes 2 to 4 map to 0 to 2; any other
  // leaves the results unchanged.
  const int c = channel - 2;
  if (c < 0 || c > 2) return;
  double targetSum = 0.0, spaceSum = 0.0;
  for (int i = 0; i < kFrames; ++i) {
    targetSum += targetCounts[c][i];
    spaceSum += spaceCounts[c][i];
  }
  // Dividing by kFrames assumes a full sample set; unfilled slots would count as zeros and pull
  // the means down.
  const double target = targetSum / kFrames, spaceMean = spaceSum / kFrames;
  // The line runs through the space and target points. With target count 390 at radiance 120 and
  // space count 990 at radiance 0, the slope is -0.2 and the intercept 198, so count 390 gives 120
  // again.
  const double slope = (static_cast<double>(targetRadiance) - space) / (target - spaceMean);
  targetCount = static_cast<float>(target);
  spaceCount = static_cast<float>(spaceMean);
  irSlope = static_cast<float>(slope);
  irIntercept = static_cast<float>(space - slope * spaceMean);
}

double CBaseAVHRRCalibration::LinearRadiance(int count) const {
  const double n = static_cast<double>(irSlope) * count + irIntercept;
  // PlanckTemperature divides by the radiance, so an exact zero becomes a tiny positive value.
  return n == 0.0 ? 1e-6 : n;
}

double CBaseAVHRRCalibration::PlanckTemperature(double radiance) const {
  // Inverts the formula in SetBlackBody and gives kelvin. A radiance between -c1nu3 and 0 makes
  // the logarithm's argument negative, and the result is not a number.
  return c2nu / std::log(1.0 + c1nu3 / radiance);
}

double CBaseAVHRRCalibration::ClampTemperature(double celsius) {
  if (celsius < -99.9) return -99.9;
  if (celsius > 99.9) return 99.9;
  return celsius;  // a value that is not a number stays so, and is left out of the table
}

// Holds the albedo within 0 to 100 percent: -3.2 becomes 0 and 104 becomes 100.
double CBaseAVHRRCalibration::ClampAlbedo(double percent) {
  if (percent < 0.0) return 0.0;
  if (percent > 100.0) return 100.0;
  return percent;
}
