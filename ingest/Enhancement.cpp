/*
 * Stretches the contrast of a bitmap through lookup tables of 256 entries. Enhance runs the steps
 * in the order they depend on: histogram, statistics, stretch table, display table, then the
 * pixels or the palette. The stretch table holds the curve chosen by type, and the display table
 * adds contrast, centre, inversion and brightness on top of it. Channels 0, 1 and 2 are red, green
 * and blue, and an 8-bit image uses channel 0 alone. After a setting changes, the tables must be
 * built again before ApplyTables shows it.
 */
#include "ingest/Enhancement.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "imaging/PLBmp.h"
#include "imaging/PLTextException.h"

namespace {

// A name's position is its type number. Raising the count without adding a name would leave a null
// pointer here.
const char* const kTypeNames[kEnhancementTypeCount] = {"Linear", "Min-max", "Histogram equalisation",
                                                       "Gaussian", "Sine", "Cosine"};

std::int32_t Clamp(std::int32_t v, std::int32_t lo, std::int32_t hi) { return std::min(std::max(v, lo), hi); }

// Counts every `step`th byte of n from p into four tables in turn: a run of
// equal values, as a smooth image gives, would otherwise wait on one counter
// for every pixel.
using ByteTables = std::array<std::array<std::uint32_t, 256>, 4>;
void CountBytes(const PLBYTE* p, int n, int step, ByteTables* tables) {
  auto& t = *tables;
  int i = 0;
  // With n = 10 this loop counts eight bytes in two rounds, and the last two go to the first table
  // below.
  for (; i + 4 <= n; i += 4, p += 4 * step) {
    ++t[0][p[0]];
    ++t[1][p[step]];
    ++t[2][p[2 * step]];
    ++t[3][p[3 * step]];
  }
  for (; i < n; ++i, p += step) ++t[0][p[0]];
}

void AddTables(const ByteTables& tables, std::array<std::uint32_t, 256>* histogram) {
  for (int k = 0; k < 256; ++k) (*histogram)[k] = tables[0][k] + tables[1][k] + tables[2][k] + tables[3][k];
}

}  // namespace

std::string GetEnhancementTypeName(int type) {
  if (type < 0 || type >= kEnhancementTypeCount) return "(unknown)";
  return kTypeNames[type];
}

std::vector<std::string> GetEnhancementTypeNames() {
  return std::vector<std::string>(std::begin(kTypeNames), std::end(kTypeNames));
}

bool CEnhancement::Enhance(int type, PLBmp* source, PLBmp* destination) {
  if (!source) return false;
  stretchType = type;
  if (!ComputeHistogram(source)) return false;
  BuildAllTables();
  // Without a destination a 32-bit source is overwritten, so a second run would start from
  // stretched values. An 8-bit source keeps its pixels and changes only its palette.
  return ApplyTables(source, destination ? destination : source, kModeColour);
}

bool CEnhancement::ComputeHistogram(const PLBmp* bitmap) {
  if (!bitmap) return false;
  for (auto& c : channels) c.histogram.fill(0);
  PLBYTE** lines = bitmap->GetLineArray();
  const int bpp = bitmap->GetBitsPerPixel();
  const int width = bitmap->GetWidth(), height = bitmap->GetHeight();
  if (lines && bpp <= 8) {
    ByteTables tables{};
    // Below 8 bits a pixel this counts packed bytes, not single pixels.
    const int bytes = (width * bpp + 7) / 8;
    for (int y = 0; y < height; ++y) CountBytes(lines[y], bytes, 1, &tables);
    AddTables(tables, &channels[0].histogram);
  } else if (lines && bpp == 32) {
    // Blue, green, red: the first three bytes of a pixel.
    for (int byte = 0; byte < 3; ++byte) {
      ByteTables tables{};
      for (int y = 0; y < height; ++y) CountBytes(lines[y] + byte, width, 4, &tables);
      // Byte 0 is blue and goes to channel 2, byte 2 is red and goes to channel 0.
      AddTables(tables, &channels[2 - byte].histogram);
    }
  }
  // Pure black and pure white are left out, so borders or saturated areas do not pull the limits
  // and the mean. ComputeStatistics also relies on level 0 being empty.
  for (auto& c : channels) c.histogram[0] = c.histogram[255] = 0;
  const int count = bpp == 32 ? 3 : 1;
  for (int i = 0; i < count; ++i) ComputeStatistics(i);
  return true;
}

void CEnhancement::ComputeStatistics(int channel) {
  EnhancementChannel& c = channels[channel];
  std::uint64_t n = 0, s = 0;
  for (int k = 0; k < 256; ++k) {
    n += c.histogram[k];
    s += static_cast<std::uint64_t>(k) * c.histogram[k];
  }
  // The mean below is taken from the 64-bit sum, because the 32-bit field can wrap on a large
  // image.
  c.pixelCount = static_cast<std::uint32_t>(n);
  c.weightedSum = static_cast<std::uint32_t>(s);
  c.lowLimit = c.highLimit = 0;
  const auto d = static_cast<std::uint64_t>(c.clipPercentage / 100.0 * static_cast<double>(n));
  // With 1000 pixels and 1 percent clipping, lowLimit is the first level where the running count
  // reaches 10 and highLimit the first where it reaches 990. Without clipping they are the first
  // and last levels in use. A threshold of at least 1 keeps empty levels from becoming a limit.
  const std::uint64_t threshold = std::max<std::uint64_t>(d, 1);
  const std::uint64_t upper = n - std::min(d, n);
  std::uint64_t cumulative = 0;
  for (std::uint32_t k = 0; k < 256; ++k) {
    cumulative += c.histogram[k];
    if (cumulative < threshold) continue;
    if (cumulative < upper) {
      // A limit of 0 means not found yet. If one level carries the count past both marks, only
      // highLimit is set and lowLimit stays 0.
      if (c.lowLimit == 0) c.lowLimit = k;
    } else if (c.highLimit == 0) {
      c.highLimit = k;
    }
  }
  if (n == 0) {
    // A frame without a single grey value between black and white.
    c.mean = c.standardDeviation = 0.0;
  } else {
    c.mean = static_cast<double>(s) / static_cast<double>(n);
    double squares = 0.0;
    for (int k = 0; k < 256; ++k) squares += c.histogram[k] * (k - c.mean) * (k - c.mean);
    c.standardDeviation = std::sqrt(squares / static_cast<double>(n));
  }
  c.statisticsValid = c.highLimit > 0 ? 1 : 0;
}

// A normal curve centred on low + range, the upper limit, with half the range as its deviation.
// Between the limits it therefore only rises, from two deviations out up to the peak. The range
// must not be 0.
double CEnhancement::GaussianValue(double x, double low, double range) {
  const double sigma = range / 2.0;
  const double t = x - low - range;
  return std::exp(-(t * t) / (2.0 * sigma * sigma)) / (std::sqrt(2.0 * M_PI) * sigma);
}

void CEnhancement::BuildStretchTable(int channel) {
  EnhancementChannel& c = channels[channel];
  auto& t = c.stretchTable;
  if (!c.statisticsValid) {
    t.fill(0);
    return;
  }
  const int lo = static_cast<int>(c.lowLimit);
  int hi = static_cast<int>(c.highLimit);
  // Equal limits would make the range 0 and the curves divide by it.
  if (hi == lo) hi = lo + 1;
  const double range = std::abs(hi - lo);
  // Levels outside the limits go to black or white, and results between them are cut to whole
  // numbers. With limits 50 and 150, level 100 becomes 127 by min-max, 138 by Gaussian, 180 by
  // sine and 74 by cosine.
  auto limited = [&](int k, auto&& f) -> std::int32_t {
    if (k < lo) return 0;
    if (k > hi) return 255;
    return static_cast<std::int32_t>(f(k));
  };
  switch (stretchType) {
    case ENHANCE_LINEAR:
      for (int k = 0; k < 256; ++k) t[k] = k;
      break;
    case ENHANCE_MINMAX:
      for (int k = 0; k < 256; ++k) t[k] = limited(k, [&](int v) { return (v - lo) * (255.0 / range); });
      break;
    // Uses the running share of all counted pixels and ignores the clip limits.
    case ENHANCE_EQUALISE: {
      std::uint64_t cumulative = 0;
      std::uint64_t n = 0;
      for (auto h : c.histogram) n += h;
      t[0] = 0;
      for (int k = 1; k < 256; ++k) {
        cumulative += c.histogram[k];
        t[k] = n ? static_cast<std::int32_t>(255.0 * static_cast<double>(cumulative) / static_cast<double>(n)) : 0;
      }
      break;
    }
    case ENHANCE_GAUSSIAN: {
      // Subtracting the value at the lower limit and dividing by the rise makes the curve run from
      // 0 to 255.
      const double glo = GaussianValue(lo, lo, range), ghi = GaussianValue(hi, lo, range);
      for (int k = 0; k < 256; ++k)
        t[k] = limited(k, [&](int v) { return 255.0 * (GaussianValue(v, lo, range) - glo) / (ghi - glo); });
      break;
    }
    case ENHANCE_SINE:
      for (int k = 0; k < 256; ++k)
        t[k] = limited(k, [&](int v) { return 255.0 * std::sin(M_PI * (v - lo) / (2.0 * range)); });
      break;
    case ENHANCE_COSINE:
      for (int k = 0; k < 256; ++k)
        t[k] = limited(k, [&](int v) { return 255.0 * (1.0 - std::cos(M_PI * (v - lo) / (2.0 * range))); });
      break;
    // An unknown type leaves the table as it was.
    default:
      break;
  }
}

// Contrast and centre choose which stretch entry an input level reads; inversion and brightness
// then change the value found, in that order, so more brightness lightens an inverted image too.
void CEnhancement::BuildDisplayTable(int channel) {
  EnhancementChannel& c = channels[channel];
  // Single precision, so that the default angle of 45 degrees gives a slope
  // of exactly 1 and the display table equals the stretch table.
  const float angle = std::min(static_cast<float>(c.contrast + 256) * 0.17578125f, 89.99f);
  // Contrast 0 gives 45 degrees and contrast 128 gives 67.5, a slope of about 2.41. The cap of
  // 89.99 keeps the tangent finite at contrast 256.
  const float s = std::tan(angle * static_cast<float>(M_PI) / 180.0f);
  const auto w = static_cast<std::int32_t>(256.0f / s);
  // Places the window so that input centre + 128 lands near 128. At contrast 128 and centre 0, w
  // is 106 and e is -181, and input 128 gives 309 - 181 = 128.
  const auto e = static_cast<std::int32_t>((static_cast<float>(w) * 0.5f - static_cast<float>(c.centre + 128)) * s);
  for (int i = 0; i < 256; ++i) {
    const std::int32_t f = Clamp(static_cast<std::int32_t>(static_cast<float>(i) * s) + e, 0, 255);
    auto g = static_cast<std::int16_t>(c.stretchTable[f]);
    if (c.invert) g = static_cast<std::int16_t>(255 - g);
    const auto v = static_cast<std::int16_t>(g + static_cast<std::int16_t>(c.brightness));
    // The result stays off 0 and 255, the two levels the histogram ignores.
    c.displayTable[i] = Clamp(v, 1, 254);
  }
}

void CEnhancement::BuildAllTables() {
  for (int i = 0; i < 3; ++i) {
    BuildStretchTable(i);
    BuildDisplayTable(i);
  }
  tablesBuilt = 1;
}

bool CEnhancement::ApplyTables(const PLBmp* source, PLBmp* destination, int mode) const {
  if (!source || !destination || !source->GetLineArray()) return false;
  const int bpp = source->GetBitsPerPixel();
  // For 8-bit images the pixels are palette indexes, so the tables go into the palette. A
  // destination that is already 8-bit keeps its own pixels.
  if (bpp == 8) {
    if (destination->GetBitsPerPixel() != 8) destination->AssignFrom(*source);
    if (!destination->GetLineArray()) return false;
    for (int i = 0; i < 256; ++i) {
      const auto v = static_cast<PLBYTE>(channels[0].displayTable[i]);
      destination->SetPaletteEntry(static_cast<PLBYTE>(i), v, v, v, 255);
    }
    return true;
  }
  if (bpp != 32) return false;
  if (destination != source &&
      (destination->GetBitsPerPixel() != 32 || destination->GetWidth() != source->GetWidth() ||
       destination->GetHeight() != source->GetHeight()))
    destination->Create(source->GetWidth(), source->GetHeight(), source->GetPixelFormat());
  PLBYTE** out = destination->GetLineArray();
  if (!out) return false;
  PLBYTE** in = source->GetLineArray();
  const auto &d0 = channels[0].displayTable, &d1 = channels[1].displayTable, &d2 = channels[2].displayTable;
  const int width = source->GetWidth(), height = source->GetHeight();
  for (int y = 0; y < height; ++y) {
    const PLBYTE* p = in[y];
    PLBYTE* q = out[y];
    for (int x = 0; x < width; ++x, p += 4, q += 4) {
      // All three colours are read before any is written, because source and destination may be
      // the same bitmap.
      const PLBYTE b = p[0], g = p[1], r = p[2];
      if (mode == kModeColour) {
        q[0] = static_cast<PLBYTE>(d2[b]);
        q[1] = static_cast<PLBYTE>(d1[g]);
        q[2] = static_cast<PLBYTE>(d0[r]);
        q[3] = 255;
      } else if (mode >= 0 && mode <= 2) {
        const std::int32_t v = mode == 0 ? d0[r] : mode == 1 ? d1[g] : d2[b];
        q[0] = static_cast<PLBYTE>(v);
        // Entries made by BuildDisplayTable are at least 1, so this cannot wrap below 0.
        q[1] = static_cast<PLBYTE>(v - 1);
        q[2] = static_cast<PLBYTE>(v);
        q[3] = 255;
      } else if (p != q) {
        std::copy(p, p + 4, q);
      }
    }
  }
  return true;
}

namespace {

// What an operator can set and what the statistics can hold; a file with
// anything else is damaged, and the tables' arithmetic could not take it.
bool IsSettableChannel(const EnhancementChannel& c) {
  // At contrast -256 the angle and slope in BuildDisplayTable would be 0 and its window width a
  // division by 0, so -255 is the lowest allowed. Limits up to 255 stay within the 256 levels.
  return std::isfinite(c.clipPercentage) && c.clipPercentage >= 0.0 && c.clipPercentage <= 100.0 &&
         c.contrast >= -255 && c.contrast <= 256 && c.centre >= -32768 && c.centre <= 32767 && c.lowLimit <= 255 &&
         c.highLimit <= 255;
}

}  // namespace

void CEnhancement::Serialize(CArchive& ar) {
  if (ar.IsStoring()) {
    ar << kVersion << stretchType;
    for (const auto& c : channels) {
      // The 3 is the channel's schema number, which the reading side tests. A new field needs a
      // higher number and a matching condition there.
      ar << std::int32_t(2) << c.brightness << c.contrast << c.centre << c.invert << std::int32_t(3);
      for (auto h : c.histogram) ar << h;
      ar << c.pixelCount << c.weightedSum << c.lowLimit << c.highLimit << c.mean << c.standardDeviation
         << c.statisticsValid << c.clipPercentage << std::int32_t(1);
      for (auto v : c.stretchTable) ar << v;
      for (auto v : c.displayTable) ar << v;
    }
    ar << tablesBuilt;
    return;
  }
  // Reads into a separate object, so an exception part way through leaves this one unchanged.
  CEnhancement read;
  std::int32_t version = 0, fixed = 0;
  ar >> version >> read.stretchType;
  for (auto& c : read.channels) {
    std::int32_t schema = 0;
    ar >> fixed >> c.brightness >> c.contrast >> c.centre >> c.invert >> schema;
    for (auto& h : c.histogram) ar >> h;
    ar >> c.pixelCount >> c.weightedSum >> c.lowLimit >> c.highLimit >> c.mean >> c.standardDeviation;
    // Schema 1 lacks the valid flag, which is derived from highLimit as in ComputeStatistics;
    // schemas below 3 lack the clip percentage, which becomes 0.
    if (schema >= 2)
      ar >> c.statisticsValid;
    else
      c.statisticsValid = c.highLimit != 0 ? 1 : 0;
    if (schema >= 3)
      ar >> c.clipPercentage;
    else
      c.clipPercentage = 0.0;
    ar >> fixed;
    // The tables are taken as stored, not rebuilt from the settings.
    for (auto& v : c.stretchTable) ar >> v;
    for (auto& v : c.displayTable) ar >> v;
    if (!IsSettableChannel(c))
      throw CArchiveException(CArchiveException::badSchema, "enhancement value beyond its range");
  }
  ar >> read.tablesBuilt;
  *this = read;
}

bool CEnhancement::Save(const std::string& path) {
  CArchive ar;
  Serialize(ar);
  return ar.SaveTo(path);
}

// On a false result the current settings remain, since Serialize assigns only after a complete
// read.
bool CEnhancement::Load(const std::string& path) {
  CArchive ar;
  if (!CArchive::LoadFile(path, ar)) return false;
  try {
    Serialize(ar);
    return true;
  } catch (const CArchiveException&) {
    return false;
  }
}
