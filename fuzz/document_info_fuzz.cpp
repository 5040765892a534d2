// libFuzzer target: arbitrary bytes read as an image document's information
// file, and the navigation a reader makes of it mapping a few points.
#include <cstdint>

#include "ingest/DocumentInfoFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  DocumentInfoFile::Values values;
  if (!DocumentInfoFile::Read(data, size, &values)) return 0;
  CGVARNavigation navigation;
  DocumentInfoFile::MakeNavigation(values, &navigation);
  int image[2] = {0, 0};
  double latitude = 0.0, longitude = 0.0;
  for (int xy : {0, 1, 500, -3}) {
    navigation.DisplayToImage(xy, xy, image);
    navigation.DisplayToLatLon(xy, xy, &latitude, &longitude);
  }
  return 0;
}
