// Writes small synthesised level 0 streams into a folder as the fuzz
// target's seed corpus. Each stream comes with a few first bytes that pick
// the view (see ScanLevel0Bytes); none of them is a block id, so the
// acquisition skips it.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/gvarsynth/GvarSynth.h"

namespace {

GvarSynthOptions Small(int satellite) {
  GvarSynthOptions o;
  o.satellite = satellite;
  o.scans = 2;
  o.columns = 40;
  o.sadBlocksPerScan = 1;
  o.sadBytes = 16;
  o.texts = {{21, "SMALL NOTE", 50}};
  return o;
}

// A frame of documentation blocks cut to their first 300 bytes (extents,
// navigation, checksum) around two scans: small enough for the fuzzer to
// reach every field quickly.
std::vector<BYTE> CompactFrame(int satellite) {
  CGvarSynth synth(Small(satellite));
  const auto shortDocumentation = [&](int index, bool frameEnd) {
    std::vector<BYTE> block = synth.MakeDocumentationBlock(0, index, frameEnd);
    block.resize(90 + 300);
    for (int copy = 0; copy < 3; ++copy) {
      block[30 * copy + 2] = 300 >> 8;
      block[30 * copy + 3] = 300 & 0xFF;
    }
    return block;
  };
  std::vector<BYTE> stream = shortDocumentation(0, false);
  for (int scan = 1; scan <= 2; ++scan) {
    const std::vector<BYTE> doc = shortDocumentation(scan, false);
    stream.insert(stream.end(), doc.begin(), doc.end());
    for (int id = 1; id <= 10; ++id) {
      const std::vector<BYTE> block = synth.MakeImagerBlock(id, scan);
      stream.insert(stream.end(), block.begin(), block.end());
    }
  }
  const std::vector<BYTE> end = shortDocumentation(3, true);
  stream.insert(stream.end(), end.begin(), end.end());
  return stream;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  std::vector<GvarSynthOptions> streams;
  streams.push_back(Small(13));
  GvarSynthOptions two = Small(8);
  two.frames = 2;
  two.frameEndBit = false;
  streams.push_back(two);
  GvarSynthOptions faulty = Small(14);
  faulty.faults.missingBlocks = {3, 7};
  faulty.faults.badChecksum = {0};
  faulty.faults.noiseBefore = {{5, 7}};
  streams.push_back(faulty);
  GvarSynthOptions cut = Small(12);
  cut.faults.cutAt = 12000;
  streams.push_back(cut);

  std::vector<std::vector<BYTE>> bytes;
  for (const GvarSynthOptions& o : streams) bytes.push_back(CGvarSynth(o).GenerateBytes());
  bytes.push_back(CompactFrame(13));
  bytes.push_back(CompactFrame(9));

  const BYTE views[] = {0x00, 0x11, 0x0D, 0x90, 0xD5, 0xB3};
  int written = 0;
  for (std::size_t s = 0; s < bytes.size(); ++s) {
    const std::vector<BYTE>& stream = bytes[s];
    for (BYTE view : views) {
      const std::string path = std::string(argv[1]) + "/seed-" + std::to_string(s) + "-" + std::to_string(view);
      FILE* f = std::fopen(path.c_str(), "wb");
      if (!f) return 1;
      std::fputc(view, f);
      std::fwrite(stream.data(), 1, stream.size(), f);
      if (std::fclose(f) != 0) return 1;
      ++written;
    }
  }
  std::printf("%d seeds\n", written);
  return 0;
}
