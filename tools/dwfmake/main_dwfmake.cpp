// dwfmake [--replace] [folder]: writes the default overlay vector files into
// the map-overlay folder ($HOME/Brenlow/Map overlays unless given).
#include <cstdio>
#include <cstring>
#include <string>

#include "satdata/overlays/Overlays.h"
#include "tools/dwfmake/DwfMake.h"

int main(int argc, char** argv) {
  bool replace = false;
  std::string folder = COverlays::DefaultOverlayFolder();
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--replace") == 0) {
      replace = true;
    } else if (argv[i][0] == '-') {
      std::fprintf(stderr, "usage: %s [--replace] [folder]\n", argv[0]);
      return 2;
    } else {
      folder = argv[i];
    }
  }
  const DwfMakeResult r = MakeWorldOverlays(folder, replace);
  for (const std::string& path : r.written) std::printf("wrote %s\n", path.c_str());
  if (!r.error.empty()) {
    std::fprintf(stderr, "dwfmake: %s\n", r.error.c_str());
    return 1;
  }
  return 0;
}
