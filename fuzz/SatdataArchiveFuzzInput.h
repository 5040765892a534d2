#pragma once
// Reads bytes as the navigation and calibration records of an image
// document: the first byte picks a navigation, a single calibration or a
// calibration array; the rest is the archive. Whatever loads is then used
// as the display and the read-out use it, and stored again.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "satdata/AVHRRCalibration.h"
#include "satdata/CalibrationArray.h"
#include "satdata/Navigation.h"

// A received image of one band for calibrations to initialise from.
class FuzzImageSource : public IReceivedImage {
 public:
  explicit FuzzImageSource(int band) : m_band(band) {}
  int GetBandType() const override { return m_band; }
  int GetBitsPerPixel() const override { return 10; }
  bool IsThermalChannel() const override { return m_band == 1; }

 private:
  int m_band;
};

// Stored records of every type code the factories build, with the byte that
// selects them, for a seed corpus.
inline std::vector<std::vector<std::uint8_t>> SatdataArchiveSeeds() {
  std::vector<std::vector<std::uint8_t>> seeds;
  for (int code = -1; code <= 64; ++code) {
    if (auto navigation = CNavigation::Create(code)) {
      CArchive out;
      navigation->Serialize(out);
      std::vector<std::uint8_t> seed{0};
      seed.insert(seed.end(), out.Buffer().begin(), out.Buffer().end());
      seeds.push_back(seed);
    }
    if (auto calibration = CCalibration::Create(code)) {
      CArchive out;
      calibration->Serialize(out);
      std::vector<std::uint8_t> seed{1};
      seed.insert(seed.end(), out.Buffer().begin(), out.Buffer().end());
      seeds.push_back(seed);
      CCalibrationArray array;
      array.SetCalibration(0, CCalibration::Create(code));
      array.SetCalibration(3, CCalibration::Create(code));
      CArchive arrayOut;
      array.Serialize(arrayOut);
      std::vector<std::uint8_t> arraySeed{2};
      arraySeed.insert(arraySeed.end(), arrayOut.Buffer().begin(), arrayOut.Buffer().end());
      seeds.push_back(arraySeed);
    }
    // AVHRR channels that have seen a pass: a table and their derived values.
    for (int channel : {0, 2, 3, 6}) {
      auto calibration = CCalibration::Create(code);
      auto* avhrr = dynamic_cast<CBaseAVHRRCalibration*>(calibration.get());
      if (!avhrr) break;
      avhrr->channel = channel;
      avhrr->lineCount = CBaseAVHRRCalibration::kLinesForTable + 1;
      avhrr->ir.temperatureConversion[0] = 927.2f;
      avhrr->ir.temperatureConversion[2] = 1.0f;
      FuzzImageSource source(1);
      avhrr->InitFromImage(&source);
      CArchive out;
      avhrr->Serialize(out);
      std::vector<std::uint8_t> seed{1};
      seed.insert(seed.end(), out.Buffer().begin(), out.Buffer().end());
      seeds.push_back(seed);
    }
  }
  return seeds;
}

// A loaded record stores itself, and what it stores loads back to the very
// same record.
template <class T, class Load>
bool ReadsBackTheSame(T& object, Load load) {
  CArchive out;
  object.Serialize(out);
  CArchive in(out.Buffer());
  auto again = load(in);
  if (!again || in.Remaining() != 0) return false;
  CArchive outAgain;
  again->Serialize(outAgain);
  return outAgain.Buffer() == out.Buffer();
}

inline void UseNavigation(const CNavigation& navigation) {
  int first = 0, last = 0, out[2] = {0, 0}, index = 0;
  double a = 0, b = 0;
  navigation.IsValid();
  navigation.GetWidth();
  navigation.GetHeight();
  navigation.GetColumnRange(&first, &last);
  navigation.GetLineRange(&first, &last);
  navigation.GetScaleRelativeTo(&navigation, &a, &b);
  navigation.MapPixelFrom(first, last, &navigation, out);
  const int points[][2] = {{0, 0}, {first, last}, {last, first}, {-1, 1 << 20}, {INT32_MIN, INT32_MAX}};
  for (const auto& p : points) {
    navigation.DisplayToImage(p[0], p[1], out);
    navigation.ImageToDisplay(p[0], p[1], out);
    navigation.ImageToDisplay(static_cast<double>(p[0]), static_cast<double>(p[1]), &a, &b);
    navigation.PixelToIndex(p[0], p[1], &index);
    navigation.IndexToPixel(p[0], out);
    navigation.ImageToLatLon(p[0], p[1], &a, &b);
    navigation.DisplayToLatLon(p[0], p[1], &a, &b);
  }
  const double earth[][2] = {{0, 0}, {45, -75}, {-60, 140}, {89.9, 179.9}, {120, -400}};
  for (const auto& e : earth) {
    navigation.LatLonToImage(e[0], e[1], &a, &b);
    navigation.LatLonToImage(e[0], e[1], out);
    navigation.LatLonToDisplay(e[0], e[1], &a, &b);
  }
  navigation.GetENVIHeader();
  navigation.GetENVIProjectionDefinition();
  auto copy = CNavigation::CreateSameType(&navigation);
  if (copy) *copy = navigation;
  CArchive again;
  const_cast<CNavigation&>(navigation).Serialize(again);
}

// What image documents and received lines do with an AVHRR channel.
inline void UseAVHRRCalibration(CBaseAVHRRCalibration& calibration) {
  for (int count : {-1, 0, 512, 1023, INT32_MIN, INT32_MAX}) {
    calibration.CountToAlbedo(count);
    calibration.CountToTemperature(count);
  }
  calibration.GetLineCount();
  calibration.ChannelToBand(calibration.channel);
  std::vector<std::uint8_t> record(CHRPTRecord::kSize, 0);
  calibration.WriteToRecord(record.data());
  for (int kind : {11, 12, 14, 15, 101}) calibration.ReadFromRecord(kind, record.data());
  FuzzImageSource source(calibration.ChannelToBand(calibration.channel));
  calibration.InitFromImage(&source);
  const std::vector<std::uint16_t> words(100, 500);
  THRPTMinorFrame frame;
  frame.telemetry = std::span(words).first(10);
  frame.internalTarget = std::span(words).first(30);
  frame.spaceView = std::span(words).first(50);
  calibration.ProcessLine(0, &frame);
  const std::vector<std::uint8_t> block(12944, 0x55);
  TAHRPTLine line;
  line.lineBlock = block;
  calibration.ProcessLine(0, &line, 1);
}

inline void UseCalibration(CCalibration& calibration) {
  double value = 0;
  for (int count : {-1, 0, 1, 63, 255, 511, 1023, 1024, 4095, 65535, INT32_MIN, INT32_MAX}) {
    calibration.Calibrate(count, &value, 0);
    calibration.Calibrate(count, &value, 1);
  }
  calibration.GetName();
  calibration.GetConstantsText();
  if (auto* avhrr = dynamic_cast<CBaseAVHRRCalibration*>(&calibration)) UseAVHRRCalibration(*avhrr);
  auto copy = CCalibration::CreateSameType(&calibration);
  if (copy) copy->CopyFrom(&calibration);
  CArchive again;
  calibration.Serialize(again);
}

// False when a loaded navigation or calibration does not read back the same.
inline bool LoadSatdataArchive(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return true;
  CArchive in(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      if (auto navigation = CNavigation::Load(in)) {
        UseNavigation(*navigation);
        return ReadsBackTheSame(*navigation, [](CArchive& ar) { return CNavigation::Load(ar); });
      }
      break;
    case 1:
      if (auto calibration = CCalibration::LoadFromArchive(in)) {
        UseCalibration(*calibration);
        return ReadsBackTheSame(*calibration, [](CArchive& ar) { return CCalibration::LoadFromArchive(ar); });
      }
      break;
    default: {
      CCalibrationArray array;
      try {
        array.Serialize(in);
      } catch (const std::exception&) {
        return true;  // a damaged array record stops the document's reading
      }
      for (const auto& [plane, calibration] : array.GetCalibrations())
        if (calibration) UseCalibration(*calibration);
      CCalibrationArray copy;
      copy.CopyFrom(&array);
      CArchive again;
      copy.Serialize(again);
      break;
    }
  }
  return true;
}
