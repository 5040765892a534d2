/*
 * Converts between image pixels and geographic positions by means of a track that holds one set of
 * vectors per scan line. Initialise builds the track from the source's elements, station and line
 * times, and Serialize stores and restores it. ImageToLatLon reads the track directly, while
 * LatLonToImage works on a copy inside the engine, loaded on first use. Whatever replaces the
 * track must therefore free that copy and clear m_trackLoaded. Display coordinates are turned by
 * the two reversal tests, which depend on the track's line order and the mirror flag.
 */
#include "satdata/SGP4Navigation.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "satdata/NavigationMath.h"

namespace {

void SetText(char (&field)[12], const char* format, double value) { std::snprintf(field, sizeof field, format, value); }

// strnlen stops at the twelfth byte, so a field without a terminator is not read past its end.
void WriteText(CArchive& ar, const char (&field)[12]) { ar << std::string(field, strnlen(field, sizeof field)); }

// A longer text is cut to the field at a character boundary: half a
// character would not be stored again as it was read.
void ReadText(CArchive& ar, char (&field)[12]) {
  std::string text;
  ar >> text;
  // At most 11 bytes are kept so that the cleared field ends in a zero. If bytes 10 and 11 of a
  // 12-byte text form one character, the loop below steps from 11 back to 10 and drops both.
  std::size_t length = std::min(text.size(), sizeof field - 1);
  while (length > 0 && length < text.size() && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  std::memset(field, 0, sizeof field);
  std::memcpy(field, text.data(), length);
}

// A stored table of count entries; entries past the track's size are read
// and dropped.
template <class Read>
void ReadTable(CArchive& ar, std::size_t entrySize, Read read) {
  std::int32_t count = 0;
  ar >> count;
  if (count < 0 || static_cast<std::size_t>(count) > ar.Remaining() / entrySize)
    throw CArchiveException(CArchiveException::badIndex, "track table count out of range");
  for (std::int32_t i = 0; i < count; ++i) read(i, i < kMaxTrackLines);
}

}  // namespace

CSGP4Navigation::CSGP4Navigation() : CNavigation(NAVIGATION_SGP4) {}

int CSGP4Navigation::GetRawWidth() const {
  // The subtraction is done in 64 bits because a stored rectangle can hold any values: from
  // -2000000000 to 2000000000 the width is 4000000000, which does not fit an int and is reported
  // as 0.
  const std::int64_t width = static_cast<std::int64_t>(right) - left;
  return width >= INT32_MIN && width <= INT32_MAX ? static_cast<int>(width) : 0;
}

int CSGP4Navigation::GetRawHeight() const {
  const std::int64_t height = static_cast<std::int64_t>(bottom) - top;
  return height >= INT32_MIN && height <= INT32_MAX ? static_cast<int>(height) : 0;
}

CSGP4Navigation::CSGP4Navigation(const CSGP4Navigation& other) : CNavigation(other) { CopyFields(other); }

void CSGP4Navigation::CopyFields(const CSGP4Navigation& other) {
  track = other.track;
  left = other.left;
  top = other.top;
  right = other.right;
  bottom = other.bottom;
  mirror = other.mirror;
  station = other.station;
  request = other.request;
  date = other.date;
  lineRate = other.lineRate;
  // The engine's track belongs to the fields just overwritten; dropping it makes the next
  // LatLonToImage load the new one.
  m_engine.FreeTrack();
  m_trackLoaded = false;
}

CNavigation* CSGP4Navigation::CopyFrom(const CNavigation* other) {
  if (!other || other == this) return this;
  CopyBaseFields(*other);
  // A navigation of another type hands over the base fields only; the track, rectangle and orbit
  // data here stay as they were.
  if (const auto* source = dynamic_cast<const CSGP4Navigation*>(other)) CopyFields(*source);
  return this;
}

int CSGP4Navigation::Reset() {
  CNavigation::Reset();
  track = TOrbitTrack();
  left = top = right = bottom = mirror = 0;
  station = TStationBlock();
  request = TOrbitRequest();
  date = TDateBlock();
  lineRate = 6;
  m_engine.FreeTrack();
  m_trackLoaded = false;
  return 0;
}

// Nothing is rolled back on failure: after false the object holds the reset values plus whatever
// was filled in up to that point.
bool CSGP4Navigation::Initialise(const IReceivedImage* image, void* extra) {
  if (!CNavigation::Initialise(image, extra)) return false;
  Reset();
  const auto* source = dynamic_cast<const IPolarOrbiterSource*>(image);
  if (!source) return false;
  // The track keeps its sizes in 16 bits, hence 32767, and its tables have kMaxTrackLines entries,
  // which bounds the lines. A negative size becomes 0.
  const int pixels = std::clamp(source->GetColumns(), 0, 32767);
  const int lines = std::clamp(source->GetLines(), 0, kMaxTrackLines);
  track.pixels = static_cast<std::int16_t>(pixels);
  track.lines = static_cast<std::int16_t>(lines);
  right = pixels;
  bottom = lines;
  const int kind = source->GetElementKind();
  // Source kinds 0 to 2 become track kind 2, 3 and 5 stay, and others become 0. The mirror flag
  // looks at the source's kind, so kind 1 gives track kind 2 without mirroring while kind 2 gives
  // the same track kind with it.
  track.kind = kind < 0 ? 0 : (kind <= 2 ? 2 : (kind == 3 ? 3 : (kind == 5 ? 5 : 0)));
  mirror = (kind == 2 || kind == 3 || kind == 5) ? 1 : 0;
  const CSatelliteElements& elements = source->GetElements();
  lineRate = elements.lineRate;
  // The division by lineRate further down relies on elements without a line rate being turned away
  // here. The sizes and pass flags go in afterwards, since this call is given the whole request to
  // fill.
  if (!elements.GetSGP4Elements(&request)) return false;  // deep space, invalid elements or no line rate
  request.pixels = track.pixels;
  request.lines = track.lines;
  request.passFlags = static_cast<std::int16_t>(source->GetPassFlags());
  int year = 0, month = 0, day = 0;
  source->GetAcquisitionDate(&year, &month, &day);
  std::snprintf(date.year, sizeof date.year, "%4d", year);
  std::snprintf(date.month, sizeof date.month, "%2d", month);
  std::snprintf(date.day, sizeof date.day, "%2d", day);
  date.imageStart = source->GetLineStartTime();
  double height = 0, longitude = 0, latitude = 0;
  source->GetStation(&height, &longitude, &latitude);
  // The source gives metres and the station text holds kilometres: 850 becomes "0.8500".
  SetText(station.height, "%.4f", height / 1000.0);
  SetText(station.longitude, "%.4f", longitude);
  SetText(station.latitude, "%.4f", latitude);
  track.pixelFactor = 1.0;
  if (m_engine.SetElements(station, &request, &date) != 0) return false;
  if (track.kind != 1) {
    const bool backwards = request.passFlags == 4 || request.passFlags == 8 || request.passFlags == 10 ||
                           request.passFlags == 12 || request.passFlags == 14;
    for (int i = 0; i < lines; ++i) {
      const int index = backwards ? lines - i - 1 : i;
      // Each time is worked out from the start, not from the line before, so rounding does not add
      // up. At 4 lines a second the spacing is 250 ms and the fourth line lies 750 ms after the
      // start. ComputeTrack must come after this loop because it needs the times.
      m_engine.SetLineTime(index, static_cast<std::int32_t>(date.imageStart + i * (1000.0 / lineRate)));
    }
  }
  if (!m_engine.ComputeTrack(request, &track)) return false;
  m_trackLoaded = true;
  return true;
}

// right and bottom lie one past the image, so 0 and 2048 give columns 0 to 2047. An empty
// rectangle gives a last column just below the first.
bool CSGP4Navigation::GetColumnRange(int* first, int* last) const {
  if (first) *first = left;
  if (last) *last = right - 1;
  return true;
}

bool CSGP4Navigation::GetLineRange(int* first, int* last) const {
  if (first) *first = top;
  if (last) *last = bottom - 1;
  return true;
}

// Two reversals cancel out: columns run backwards when exactly one of line order 1 and mirror 1
// holds.
bool CSGP4Navigation::IsColumnReversed() const { return (track.lineOrder == 1) != (mirror == 1); }

bool CSGP4Navigation::DisplayToImage(int x, int y, int out[2]) const {
  int image[2];
  if (!out || !CNavigation::DisplayToImage(x, y, image)) return false;
  double column = image[0], line = image[1];
  // The flip works on columns counted from zero, so the rectangle's origin is added only
  // afterwards. With left 10 and right 110, a reversed column 0 becomes 99 and then 109. Doubles
  // keep extreme rectangles from overflowing, and out is written only once both results fit an
  // int.
  if (IsColumnReversed()) column = (static_cast<double>(right) - left) - column - 1.0;
  if (IsLineReversed()) line = (static_cast<double>(bottom) - top) - line - 1.0;
  int c = 0, l = 0;
  if (!NavigationMath::ToInt(column + left, &c) || !NavigationMath::ToInt(line + top, &l)) return false;
  out[0] = c;
  out[1] = l;
  return true;
}

bool CSGP4Navigation::ImageToDisplay(double column, double line, double* x, double* y) const {
  // The steps of DisplayToImage in opposite order: the origin comes off first, then the flip, so
  // 109 in that example goes to 99 and back to 0.
  column -= left;
  line -= top;
  if (IsColumnReversed()) column = (static_cast<double>(right) - left) - 1.0 - column;
  if (IsLineReversed()) line = (static_cast<double>(bottom) - top) - 1.0 - line;
  return CNavigation::ImageToDisplay(column, line, x, y);
}

bool CSGP4Navigation::ImageToDisplay(int column, int line, int out[2]) const {
  double c = static_cast<double>(column) - left, l = static_cast<double>(line) - top;
  if (IsColumnReversed()) c = (static_cast<double>(right) - left) - 1.0 - c;
  if (IsLineReversed()) l = (static_cast<double>(bottom) - top) - 1.0 - l;
  int ci = 0, li = 0;
  if (!out || !NavigationMath::ToInt(c, &ci) || !NavigationMath::ToInt(l, &li)) return false;
  return CNavigation::ImageToDisplay(ci, li, out);
}

bool CSGP4Navigation::ImageToLatLon(int column, int line, double* latitude, double* longitude) const {
  if (column < left || column >= right || line < top || line >= bottom) return false;
  const std::int64_t pixels = track.pixels, lines = track.lines;
  // The engine numbers pixels against the unreversed column order: with 2048 pixels, column 0 is
  // pixel 2047, or pixel 0 when columns are reversed. LatLonToImage must undo exactly this
  // numbering, so change both together.
  const std::int64_t pixel = IsColumnReversed() ? column : pixels - column - 1;
  const std::int64_t engineLine = IsLineReversed() ? lines - line - 1 : line;
  // A damaged rectangle may reach far past the track.
  if (pixel < INT32_MIN || pixel > INT32_MAX || engineLine < INT32_MIN || engineLine > INT32_MAX) return false;
  float lat = 0, lon = 0;
  if (!CPredSGP4::PixelToLatLon(static_cast<int>(pixel), static_cast<int>(engineLine), track, &lat, &lon))
    return false;
  if (latitude) *latitude = lat;
  if (longitude) *longitude = -lon;
  return true;
}

bool CSGP4Navigation::LatLonToImage(double latitude, double longitude, double* column, double* line) const {
  if (!std::isfinite(latitude) || !std::isfinite(longitude)) return false;
  // A track that came from a copy or an archive reaches the engine only here, at the first inverse
  // lookup; after Initialise the engine already has it.
  if (!m_trackLoaded) {
    m_engine.LoadTrack(track);
    m_trackLoaded = true;
  }
  // The inverse of ImageToLatLon's numbering, to a fraction of a pixel.
  double pixel = 0, engineLine = 0;
  if (!m_engine.LatLonToTrackPixel(static_cast<float>(latitude), static_cast<float>(longitude), &pixel, &engineLine))
    return false;
  // Fractions survive the flip: of 2048 pixels, pixel 10.25 becomes column 2036.75. The result is
  // not checked against the rectangle, so callers that need a point inside the image must test it.
  const double c = IsColumnReversed() ? pixel : track.pixels - pixel - 1;
  const double l = IsLineReversed() ? track.lines - engineLine - 1 : engineLine;
  if (column) *column = c;
  if (line) *line = l;
  return true;
}

void CSGP4Navigation::Serialize(CArchive& ar) {
  CNavigation::Serialize(ar);
  if (ar.IsStoring()) {
    // The leading 4 is the record version, and the order of writes from here on is the file
    // format, which the loading half must follow step by step. Each table is preceded by its entry
    // count.
    ar << std::int32_t{4} << track.kind << track.lines << track.pixels << track.reserved << track.pixelFactor;
    for (const auto* table : {&track.positions, &track.steps, &track.scanVectors}) {
      ar << std::int32_t{kMaxTrackLines};
      for (const auto& v : *table) ar << v[0] << v[1] << v[2];
    }
    ar << std::int32_t{kMaxTrackLines};
    for (std::int16_t h : track.heights) ar << h;
    ar << track.swathSine << track.swathCosine << track.lineOrder;
    ar << left << top << right << bottom << mirror;
    WriteText(ar, station.height);
    WriteText(ar, station.longitude);
    WriteText(ar, station.latitude);
    ar << request.passFlags << request.pixels << request.swath << request.lines << request.lineRate;
    ar << request.timeOffset << request.inclination << request.rightAscension << request.argumentOfPerigee
       << request.eccentricity << request.meanAnomaly << request.meanMotion << request.meanMotionDerivative
       << request.secondTerm << request.dragTerm << request.epoch << request.standardMagnitude;
    WriteText(ar, date.year);
    WriteText(ar, date.month);
    WriteText(ar, date.day);
    ar << date.imageStart << date.satelliteHeight << date.azimuth << date.elevation << date.subSatelliteLatitude
       << date.subSatelliteLongitude << lineRate;
    return;
  }
  std::int32_t version = 0;
  ar >> version;
  // The track is read into a local object, so a bad table count throws before the track, rectangle
  // or orbit data here have changed.
  TOrbitTrack loaded;
  ar >> loaded.kind >> loaded.lines >> loaded.pixels >> loaded.reserved >> loaded.pixelFactor;
  for (auto* table : {&loaded.positions, &loaded.steps, &loaded.scanVectors})
    ReadTable(ar, 24, [&](int i, bool keep) {
      double v[3];
      ar >> v[0] >> v[1] >> v[2];
      if (keep) (*table)[i] = {v[0], v[1], v[2]};
    });
  ReadTable(ar, 2, [&](int i, bool keep) {
    std::int16_t h = 0;
    ar >> h;
    if (keep) loaded.heights[i] = h;
  });
  ar >> loaded.swathSine >> loaded.swathCosine >> loaded.lineOrder;
  ar >> left >> top >> right >> bottom >> mirror;
  station = TStationBlock();
  request = TOrbitRequest();
  date = TDateBlock();
  // Version 1 records end after the mirror flag, so the station, request and date keep the
  // defaults just assigned. The line rate came with version 3; older records get 6. Versions 3 and
  // 4 are read alike.
  if (version >= 2) {
    ReadText(ar, station.height);
    ReadText(ar, station.longitude);
    ReadText(ar, station.latitude);
    ar >> request.passFlags >> request.pixels >> request.swath >> request.lines >> request.lineRate;
    ar >> request.timeOffset >> request.inclination >> request.rightAscension >> request.argumentOfPerigee >>
        request.eccentricity >> request.meanAnomaly >> request.meanMotion >> request.meanMotionDerivative >>
        request.secondTerm >> request.dragTerm >> request.epoch >> request.standardMagnitude;
    ReadText(ar, date.year);
    ReadText(ar, date.month);
    ReadText(ar, date.day);
    ar >> date.imageStart >> date.satelliteHeight >> date.azimuth >> date.elevation >> date.subSatelliteLatitude >>
        date.subSatelliteLongitude;
  }
  lineRate = 6;
  if (version >= 3) ar >> lineRate;
  track = std::move(loaded);
  m_engine.FreeTrack();
  m_trackLoaded = false;
}
