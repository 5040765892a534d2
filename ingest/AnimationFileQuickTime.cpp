// Import of QuickTime movies of Apple Animation frames into frame stores.
#include <unistd.h>

#include <filesystem>

#include "ingest/AnimationFile.h"
#include "ingest/QuickTimeMovie.h"

namespace {

// Whether a failed import may delete the file at path: it is missing, empty,
// or a store without frames. A store that held frames, or a file that is no
// store at all, is left alone.
bool MayDeleteOnFailure(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return true;
  if (std::filesystem::file_size(path, ec) == 0 && !ec) return true;
  CAnimationFile probe;
  return probe.Open(path, false) && probe.GetFrameCount() == 0;
}

bool ReadSample(int fd, const QuickTimeSample& sample, std::vector<std::uint8_t>* bytes) {
  bytes->resize(std::size_t(sample.size));
  std::uint8_t* p = bytes->data();
  std::size_t left = bytes->size();
  std::uint64_t offset = sample.offset;
  while (left > 0) {
    const ssize_t n = ::pread(fd, p, left, off_t(offset));
    if (n <= 0) return false;
    p += n, offset += std::uint64_t(n), left -= std::size_t(n);
  }
  return true;
}

}  // namespace

bool CAnimationFile::ImportQuickTime(const std::string& moviePath, const std::string& storePath,
                                     const std::string& secondStorePath, bool compressed, int maxFrames,
                                     PLIProgressNotification* progress) {
  Close(false);
  const std::string& firstPath = compressed ? storePath : secondStorePath;
  const std::string secondPath = compressed ? secondStorePath : std::string();
  const bool deleteFirst = MayDeleteOnFailure(firstPath);
  const bool deleteSecond = MayDeleteOnFailure(secondPath);
  CAnimationFile second;
  auto fail = [&] {
    Close(false);
    second.Close(false);
    std::error_code ec;
    if (deleteFirst) std::filesystem::remove(firstPath, ec);
    if (deleteSecond) std::filesystem::remove(secondPath, ec);
    return false;
  };

  CSharedFile movieFile;
  QuickTimeMovie movie;
  if (movieFile.Open(moviePath, CSharedFile::read, ShareMode::denyWrite) != 0 ||
      !ReadQuickTimeMovie(movieFile.Descriptor(), &movie))
    return fail();

  CAnimationFrame frame;
  if (!frame.Create(movie.width, movie.height, true, 24, RGB(0, 0, 0))) return fail();
  if (firstPath.empty() || !Open(firstPath, true)) return fail();
  if (!secondPath.empty() && !second.Open(secondPath, true)) return fail();

  std::size_t count = movie.samples.size();
  if (maxFrames >= 1) count = std::min<std::size_t>(count, std::size_t(maxFrames));
  // Nothing imported is no import.
  if (count == 0) return fail();
  const double total = double(count) * (second.IsOpen() ? 3 : 2);
  double done = 0;
  PLBYTE** rows = frame.GetBitmap()->GetLineArray();
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < count; ++i) {
    if (!ReadSample(movieFile.Descriptor(), movie.samples[i], &bytes)) return fail();
    auto lineDone = [&](int line, int lines) {
      if (progress) progress->OnProgress((done + double(line) / lines) / total);
    };
    if (!DecodeQuickTimeRleFrame(bytes.data(), bytes.size(), rows, movie.width, movie.height, lineDone))
      return fail();
    // Each frame gets its own identity from the store; the second store
    // keeps the same one, so the two can be matched frame by frame.
    frame.SetGuid(nullptr);
    if (!AddFrame(&frame, 0, compressed)) return fail();
    done += 2;
    if (progress) progress->OnProgress(done / total);
    if (second.IsOpen()) {
      if (!second.AddFrame(&frame, 0, false)) return fail();
      done += 1;
      if (progress) progress->OnProgress(done / total);
    }
  }
  if (second.IsOpen() && !second.Close(true)) return fail();
  if (progress) progress->OnProgress(1.0);
  return true;
}
