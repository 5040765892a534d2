/*
 * Calibrates AVHRR counts from HRPT minor frames into albedo or temperature, with one model for
 * NOAA 12 and 14 and another for KLM. ProcessLine averages the thermometer, internal target and
 * space words of a frame and feeds them to the accumulation. Once kFrames lines are in,
 * ComputeCoefficients turns the thermometer readings into a black body temperature and, for
 * infra-red channels, sets the radiance slope that CountToTemperature uses. The fixed constants
 * come from coefficient records, the registry or an archive, and the derived classes add their own
 * through small hooks. A conversion that finds no computed coefficients first tries to compute
 * them itself.
 */
#include "satdata/HRPTCalibration.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "satdata/AVHRRCalibrationText.h"
#include "satdata/TimeStamp.h"
#include "station/RegistryHelpers.h"

namespace {

constexpr double kKelvin = 273.15;
constexpr double kTwoPi = 6.283185307179586;

// HRPT block lengths in 16-bit words.
constexpr std::size_t kTelemetryWords = 10, kTargetWords = 30, kSpaceWords = 50;

// Thermometer readings of a reference below this, of a thermometer above.
constexpr std::int32_t kReferenceLevel = 10;
// Readings needed from each of the four thermometers before its mean is accepted.
constexpr int kMinimumReadings = 15;

// The infra-red constants and the channel slope as both record layouts
// keep them: thermometer coefficients each followed by its weight, the
// space radiance, then radiance correction and temperature conversion in
// pairs, then the wavenumber.
void ExchangeInfrared(CArchive& ar, TAVHRRInfraredConstants& ir) {
  // The same calls serve storing and loading, so their order is the archive layout: reordering
  // them would make existing archives load into the wrong fields.
  for (int k = 0; k < 4; ++k) {
    for (float& d : ir.prtCoefficients[k]) ExchangeField(ar, d);
    ExchangeField(ar, ir.prtWeights[k]);
  }
  ExchangeField(ar, ir.spaceRadiance);
  for (int i = 0; i < 3; ++i) {
    ExchangeField(ar, ir.radianceCorrection[i]);
    ExchangeField(ar, ir.temperatureConversion[i]);
  }
  ExchangeField(ar, ir.centralWavenumber);
}

// The thermometer coefficients, weights, space radiance and wavenumber of
// an infra-red channel (index 2 to 4) in a coefficient record.
void ReadThermal(const BYTE* record, int channel, TAVHRRInfraredConstants& ir) {
  // Each thermometer takes 20 bytes, five floats of 4: coefficient 3 of thermometer 2 lies 40 + 12
  // = 52 bytes into the block. Coefficients and weights are shared by the channels of a record.
  for (int k = 0; k < 4; ++k)
    for (int j = 0; j < 5; ++j) ir.prtCoefficients[k][j] = RecordFloat(record, HRPTRecord::kPrtCoefficients + 20 * k + 4 * j);
  for (int k = 0; k < 4; ++k) ir.prtWeights[k] = RecordFloat(record, HRPTRecord::kPrtWeights + 4 * k);
  // One float per infra-red channel, so index 2 reads at offset 0 and index 4 at offset 8. A lower
  // index would read in front of the block.
  ir.spaceRadiance = RecordFloat(record, HRPTRecord::kSpaceRadiance + 4 * (channel - 2));
  ir.centralWavenumber = RecordFloat(record, HRPTRecord::kWavenumber + 4 * (channel - 2));
}

void WriteThermal(BYTE* record, int channel, const TAVHRRInfraredConstants& ir) {
  // The thermometer block does not depend on the channel, so writing one channel replaces these
  // values for the other infra-red channels of the record too.
  for (int k = 0; k < 4; ++k)
    for (int j = 0; j < 5; ++j)
      PutRecordFloat(record, HRPTRecord::kPrtCoefficients + 20 * k + 4 * j, ir.prtCoefficients[k][j]);
  for (int k = 0; k < 4; ++k) PutRecordFloat(record, HRPTRecord::kPrtWeights + 4 * k, ir.prtWeights[k]);
  PutRecordFloat(record, HRPTRecord::kSpaceRadiance + 4 * (channel - 2), ir.spaceRadiance);
  PutRecordFloat(record, HRPTRecord::kWavenumber + 4 * (channel - 2), ir.centralWavenumber);
}

void ReadTriple(const BYTE* record, std::size_t at, float triple[3]) {
  for (int i = 0; i < 3; ++i) triple[i] = RecordFloat(record, at + 4 * i);
}

void WriteTriple(BYTE* record, std::size_t at, const float triple[3]) {
  for (int i = 0; i < 3; ++i) PutRecordFloat(record, at + 4 * i, triple[i]);
}

}  // namespace

// Accumulation shared by the NOAA channels

bool CHRPTCalibration::RestartLineCount() {
  lineCount = 0;
  return false;
}

bool CHRPTCalibration::ReadMinorFrame(const THRPTMinorFrame& frame, TLineSamples* samples) {
  // The fixed word positions below are only valid for blocks of exactly these lengths. On a
  // mismatch samples is left untouched.
  if (frame.telemetry.size() != kTelemetryWords || frame.internalTarget.size() != kTargetWords ||
      frame.spaceView.size() != kSpaceWords)
    return false;
  // Words 5 to 7 are averaged with integer division: 380, 381 and 383 give 381.
  samples->prt = (frame.telemetry[5] + frame.telemetry[6] + frame.telemetry[7]) / 3;
  for (int c = 0; c < 3; ++c) {
    std::int32_t target = 0, space = 0;
    // Both blocks hold ten interleaved groups: three words per group for the target, five for
    // space, of which the first two are skipped. The last pass, k = 9 and c = 2, reads words 29
    // and 49, the ends of the blocks.
    for (int k = 0; k < 10; ++k) {
      target += frame.internalTarget[3 * k + c];
      space += frame.spaceView[5 * k + 2 + c];
    }
    samples->target[c] = target / 10;
    samples->space[c] = space / 10;
  }
  return true;
}

bool CHRPTCalibration::ProcessLine(int lineNumber, const THRPTMinorFrame* record) {
  // BeginAccumulatingLine is told whether a record exists, and the dereference below relies on its
  // answer.
  if (!BeginAccumulatingLine(lineNumber, record != nullptr)) return false;
  TLineSamples samples;
  // A frame with wrong block lengths adds neither extras nor samples, but its line is still closed
  // by EndLine.
  if (WantsSamples() && ReadMinorFrame(*record, &samples)) {
    TakeLineExtras(*record);
    AddSamples(samples);
  }
  return EndLine();
}

bool CHRPTCalibration::ThermometerMeans(std::int32_t means[4]) const {
  // The readings run in cycles of a low reference value followed by the four thermometers. Since
  // the scan does not stop at the first reference, the start lies just after the last one among
  // the first 15 readings: references at 4, 9 and 14 give 15.
  int start = -1;
  for (int i = 0; i < 15; ++i)
    if (prtReadings[i] < kReferenceLevel) start = i + 1;
  if (start < 0) return false;
  long long sums[4] = {0, 0, 0, 0};
  int counts[4] = {0, 0, 0, 0};
  constexpr int kLast = kFrames - 5;
  int i = start;
  while (i <= kLast) {
    // Hands consecutive readings to thermometers 0 to 3 until a reference turns up, and surplus
    // readings are then skipped up to the next reference. After 300, 301, 302, 5, 310 thermometer
    // 3 has received nothing, and 310 goes to thermometer 0 again, so a lost reading spoils only
    // its own cycle.
    for (int k = 0; k < 4 && i <= kLast && prtReadings[i] > kReferenceLevel; ++k, ++i) {
      sums[k] += prtReadings[i];
      ++counts[k];
    }
    while (i <= kLast && prtReadings[i] > kReferenceLevel) ++i;
    ++i;
  }
  for (int k = 0; k < 4; ++k) {
    // Means already stored for earlier thermometers remain when a later one fails, so the array is
    // meaningful only after a true result.
    if (counts[k] < kMinimumReadings) return false;
    means[k] = static_cast<std::int32_t>(sums[k] / counts[k]);
  }
  return true;
}

// Evaluates a fourth-degree polynomial in the mean count for each thermometer and adds the results
// by weight. The sum is not divided by the weights, so they must add up to 1 to give an average.
// With d = {276.6, 0.05, 0, 0, 0}, a mean of 400 gives 296.6 K.
double CHRPTCalibration::WeightedThermometerTemperature(const std::int32_t means[4]) const {
  double sum = 0.0;
  for (int k = 0; k < 4; ++k) {
    const double c = means[k];
    const float* d = ir.prtCoefficients[k];
    sum += ir.prtWeights[k] * (d[0] + d[1] * c + d[2] * c * c + d[3] * c * c * c + d[4] * c * c * c * c);
  }
  return sum;
}

// NOAA 12 and 14

CHRPTSingleSlopeCalibration::CHRPTSingleSlopeCalibration(int typeCode, int recordKind)
    : CHRPTCalibration(typeCode, "AVHRR"), m_recordKind(recordKind) {
  // During construction this runs the version of this class, not that of a derived one, which is
  // why CHRPT12Calibration calls SetDefaults again in its own constructor.
  SetDefaults();
}

void CHRPTSingleSlopeCalibration::SetDefaults() { visible = {183, 2000, 0.0f, 0.0f, 1.0f, 0.0f}; }

void CHRPTSingleSlopeCalibration::Reset() {
  CHRPTCalibration::Reset();
  dayOfYear = 183;
  // A zero slope is the sign for CountToAlbedo that the visible coefficients still have to be
  // computed.
  visibleSlope = visibleIntercept = 0.0f;
  coefficientsComputed = 0;
}

CSettings* CHRPTSingleSlopeCalibration::CopyFrom(const CSettings* other) {
  if (other == this) return this;
  CHRPTCalibration::CopyFrom(other);
  // Settings of another class supply only what the base class copies; the visible constants and
  // results here then stay as they were.
  if (const auto* source = dynamic_cast<const CHRPTSingleSlopeCalibration*>(other)) {
    visible = source->visible;
    dayOfYear = source->dayOfYear;
    visibleSlope = source->visibleSlope;
    visibleIntercept = source->visibleIntercept;
    coefficientsComputed = source->coefficientsComputed;
  }
  return this;
}

void CHRPTSingleSlopeCalibration::Serialize(CArchive& ar) {
  CHRPTCalibration::Serialize(ar);
  std::int32_t version = 1;
  ExchangeField(ar, version);
  ExchangeField(ar, visible.launchDay);
  ExchangeField(ar, visible.launchYear);
  ExchangeField(ar, visible.gain);
  ExchangeField(ar, visible.offset);
  ExchangeField(ar, visible.stress);
  ExchangeField(ar, visible.decay);
  ExchangeInfrared(ar, ir);
  // The derived class's fields sit in the middle of the layout, between the infra-red constants
  // and the computed values, so a change in SerializeOwn moves everything that follows.
  SerializeOwn(ar);
  for (float* f : {&visibleSlope, &visibleIntercept, &targetCount, &spaceCount, &targetTemperature, &targetRadiance})
    ExchangeField(ar, *f);
  ExchangeField(ar, coefficientsComputed);
  for (float* f : {&c2nu, &c1nu3, &irSlope, &irIntercept}) ExchangeField(ar, *f);
}

bool CHRPTSingleSlopeCalibration::ReadFromRecord(int kind, const BYTE* record) {
  // Records of another satellite's kind are refused before any field changes; the kind is 12 or
  // 14, as given by the derived constructor.
  if (kind != m_recordKind || !record) return false;
  if (channel == 0 || channel == 1) {
    // Launch day and year exist once per record, while gain, offset, stress and decay have one
    // 4-byte slot per visible channel.
    visible.launchDay = RecordInt(record, HRPTRecord::kLaunchDay);
    visible.launchYear = RecordInt(record, HRPTRecord::kLaunchYear);
    visible.gain = RecordFloat(record, HRPTRecord::kGain + 4 * channel);
    visible.offset = RecordFloat(record, HRPTRecord::kOffset + 4 * channel);
    visible.stress = RecordFloat(record, HRPTRecord::kStress + 4 * channel);
    visible.decay = RecordFloat(record, HRPTRecord::kDecay + 4 * channel);
    return true;
  }
  if (!IsInfraredChannel()) return false;
  ReadThermal(record, channel, ir);
  ReadOwnRecord(record);
  return true;
}

// Fills only the slots of the own channel and the shared ones, so a complete record takes one call
// for each channel's calibration.
bool CHRPTSingleSlopeCalibration::WriteToRecord(BYTE* record) {
  if (!record) return false;
  if (channel == 0 || channel == 1) {
    PutRecordInt(record, HRPTRecord::kLaunchDay, visible.launchDay);
    PutRecordInt(record, HRPTRecord::kLaunchYear, visible.launchYear);
    PutRecordFloat(record, HRPTRecord::kGain + 4 * channel, visible.gain);
    PutRecordFloat(record, HRPTRecord::kOffset + 4 * channel, visible.offset);
    PutRecordFloat(record, HRPTRecord::kStress + 4 * channel, visible.stress);
    PutRecordFloat(record, HRPTRecord::kDecay + 4 * channel, visible.decay);
    return true;
  }
  if (!IsInfraredChannel()) return false;
  WriteThermal(record, channel, ir);
  WriteOwnRecord(record);
  return true;
}

int CHRPTSingleSlopeCalibration::ChannelToBand(int channelIndex) const {
  if (channelIndex == 0 || channelIndex == 1) return BAND_VISIBLE;
  if (channelIndex >= 2 && channelIndex <= 4) return BAND_INFRARED;
  return BAND_UNKNOWN;
}

bool CHRPTSingleSlopeCalibration::ComputeCoefficients(int day) {
  // Until a full set of lines has been accumulated nothing is changed, and a later call can try
  // again.
  if (lineCount < kFrames) return false;
  coefficientsComputed = 1;
  std::int32_t means[4];
  if (!ThermometerMeans(means)) return false;
  SetBlackBody(WeightedThermometerTemperature(means), ir.centralWavenumber);
  if (IsInfraredChannel()) SetChannelSlope(ir.spaceRadiance);
  // The factor follows the distance to the sun, which is smallest in early January. Day 0 gives
  // 1.0167, so the result is divided by about 1.034; day 183 gives about 0.9833 and a divisor of
  // about 0.967.
  const double sun = 1.0 + 0.0167 * std::cos(kTwoPi * day / 365.0);
  const double f = visible.stress * (1.0 + visible.decay) / (sun * sun);
  visibleSlope = static_cast<float>(visible.gain * f);
  visibleIntercept = static_cast<float>(visible.offset * f);
  return true;
}

double CHRPTSingleSlopeCalibration::CountToAlbedo(int count) {
  // If the computation is not possible yet, slope and intercept remain 0 and the count comes out
  // as 0 before clamping. With slope 0.1 and intercept -4, count 540 gives 50.
  if (visibleSlope == 0.0f) ComputeCoefficients(dayOfYear);
  return ClampAlbedo(static_cast<double>(visibleSlope) * count + visibleIntercept);
}

void CHRPTSingleSlopeCalibration::TakeLineExtras(const THRPTMinorFrame& frame) {
  // The first time code that can be decoded settles the day. An empty or undecodable one leaves
  // dayFound at 0, so the next frame is tried.
  if (dayFound || frame.timeCode.empty()) return;
  CHRPTTimeCode code;
  if (!code.SetBytes(frame.timeCode.data(), static_cast<std::int32_t>(frame.timeCode.size()))) return;
  dayOfYear = code.GetDayOfYear();
  dayFound = 1;
}

void CHRPTSingleSlopeCalibration::OnFramesComplete() {
  // Without a decoded time code the middle of the year is used for the sun factor.
  if (!dayFound) dayOfYear = 183;
  ComputeCoefficients(dayOfYear);
}

void CHRPTSingleSlopeCalibration::ReadConstantValues(HKEY key) {
  CHRPTCalibration::ReadConstantValues(key);
  // The structure is stored as raw bytes, so changing its members or their order makes the values
  // already in the registry unreadable.
  if (channel < 2) RegistryReadBinary(key, "Visible", &visible, sizeof visible);
}

void CHRPTSingleSlopeCalibration::WriteConstantValues(HKEY key) {
  CHRPTCalibration::WriteConstantValues(key);
  if (channel < 2) RegistryWriteBinary(key, "Visible", &visible, sizeof visible);
}

// Cells are built from the addresses of the fields themselves, so the rows depend on this object
// staying alive. A row with no cells serves as a heading.
std::vector<CBaseAVHRRCalibration::TConstantsRow> CHRPTSingleSlopeCalibration::ConstantsRows() {
  std::vector<TConstantsRow> rows;
  if (channel < 2) {
    rows.push_back({"VISIBLE CHANNEL:", {}});
    rows.push_back({"Launch day:", {Integer("%3d", &visible.launchDay)}});
    rows.push_back({"Launch year:", {Integer("%4d", &visible.launchYear)}});
    rows.push_back({"Slope offset:", {Real("%0.4f", &visible.offset)}});
    rows.push_back({"Slope scale:", {Real("%0.4f", &visible.gain)}});
    rows.push_back({"Stress:", {Real("%0.4f", &visible.stress)}});
    rows.push_back({"Decay:", {Real("%0.4f", &visible.decay)}});
  }
  if (channel > 1) {
    // The 4 by 5 coefficient array is passed as one run of floats, with 5 as the number per
    // thermometer.
    AddThermometerRows(rows, &ir.prtCoefficients[0][0], 5, ir.prtWeights, &ir.spaceRadiance);
    AddOwnThermalRows(rows);
  }
  return rows;
}

// NOAA 12

CHRPT12Calibration::CHRPT12Calibration() : CHRPTSingleSlopeCalibration(CALIBRATION_HRPT12, 12) { SetDefaults(); }

void CHRPT12Calibration::SetDefaults() {
  CHRPTSingleSlopeCalibration::SetDefaults();
  // With all rows alike the table spans no temperature range, so CountToTemperature applies no
  // correction until real values are loaded.
  for (TLinearisationRow& row : linearisation) row = TLinearisationRow{};
}

CSettings* CHRPT12Calibration::CopyFrom(const CSettings* other) {
  if (other == this) return this;
  CHRPTSingleSlopeCalibration::CopyFrom(other);
  if (const auto* source = dynamic_cast<const CHRPT12Calibration*>(other))
    std::copy(std::begin(source->linearisation), std::end(source->linearisation), std::begin(linearisation));
  return this;
}

void CHRPT12Calibration::SerializeOwn(CArchive& ar) {
  // Column by column: the target temperatures, then each correction column.
  for (TLinearisationRow& row : linearisation) ExchangeField(ar, row.targetTemperature);
  for (int column = 0; column < 3; ++column)
    for (TLinearisationRow& row : linearisation) ExchangeField(ar, row.correction[column]);
}

void CHRPT12Calibration::ReadOwnRecord(const BYTE* record) {
  // Only channel indices 3 and 4 have a table; for index 2 the present rows are kept. Indices
  // count from 0, so index 3 uses the channel 4 table.
  if (channel != 3 && channel != 4) return;
  const std::size_t at = channel == 3 ? HRPTRecord::kChannel4Table : HRPTRecord::kChannel5Table;
  for (int r = 0; r < kLinearisationRows; ++r) {
    // A row takes 16 bytes, the target temperature and then three corrections: correction 1 of row
    // 2 lies at 32 + 4 + 4 = 40.
    linearisation[r].targetTemperature = RecordFloat(record, at + 16 * r);
    for (int c = 0; c < 3; ++c) linearisation[r].correction[c] = RecordFloat(record, at + 16 * r + 4 + 4 * c);
  }
}

void CHRPT12Calibration::WriteOwnRecord(BYTE* record) const {
  if (channel != 3 && channel != 4) return;
  const std::size_t at = channel == 3 ? HRPTRecord::kChannel4Table : HRPTRecord::kChannel5Table;
  for (int r = 0; r < kLinearisationRows; ++r) {
    PutRecordFloat(record, at + 16 * r, linearisation[r].targetTemperature);
    for (int c = 0; c < 3; ++c) PutRecordFloat(record, at + 16 * r + 4 + 4 * c, linearisation[r].correction[c]);
  }
}

// Converts the count through a linear radiance to a temperature, then adds a correction
// interpolated twice: between table rows by scene temperature, and between columns by the
// temperature of the internal target.
double CHRPT12Calibration::CountToTemperature(int count) {
  if (c2nu == 0.0f) ComputeCoefficients(dayOfYear);
  double kelvin = PlanckTemperature(LinearRadiance(count));
  float lowest = linearisation[0].targetTemperature, highest = lowest;
  for (const TLinearisationRow& row : linearisation) {
    lowest = std::min(lowest, row.targetTemperature);
    highest = std::max(highest, row.targetTemperature);
  }
  // Temperatures at or beyond the ends of the table are left uncorrected rather than extrapolated.
  if (kelvin > lowest && kelvin < highest) {
    for (int i = 0; i + 1 < kLinearisationRows; ++i) {
      const TLinearisationRow& upper = linearisation[i];
      const TLinearisationRow& lower = linearisation[i + 1];
      // Expects rows in falling order of temperature. A temperature equal to an inner row matches
      // only the pair in which that row is the lower one, and the strict first test keeps the
      // divisor below above zero.
      if (!(upper.targetTemperature > kelvin && kelvin >= lower.targetTemperature)) continue;
      // Share of the way from the upper to the lower row: for rows 300 and 290 and a value of 297
      // it is 0.3, so corrections 1.0 and 2.0 give 1.3.
      const double q = (upper.targetTemperature - kelvin) / (upper.targetTemperature - lower.targetTemperature);
      double c[3];
      for (int j = 0; j < 3; ++j) c[j] = upper.correction[j] - (upper.correction[j] - lower.correction[j]) * q;
      // The columns stand for internal temperatures of 10, 15 and 20 degrees Celsius, and outside
      // that span the end column is held. At 12 degrees, 1.3 and 0.8 give 1.3 - 0.5 * 2 / 5 = 1.1.
      const double internal = targetTemperature - kKelvin;
      double correction;
      if (internal < 10.0)
        correction = c[0];
      else if (internal <= 15.0)
        correction = c[0] - (c[0] - c[1]) * (internal - 10.0) / 5.0;
      else if (internal <= 20.0)
        correction = c[1] - (c[1] - c[2]) * (internal - 15.0) / 5.0;
      else
        correction = c[2];
      kelvin += correction;
      // Stops here because kelvin has changed and might match a further pair, which would correct
      // it twice.
      break;
    }
  }
  return ClampTemperature(kelvin - kKelvin);
}

// The text is made from the record, not from this object's fields, so constants changed here
// appear only after WriteToRecord. A null record gives false.
bool CHRPT12Calibration::ExportText(std::FILE* file, const std::string& satelliteName, const BYTE* record) {
  return record && WriteCalibrationText(file, HRPTCalibrationText(HRPTTextKind::NOAA12, satelliteName, record));
}

void CHRPT12Calibration::ReadConstantValues(HKEY key) {
  CHRPTSingleSlopeCalibration::ReadConstantValues(key);
  // Read whatever the channel is, unlike the visible constants, and again as raw bytes whose size
  // depends on the number of rows.
  RegistryReadBinary(key, "Linearisation", linearisation, sizeof linearisation);
}

void CHRPT12Calibration::WriteConstantValues(HKEY key) {
  CHRPTSingleSlopeCalibration::WriteConstantValues(key);
  RegistryWriteBinary(key, "Linearisation", linearisation, sizeof linearisation);
}

void CHRPT12Calibration::AddOwnThermalRows(std::vector<TConstantsRow>& rows) {
  rows.push_back({"Central wave:", {Real("%0.4f", &ir.centralWavenumber)}});
  rows.push_back({"Linearisation:", {}});
  for (TLinearisationRow& row : linearisation)
    rows.push_back({"",
                    {Real("%5.1f", &row.targetTemperature), Real("%6.2f", &row.correction[0]),
                     Real("%6.2f", &row.correction[1]), Real("%6.2f", &row.correction[2])}});
}

// NOAA 14

CHRPT14Calibration::CHRPT14Calibration() : CHRPTSingleSlopeCalibration(CALIBRATION_HRPT14, 14) {}

// The radiance correction belongs to the channel's constants like its
// wavenumber: without it the non-linear model has nothing to apply.
void CHRPT14Calibration::ReadOwnRecord(const BYTE* record) {
  // Three floats, 12 bytes, per infra-red channel, so index 4 starts at offset 24. The index must
  // be 2 or more; ReadFromRecord and WriteToRecord check the channel before they call these hooks.
  ReadTriple(record, HRPTRecord::kRadianceCorrection + 12 * (channel - 2), ir.radianceCorrection);
}

void CHRPT14Calibration::WriteOwnRecord(BYTE* record) const {
  WriteTriple(record, HRPTRecord::kRadianceCorrection + 12 * (channel - 2), ir.radianceCorrection);
}

double CHRPT14Calibration::CountToTemperature(int count) {
  if (c2nu == 0.0f) ComputeCoefficients(dayOfYear);
  const double n = LinearRadiance(count);
  const float* a = ir.radianceCorrection;
  // The polynomial replaces the linear radiance, so {0, 1, 0} leaves it unchanged. With a = {1,
  // 0.9, 0.001}, a radiance of 100 becomes 1 + 90 + 10 = 101.
  const double corrected = a[0] + a[1] * n + a[2] * n * n;
  return ClampTemperature(PlanckTemperature(corrected) - kKelvin);
}

bool CHRPT14Calibration::ExportText(std::FILE* file, const std::string& satelliteName, const BYTE* record) {
  return record && WriteCalibrationText(file, HRPTCalibrationText(HRPTTextKind::NOAA14, satelliteName, record));
}

void CHRPT14Calibration::AddOwnThermalRows(std::vector<TConstantsRow>& rows) {
  rows.push_back({"Central wave:", {Real("%0.4f", &ir.centralWavenumber)}});
  rows.push_back({"Radiance correction:",
                  {Real("%0.4f", &ir.radianceCorrection[0]), Real("%0.4f", &ir.radianceCorrection[1]),
                   Real("%0.7f", &ir.radianceCorrection[2])}});
}

// KLM

CHRPTKLMCalibration::CHRPTKLMCalibration() : CHRPTKLMCalibration(CALIBRATION_HRPT_KLM, "AVHRR") {}

CHRPTKLMCalibration::CHRPTKLMCalibration(int typeCode, const char* instrumentName)
    : CHRPTCalibration(typeCode, instrumentName) {
  SetDefaults();
}

void CHRPTKLMCalibration::SetDefaults() { visible = {1.0f, 1.0f, 0.0f, 0.0f, 0}; }

void CHRPTKLMCalibration::Reset() {
  CHRPTCalibration::Reset();
  // Until ComputeCoefficients decides again, ChannelToBand reports index 2 as visible.
  channel3B = 0;
}

CSettings* CHRPTKLMCalibration::CopyFrom(const CSettings* other) {
  if (other == this) return this;
  CHRPTCalibration::CopyFrom(other);
  if (const auto* source = dynamic_cast<const CHRPTKLMCalibration*>(other)) {
    visible = source->visible;
    channel3B = source->channel3B;
  }
  return this;
}

void CHRPTKLMCalibration::Serialize(CArchive& ar) {
  CHRPTCalibration::Serialize(ar);
  std::int32_t version = 1;
  ExchangeField(ar, version);
  ExchangeField(ar, visible.slopeA);
  ExchangeField(ar, visible.interceptA);
  ExchangeField(ar, visible.slopeB);
  ExchangeField(ar, visible.interceptB);
  ExchangeField(ar, visible.breakpoint);
  ExchangeInfrared(ar, ir);
  for (float* f : {&targetCount, &spaceCount, &targetTemperature, &targetRadiance}) ExchangeField(ar, *f);
  // Stored so that a loaded calibration reports the right band for index 2 without the lines it
  // was derived from.
  ExchangeField(ar, channel3B);
  for (float* f : {&c2nu, &c1nu3, &irSlope, &irIntercept}) ExchangeField(ar, *f);
}

bool CHRPTKLMCalibration::ReadFromRecord(int kind, const BYTE* record) {
  if (!AcceptsRecordKind(kind) || !record) return false;
  const bool visibleChannel = channel >= 0 && channel <= 2;
  if (visibleChannel) {
    visible.slopeA = RecordFloat(record, HRPTRecord::kGain + 4 * channel);
    visible.slopeB = RecordFloat(record, HRPTRecord::kSlopeB + 4 * channel);
    visible.interceptA = RecordFloat(record, HRPTRecord::kOffset + 4 * channel);
    visible.interceptB = RecordFloat(record, HRPTRecord::kInterceptB + 4 * channel);
    visible.breakpoint = RecordInt(record, HRPTRecord::kBreakpoint + 4 * channel);
  }
  // Not an alternative to the block above: index 2 can carry a visible or an infra-red channel, so
  // it needs both sets of constants.
  if (IsInfraredChannel()) {
    ReadThermal(record, channel, ir);
    ReadTriple(record, HRPTRecord::kRadianceCorrection + 12 * (channel - 2), ir.radianceCorrection);
    ReadTriple(record, HRPTRecord::kTemperatureConversion + 12 * (channel - 2), ir.temperatureConversion);
  }
  return visibleChannel || IsInfraredChannel();
}

bool CHRPTKLMCalibration::WriteToRecord(BYTE* record) {
  if (!record) return false;
  const bool visibleChannel = channel >= 0 && channel <= 2;
  if (visibleChannel) {
    PutRecordFloat(record, HRPTRecord::kGain + 4 * channel, visible.slopeA);
    PutRecordFloat(record, HRPTRecord::kSlopeB + 4 * channel, visible.slopeB);
    PutRecordFloat(record, HRPTRecord::kOffset + 4 * channel, visible.interceptA);
    PutRecordFloat(record, HRPTRecord::kInterceptB + 4 * channel, visible.interceptB);
    PutRecordInt(record, HRPTRecord::kBreakpoint + 4 * channel, visible.breakpoint);
  }
  if (IsInfraredChannel()) {
    WriteThermal(record, channel, ir);
    WriteTriple(record, HRPTRecord::kRadianceCorrection + 12 * (channel - 2), ir.radianceCorrection);
    WriteTriple(record, HRPTRecord::kTemperatureConversion + 12 * (channel - 2), ir.temperatureConversion);
  }
  return visibleChannel || IsInfraredChannel();
}

bool CHRPTKLMCalibration::ExportText(std::FILE* file, const std::string& satelliteName, const BYTE* record) {
  return record && WriteCalibrationText(file, HRPTCalibrationText(HRPTTextKind::KLM, satelliteName, record));
}

int CHRPTKLMCalibration::ChannelToBand(int channelIndex) const {
  if (channelIndex == 0 || channelIndex == 1) return BAND_VISIBLE;
  // The answer for this index can change during a pass, because channel3B is settled only when
  // ComputeCoefficients has its lines.
  if (channelIndex == 2) return channel3B ? BAND_INFRARED : BAND_VISIBLE;
  if (channelIndex == 3 || channelIndex == 4) return BAND_INFRARED;
  return BAND_UNKNOWN;
}

bool CHRPTKLMCalibration::ComputeCoefficients(int /*dayOfYear*/) {
  if (lineCount < kFrames) return false;
  // Up to 50 lines flagged as 3A still count as 3B; from 51 on the channel is taken as 3A. This
  // comes before the thermometer check so that the band is known even if the readings are too few.
  channel3B = channel3ALines < 51 ? 1 : 0;
  std::int32_t means[4];
  if (!ThermometerMeans(means)) return false;
  const float* conversion = ir.temperatureConversion;
  // Here the black body gets a linearly adjusted temperature, and its wavenumber is the first
  // conversion value rather than centralWavenumber, which the NOAA 12 and 14 model uses.
  SetBlackBody(conversion[1] + conversion[2] * WeightedThermometerTemperature(means), conversion[0]);
  // While index 2 carries 3A it needs no infra-red slope, and the call still counts as a success.
  if (!IsInfraredChannel() || (channel == 2 && !channel3B)) return true;
  SetChannelSlope(ir.spaceRadiance);
  return true;
}

double CHRPTKLMCalibration::CountToAlbedo(int count) {
  // Needs nothing from ComputeCoefficients. A count equal to the breakpoint already uses slope B:
  // with breakpoint 500, A = 0.05 and -2, B = 0.15 and -52, count 499 gives 22.95 and 500 gives
  // 23.
  if (count < visible.breakpoint) return ClampAlbedo(static_cast<double>(visible.slopeA) * count + visible.interceptA);
  return ClampAlbedo(static_cast<double>(visible.slopeB) * count + visible.interceptB);
}

double CHRPTKLMCalibration::CountToTemperature(int count) {
  // The argument is ignored by this class's ComputeCoefficients, which uses no sun factor.
  if (c2nu == 0.0f) ComputeCoefficients(0);
  const double n = LinearRadiance(count);
  const float* b = ir.radianceCorrection;
  // Here the polynomial is added to the radiance, so all zeros leave it unchanged, unlike in the
  // NOAA 14 model. With b = {1, -0.1, 0.001}, a radiance of 100 becomes 100 + 1 - 10 + 10 = 101.
  const double corrected = n + b[0] + b[1] * n + b[2] * n * n;
  const double kelvin = PlanckTemperature(corrected);
  return ClampTemperature((kelvin - kKelvin - ir.temperatureConversion[1]) / ir.temperatureConversion[2]);
}

void CHRPTKLMCalibration::TakeLineExtras(const THRPTMinorFrame& frame) {
  // The lowest bit of the first data word marks a line sent with channel 3A. A frame without data
  // is not counted, which weighs toward 3B in ComputeCoefficients.
  if (!frame.data.empty() && (frame.data[0] & 1)) ++channel3ALines;
}

void CHRPTKLMCalibration::ReadConstantValues(HKEY key) {
  CHRPTCalibration::ReadConstantValues(key);
  // The limit is 3 rather than the 2 of the single-slope class, because index 2 also has visible
  // constants here.
  if (channel < 3) RegistryReadBinary(key, "Visible", &visible, sizeof visible);
}

void CHRPTKLMCalibration::WriteConstantValues(HKEY key) {
  CHRPTCalibration::WriteConstantValues(key);
  if (channel < 3) RegistryWriteBinary(key, "Visible", &visible, sizeof visible);
}

std::vector<CBaseAVHRRCalibration::TConstantsRow> CHRPTKLMCalibration::ConstantsRows() {
  std::vector<TConstantsRow> rows;
  if (channel < 3) {
    rows.push_back({"VISIBLE CHANNEL:", {}});
    rows.push_back({"Slope A offset:", {Real("%0.4f", &visible.interceptA)}});
    rows.push_back({"Slope A scale:", {Real("%0.4f", &visible.slopeA)}});
    rows.push_back({"Slope B offset:", {Real("%0.4f", &visible.interceptB)}});
    rows.push_back({"Slope B scale:", {Real("%0.4f", &visible.slopeB)}});
    rows.push_back({"Breakpoint:", {Integer("%0d", &visible.breakpoint)}});
  }
  // Overlaps with the condition above, so index 2 lists both its visible and its infra-red
  // constants.
  if (channel > 1) {
    AddThermometerRows(rows, &ir.prtCoefficients[0][0], 5, ir.prtWeights, &ir.spaceRadiance);
    float* b = ir.radianceCorrection;
    float* t = ir.temperatureConversion;
    rows.push_back({"Radiance correction:", {Real("%0.6f", &b[0]), Real("%0.6f", &b[1]), Real("%0.6f", &b[2])}});
    rows.push_back({"Temperature conversion:", {Real("%0.6f", &t[0]), Real("%0.6f", &t[1]), Real("%0.6f", &t[2])}});
  }
  return rows;
}
