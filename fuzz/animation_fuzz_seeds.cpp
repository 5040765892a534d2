// Writes frame stores as the animation fuzz target's seed corpus: an empty
// store, raw and compressed stores, and one with a gap left by a removed frame.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz/SeedFiles.h"
#include "ingest/AnimationFile.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s corpus-folder\n", argv[0]);
    return 2;
  }
  // The process id keeps runs going on at the same time out of each other's folder.
  const fs::path work = fs::temp_directory_path() / ("halvane-animationseeds-" + std::to_string(getpid()));
  fs::create_directories(work);
  SeedList seeds;
  auto make = [&](const std::string& name, int frames, int bpp, bool compress, bool removeOne) {
    const std::string path = (work / name).string();
    {
      CAnimationFile store;
      // Leaves only the lambda: a store that cannot be opened is missing from the seeds, and the
      // program goes on.
      if (!store.Open(path, true)) return;
      for (int i = 0; i < frames; ++i) {
        CAnimationFrame f;
        f.Create(6, 4, i % 2 == 0, bpp, RGB(i * 40, 10, 200));
        // Frames are 900 seconds apart, so the fourth is 2700 seconds after the first.
        f.SetTime(CUtcTime(1'700'000'000 + i * 900), 0);
        store.AddFrame(&f, 0, compress);
      }
      // Taking out the first frame puts the gap ahead of the frames that remain.
      if (removeOne) store.RemoveFrame(0);
      store.Close(true);
    }
    // Read only after the store is closed, so that the seed holds the finished file.
    std::ifstream in(path, std::ios::binary);
    seeds.emplace_back(name, std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {}));
  };
  make("empty.qva", 0, 24, false, false);
  make("raw24.qva", 3, 24, false, false);
  make("lz4-8.qva", 3, 8, true, false);
  make("raw32-gap.qva", 4, 32, false, true);
  // The status is held so that the work folder is removed even when writing failed.
  const int status = WriteSeedFiles(argv[1], seeds);
  std::error_code ec;
  fs::remove_all(work, ec);
  return status;
}
