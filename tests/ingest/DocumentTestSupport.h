#pragma once
// Shared by the document, macro set, legend and overlay tests: reading a
// little-endian field out of file bytes, and a navigated frame.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "ingest/FilesNode.h"

// The field of type T at offset in bytes of a file.
template <class T>
T FieldAt(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  T v{};
  std::memcpy(&v, bytes.data() + offset, sizeof v);
  return v;
}

// A frame of 200 x 200 display pixels around the sub-satellite point at
// 75 W, each display pixel ten imager columns wide: about ten degrees of
// longitude and latitude north of the equator.
inline FILESNODE DiscRecord() {
  FILESNODE r;
  auto& n = r.navigation;
  n.valid = 1;
  n.firstColumn = 500;
  n.lastColumn = 2499;
  n.firstLine = 1500;
  n.lastLine = 3499;
  n.referenceColumn = 1500;
  n.referenceLine = 2500;
  n.subSatelliteLongitude = -75.0;
  n.imageFormat = 1;
  n.SetScale(10.0);
  return r;
}

// The time zone for one scope.
class ZoneForTest {
 public:
  explicit ZoneForTest(const char* zone) {
    if (const char* old = getenv("TZ")) m_old = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneForTest() {
    if (m_old.empty())
      unsetenv("TZ");
    else
      setenv("TZ", m_old.c_str(), 1);
    tzset();
  }

 private:
  std::string m_old;
};
