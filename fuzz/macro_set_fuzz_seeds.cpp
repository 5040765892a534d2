// Writes macro set files into a folder as the fuzz target's seeds.
#include <cstdio>
#include <string>

#include "ingest/GvarMacroRecord.h"

// Writes one macro set file for each format version from 1 to 4, holding the same two records. The
// target folder must already exist, since a file that cannot be opened ends the run with 1.
int main(int argc, char** argv) {
  if (argc < 2) return 2;
  GVAR_MACRO_RECORD a;
  a.name = "Full disc";
  a.width = 800;
  a.height = 600;
  a.greyChannel = 4;
  a.enabled = 1;
  GVAR_MACRO_RECORD b = a;
  b.name = "CineSat";
  b.outputType = 1;
  b.ownPath = 1;
  b.outputPath = "/products";
  int written = 0;
  for (WORD version : {1, 2, 3, 4}) {
    CArchive ar;
    ar << version << WORD(2);
    for (const auto& m : {a, b}) {
      CArchive record;
      WriteMacroRecord(record, m);
      std::vector<std::uint8_t> bytes = record.Buffer();
      // Records are written in the current layout, then older ones are made by cutting fields off
      // the end. The cuts add up: with the path "/products", version 2 loses 4 + 4 + 1 + 9 = 18
      // bytes.
      if (version < 4) bytes.resize(bytes.size() - 4);
      if (version < 3) bytes.resize(bytes.size() - 4 - 1 - m.outputPath.size());
      if (version < 2) {
        CArchive overlays;
        COverlays copy(m.overlays);
        copy.Serialize(overlays);
        bytes.resize(bytes.size() - 2 - overlays.Buffer().size());
      }
      ar.Write(bytes.data(), bytes.size());
    }
    FILE* f = std::fopen((std::string(argv[1]) + "/v" + std::to_string(version)).c_str(), "wb");
    if (!f) return 1;
    std::fwrite(ar.Buffer().data(), 1, ar.Buffer().size(), f);
    if (std::fclose(f) != 0) return 1;
    ++written;
  }
  std::printf("%d seeds\n", written);
  return 0;
}
