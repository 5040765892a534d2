// Writes image document headers into a folder as the fuzz target's seeds:
// the newest version with a navigation, calibrations and planes, and the
// same record cut back to older version numbers.
#include <cstdio>
#include <memory>
#include <string>

#include "ingest/ImageDocumentHeader.h"
#include "satdata/GVARCalibration.h"
#include "satdata/GVARNavigation.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  CImageDocumentHeader header;
  header.satelliteCode = 24;
  header.formatCode = 7;
  header.imageType = 2;
  header.String(2) = "GOES-13.hsi";
  header.String(10) = "GOES-13.enh";
  auto navigation = std::make_unique<CGVARNavigation>();
  navigation->valid = 1;
  navigation->lastColumn = 20000;
  header.SetNavigation(std::move(navigation));
  header.calibrations.SetCalibration(0, std::make_unique<CGVARCalibration>());
  header.characteristics.planes[0] = TPlaneCharacteristics{{1, 2, 3, 4}, 0.5};
  int written = 0;
  const auto write = [&](const std::string& name, const std::vector<std::uint8_t>& bytes) {
    FILE* f = std::fopen((std::string(argv[1]) + "/" + name).c_str(), "wb");
    if (!f) return false;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    ++written;
    return std::fclose(f) == 0;
  };
  CArchive full;
  header.Serialize(full);
  if (!write("v24", full.Buffer())) return 1;
  CImageDocumentHeader plain;
  CArchive small;
  plain.Serialize(small);
  if (!write("v24-plain", small.Buffer())) return 1;
  // Older version numbers on the same bytes reach the older branches.
  for (int v : {1, 5, 8, 10, 11, 14, 15, 22}) {
    std::vector<std::uint8_t> bytes = full.Buffer();
    bytes[0] = static_cast<std::uint8_t>(v);
    if (!write("v" + std::to_string(v), bytes)) return 1;
  }
  std::printf("%d seeds\n", written);
  return 0;
}
