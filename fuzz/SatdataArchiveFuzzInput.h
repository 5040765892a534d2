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

#include "satdata/CalibrationArray.h"
#include "satdata/Navigation.h"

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

inline void UseCalibration(CCalibration& calibration) {
  double value = 0;
  for (int count : {-1, 0, 1, 63, 255, 511, 1023, 1024, 4095, 65535, INT32_MIN, INT32_MAX}) {
    calibration.Calibrate(count, &value, 0);
    calibration.Calibrate(count, &value, 1);
  }
  calibration.GetName();
  calibration.GetConstantsText();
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
