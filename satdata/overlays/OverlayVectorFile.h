#pragma once
// Overlay vector files (".dwf"): little-endian polyline records of latitude
// and longitude up to the end of the file, with no file header. This class
// reads and writes the layout for the overlay set, the tools and the tests.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#pragma pack(push, 1)
struct DWF_RECORD_HEADER {
  std::int32_t reserved;  // ignored
  std::int16_t kind;      // kDwfKindWestward or any other value
  std::int16_t count;     // points that follow; 0 or less: none
};
struct DWF_POINT {
  float latitude;   // degrees
  float longitude;  // degrees, as the record's kind says
};
#pragma pack(pop)
static_assert(sizeof(DWF_RECORD_HEADER) == 8);
static_assert(sizeof(DWF_POINT) == 8);

// Longitudes of this kind count westward from 0 to 360.
constexpr std::int16_t kDwfKindWestward = 1000;

class COverlayVectorFile {
 public:
  // One polyline: points in order, longitudes as the navigation takes them.
  using Polyline = std::function<void(const std::vector<DWF_POINT>& points)>;

  // The longitude a stored one stands for: in a westward record L becomes
  // -L below 180 and 720 - L otherwise (a value angle arithmetic reads as
  // 360 - L); other kinds are east-positive as stored.
  static double EastLongitude(std::int16_t kind, float stored);

  // Calls `polyline` for each record with points, in file order. A header
  // or a point block cut short ends the reading; what came before stands.
  static void Parse(const std::uint8_t* data, std::size_t size, const Polyline& polyline);
  // The same from a file, read in pieces as it goes (others may read it
  // meanwhile, not write). False when the file does not open.
  static bool Read(const std::string& path, const Polyline& polyline);

  // One record appended to `out`; at most 32767 points (the rest is left to
  // the caller's next record).
  static void AppendRecord(std::vector<std::uint8_t>* out, std::int16_t kind, const DWF_POINT* points,
                           std::size_t count);
};
