/*
 * Turns a binary calibration coefficient record into the text of an enhanced calibration file for
 * HRPT or CHRPT. A small builder holds the record pointer and the growing text; the section
 * functions append headings and values to it, so the order of the calls is the order of the text.
 * Both public text functions share these sections and differ in their fixed values and in the
 * CHRPT tail. Writing the finished text to a file is a separate step.
 */
#include "satdata/AVHRRCalibrationText.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "satdata/AVHRRRecords.h"
#include "satdata/TextFormat.h"

namespace {

constexpr const char* kThermometerFormat = "%7.3f %0.7f %0.9f %0.5e %0.5e";
constexpr const char* kChannel4Table = "// Channel 4 correction table - target temp, internal=10, 15, 20";
constexpr const char* kChannel5Table = "// Channel 5 correction table - target temp, internal=10, 15, 20";
constexpr const char* kEmptyTableRow = "0.0 0.0 0.0 0.0";

// Borrows the record and does no range checks, so the caller's block must outlive the builder and
// hold all positions read: 724 bytes for HRPT, 46212 for CHRPT.
class TextBuilder {
 public:
  explicit TextBuilder(const std::uint8_t* record) : m_record(record) {}
  void Line(const std::string& line) {
    m_text += line;
    m_text += "\r\n";
  }
  double F(std::size_t at) const { return RecordFloat(m_record, at); }
  int I(std::size_t at) const { return RecordInt(m_record, at); }
  // Three values from consecutive positions.
  std::string Three(const char* format, std::size_t at) const {
    return FormatText(format, F(at), F(at + 4), F(at + 8));
  }
  // Four thermometer rows of five coefficients each.
  void Thermometers(std::size_t at) {
    for (int k = 0; k < 4; ++k) {
      // Five floats make a row of 20 bytes: from 84 the rows start at 84, 104, 124 and 144, ending
      // at 164 where the weights begin.
      const std::size_t row = at + 20 * k;
      Line(FormatText(kThermometerFormat, F(row), F(row + 4), F(row + 8), F(row + 12), F(row + 16)));
    }
  }
  const std::string& Text() const { return m_text; }

 private:
  const std::uint8_t* m_record;
  std::string m_text;
};

void HeadSections(TextBuilder& t, const char* title, const std::string& satelliteName, const std::string& number,
                  const std::string& launchDay, const std::string& launchYear) {
  t.Line(title);
  t.Line("// Satellite - " + satelliteName);
  t.Line(number);
  t.Line("// Julian date of launch");
  t.Line(launchDay);
  t.Line("// Year of launch");
  t.Line(launchYear);
}

void VisibleSections(TextBuilder& t) {
  t.Line("// Take off cal gain coeffs (single-slope ch1,2 or dual-slope ch1,2,3A)");
  t.Line(t.Three("%0.5f %0.5f %0.5f", HRPTRecord::kGain));
  t.Line(t.Three("%0.5f %0.5f %0.5f", HRPTRecord::kSlopeB));
  t.Line("// Take off cal offsets (single-slope ch1,2 or dual-slope ch1,2,3A)");
  t.Line(t.Three("%0.5f %0.5f %0.5f", HRPTRecord::kOffset));
  t.Line(t.Three("%0.5f %0.5f %0.5f", HRPTRecord::kInterceptB));
  t.Line("// Dual-slope break points");
  const std::size_t b = HRPTRecord::kBreakpoint;
  t.Line(FormatText("%4d %4d %4d", t.I(b), t.I(b + 4), t.I(b + 8)));
}

// Takes finished text, not positions, so that callers can pass fixed values in place of the
// record's.
void DriftSections(TextBuilder& t, const std::string& stress, const std::string& decay) {
  t.Line("// Take off stress for calibration offsets");
  t.Line(stress);
  t.Line("// Yearly decay (%) of calibration coeffs");
  t.Line(decay);
}

void WeightSections(TextBuilder& t) {
  const std::size_t w = HRPTRecord::kPrtWeights;
  t.Line("// PRT Weightings");
  t.Line(FormatText("%0.2f %0.2f %0.2f %0.2f", t.F(w), t.F(w + 4), t.F(w + 8), t.F(w + 12)));
  t.Line("// Space radiance - ch3,4,5");
  t.Line(t.Three("%0.2f %0.2f %0.2f", HRPTRecord::kSpaceRadiance));
  t.Line("// Wave numbers - ch3,4,5 (270-310 degrees value)");
  t.Line(t.Three("%0.4f %0.4f %0.4f", HRPTRecord::kWavenumber));
}

void RadianceSections(TextBuilder& t) {
  t.Line("// Radiance corrections (by coefficient) - C,B,A or a0,a1,a2");
  for (int c = 0; c < 3; ++c) t.Line(t.Three("%0.2f %0.5f %0.8f", HRPTRecord::kRadianceCorrection + 12 * c));
  t.Line("// Temperature conversion constants");
  for (int c = 0; c < 3; ++c) t.Line(t.Three("%0.4f %0.5f %0.6f", HRPTRecord::kTemperatureConversion + 12 * c));
}

// A table that is not present still gets its heading and one row of zeros, so the sections after
// it keep their order.
void CorrectionTable(TextBuilder& t, const char* heading, std::size_t at, bool present) {
  t.Line(heading);
  if (!present) {
    t.Line(kEmptyTableRow);
    return;
  }
  // Fourteen rows of 16 bytes are 224 bytes, so the channel 4 table from 204 ends at 428, where
  // the channel 5 table begins.
  for (int row = 0; row < 14; ++row) {
    const std::size_t r = at + 16 * row;
    t.Line(FormatText("%5.1f %5.2f %5.2f %5.2f", t.F(r), t.F(r + 4), t.F(r + 8), t.F(r + 12)));
  }
}

// The number after "NOAA" in a KLM satellite's name; 15 when it is missing
// or smaller.
long KLMSatelliteNumber(const std::string& name) {
  const std::size_t at = name.find("NOAA");
  if (at == std::string::npos) return 15;
  std::size_t p = at + 4;
  while (p < name.size() && (name[p] == ' ' || name[p] == '-' || name[p] == '_')) ++p;
  // The digit test is needed because strtol would also accept a sign or white space; the cast is
  // there because isdigit is undefined for negative char values.
  if (p >= name.size() || !std::isdigit(static_cast<unsigned char>(name[p]))) return 15;
  // strtol sets errno on overflow but does not clear it on success, so an old error must be wiped
  // first.
  errno = 0;
  const long number = std::strtol(name.c_str() + p, nullptr, 10);
  // "NOAA-18" gives 18, while "NOAA 12" and a number too large for a long both give 15.
  return errno == 0 && number >= 15 ? number : 15;
}

}  // namespace

std::string HRPTCalibrationText(HRPTTextKind kind, const std::string& satelliteName, const std::uint8_t* record) {
  TextBuilder t(record);
  const bool klm = kind == HRPTTextKind::KLM;
  const std::string number =
      kind == HRPTTextKind::NOAA12 ? "12" : kind == HRPTTextKind::NOAA14 ? "14" : FormatText("%ld", KLMSatelliteNumber(satelliteName));
  HeadSections(t, "// HRPT Enhanced Calibration File", satelliteName, number,
               klm ? "1" : FormatText("%d", t.I(HRPTRecord::kLaunchDay)),
               klm ? "2000" : FormatText("%d", t.I(HRPTRecord::kLaunchYear)));
  VisibleSections(t);
  // KLM texts use fixed values here, as they do for the launch date; the other kinds print the
  // record's two channels, stress at 68 and 72 and decay at 76 and 80.
  if (klm)
    DriftSections(t, "1.0 1.0", "0.0 0.0");
  else
    DriftSections(t, FormatText("%4.2f %4.2f", t.F(HRPTRecord::kStress), t.F(HRPTRecord::kStress + 4)),
                  FormatText("%4.2f %4.2f", t.F(HRPTRecord::kDecay), t.F(HRPTRecord::kDecay + 4)));
  t.Line("// PRT1..PRT4  coefficients");
  t.Thermometers(HRPTRecord::kPrtCoefficients);
  WeightSections(t);
  // For NOAA14 and KLM both tables shrink to a heading and a row of zeros, whatever the record
  // holds there.
  CorrectionTable(t, kChannel4Table, HRPTRecord::kChannel4Table, kind == HRPTTextKind::NOAA12);
  CorrectionTable(t, kChannel5Table, HRPTRecord::kChannel5Table, kind == HRPTTextKind::NOAA12);
  RadianceSections(t);
  t.Line("END");
  return t.Text();
}

std::string CHRPTCalibrationText(const std::string& satelliteName, const std::uint8_t* record) {
  TextBuilder t(record);
  // Any name without "1C" gets 102, an empty one included.
  HeadSections(t, "// CHRPT Enhanced Calibration File", satelliteName,
               satelliteName.find("1C") != std::string::npos ? "101" : "102", "1", "2000");
  VisibleSections(t);
  DriftSections(t, "1.0 1.0", "0.0 0.0");
  t.Line("// PRT1..PRT4  coefficients (all IR channels or channel 3 only for CHRPT)");
  t.Thermometers(HRPTRecord::kPrtCoefficients);
  WeightSections(t);
  // The correction-table lines carry the fifth-power thermometer
  // coefficients of channels 3, 4 and 5.
  t.Line(kChannel4Table);
  // Reads 48 bytes from the start of the channel 4 table area, four values per channel at 204, 220
  // and 236.
  for (int c = 0; c < 3; ++c) {
    const std::size_t at = HRPTRecord::kChannel4Table + 16 * c;
    t.Line(FormatText("%0.5e %0.5e %0.5e %0.5e", t.F(at), t.F(at + 4), t.F(at + 8), t.F(at + 12)));
  }
  t.Line(kEmptyTableRow);
  t.Line(kChannel5Table);
  for (int row = 0; row < 14; ++row) t.Line(kEmptyTableRow);
  RadianceSections(t);
  t.Line("// *** Additional CHRPT elements ***");
  const auto five = [&t](const char* format, std::size_t at) {
    return FormatText(format, t.F(at), t.F(at + 4), t.F(at + 8), t.F(at + 12), t.F(at + 16));
  };
  t.Line("// Take off cal gain coeffs (single-slope ch6-ch10, or dual-slope)");
  t.Line(five("%0.8f %0.8f %0.8f %0.8f %0.8f", CHRPTRecord::kExtraGains));
  // The second row of five follows directly at 45952 + 20 = 45972 and ends at 45992, where the
  // offsets start.
  t.Line(five("%0.8f %0.8f %0.8f %0.8f %0.8f", CHRPTRecord::kExtraGains + 20));
  t.Line("// Take off cal offsets (single-slope ch6-ch10, or dual-slope)");
  t.Line(five("%0.8f %0.8f %0.8f %0.8f %0.8f", CHRPTRecord::kExtraOffsets));
  t.Line(five("%0.8f %0.8f %0.8f %0.8f %0.8f", CHRPTRecord::kExtraOffsets + 20));
  t.Line("// Dual-slope break points");
  const std::size_t b = CHRPTRecord::kExtraBreakpoints;
  t.Line(FormatText("%4d %4d %4d %4d %4d", t.I(b), t.I(b + 4), t.I(b + 8), t.I(b + 12), t.I(b + 16)));
  t.Line("// PRT1..PRT4  coefficients (channel 4)");
  t.Thermometers(CHRPTRecord::kChannel4Prt);
  t.Line("// PRT1..PRT4  coefficients (channel 5)");
  t.Thermometers(CHRPTRecord::kChannel5Prt);
  t.Line("END");
  return t.Text();
}

bool WriteCalibrationText(std::FILE* file, const std::string& text) {
  if (!file) return false;
  // The lines already end in "\r\n", so the file should be open in binary mode; on Windows, text
  // mode would add a second carriage return. Flushing makes errors in buffered data show in the
  // result. The file stays open for the caller.
  return std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0;
}
