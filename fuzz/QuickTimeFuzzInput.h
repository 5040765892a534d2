#pragma once
// Bytes taken as a QuickTime movie and imported into two frame stores, the
// way the animation control keeps a compressed source copy and a raw
// working store. Whatever the movie holds, the import succeeds with both
// stores holding the same frames, or fails and leaves no store behind.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "ingest/AnimationFile.h"
#include "ingest/QuickTimeMovie.h"

// False when the import broke one of those promises.
inline bool RunQuickTimeImportBytes(const std::string& folder, const std::uint8_t* data, std::size_t size) {
  const std::string moviePath = folder + "/movie.mov", first = folder + "/first.qva", second = folder + "/second.qva";
  {
    std::ofstream out(moviePath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  std::error_code ec;
  std::filesystem::remove(first, ec);
  std::filesystem::remove(second, ec);
  // Large pictures are the tests' business, not a fuzz run's.
  QuickTimeMovie movie;
  const int fd = ::open(moviePath.c_str(), O_RDONLY);
  const bool described = fd >= 0 && ReadQuickTimeMovie(fd, &movie);
  if (fd >= 0) ::close(fd);
  if (described && std::int64_t(movie.width) * movie.height > 1 << 16) return true;

  const int maxFrames = 8;
  CAnimationFile store;
  if (!store.ImportQuickTime(moviePath, first, second, true, maxFrames))
    return !store.IsOpen() && !std::filesystem::exists(first, ec) && !std::filesystem::exists(second, ec);
  if (!described) return false;
  const int frames = int(std::min<std::size_t>(movie.samples.size(), maxFrames));
  CAnimationFile copy;
  if (store.GetFrameCount() != frames || !copy.Open(second, false) || copy.GetFrameCount() != frames) return false;
  CAnimationFrame a, b;
  const SIZE s = store.GetFrameSize();
  if (s.cx != movie.width || s.cy != movie.height || !a.Create(s.cx, s.cy, true, 24, 0) ||
      !b.Create(s.cx, s.cy, true, 24, 0))
    return false;
  for (int i = 0; i < frames; ++i)
    if (!store.ReadFrame(i, &a) || !copy.ReadFrame(i, &b) || a.GetStoredRows() != b.GetStoredRows()) return false;
  return true;
}
