#pragma once
// Grey-level stretching for display: per colour channel a histogram and its
// statistics, a stretch table of one of six types and a display table;
// applied to a bitmap, and stored as the image document's ".enh" file.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/archive/Archive.h"

class PLBmp;

enum EnhancementType : int {
  ENHANCE_LINEAR = 0,
  ENHANCE_MINMAX = 1,
  ENHANCE_EQUALISE = 2,
  ENHANCE_GAUSSIAN = 3,
  ENHANCE_SINE = 4,
  ENHANCE_COSINE = 5,
};
constexpr int kEnhancementTypeCount = 6;

// The name of a stretch type; "(unknown)" for any other value.
std::string GetEnhancementTypeName(int type);
// The six names in type order (what a type list offers).
std::vector<std::string> GetEnhancementTypeNames();

struct EnhancementChannel {
  std::int32_t brightness = 0;
  std::int32_t contrast = 0;
  std::int32_t centre = 0;
  std::int32_t invert = 0;
  std::array<std::uint32_t, 256> histogram{};
  double clipPercentage = 0.0;
  std::uint32_t pixelCount = 0;
  // Modulo 2^32 as the file stores it; the mean is taken from a 64-bit sum.
  std::uint32_t weightedSum = 0;
  std::uint32_t lowLimit = 0;
  std::uint32_t highLimit = 0;
  double mean = 0.0;
  double standardDeviation = 0.0;
  std::int32_t statisticsValid = 0;
  std::array<std::int32_t, 256> stretchTable{};
  std::array<std::int32_t, 256> displayTable{};
};

class CEnhancement {
 public:
  static constexpr std::int32_t kVersion = 3;
  static constexpr std::size_t kFileSize = 9444;
  // ApplyTables modes: grey from channel 0, 1 or 2, or colour.
  static constexpr int kModeColour = 3;

  CEnhancement() = default;

  // Histogram of the whole source, all tables, then the tables applied in
  // colour mode into the destination (null: the source itself).
  bool Enhance(int type, PLBmp* source, PLBmp* destination = nullptr);
  bool ComputeHistogram(const PLBmp* bitmap);
  void ComputeStatistics(int channel);
  void BuildStretchTable(int channel);
  void BuildDisplayTable(int channel);
  void BuildAllTables();
  bool ApplyTables(const PLBmp* source, PLBmp* destination, int mode) const;
  static double GaussianValue(double x, double low, double range);

  // Loading throws CArchiveException for a damaged stream and leaves this
  // object as it was.
  void Serialize(CArchive& ar);
  bool Save(const std::string& path);
  bool Load(const std::string& path);

  std::int32_t stretchType = 0;
  std::array<EnhancementChannel, 3> channels{};
  std::int32_t tablesBuilt = 0;
};
