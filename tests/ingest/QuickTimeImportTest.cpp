#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "fuzz/QuickTimeFuzzInput.h"
#include "ingest/AnimationFile.h"
#include "ingest/QuickTimeMovie.h"
#include "tests/imaging/ImageFileSupport.h"
#include "tests/ingest/QuickTimeMovieBuilder.h"
#include "tests/platform/TempFolder.h"
#include "tests/support/FuzzFixtures.h"

namespace fs = std::filesystem;

namespace {

// Each frame of a store as top-down blue, green, red rows without padding,
// the layout of ffmpeg's bgr24 output.
std::vector<std::vector<std::uint8_t>> StoreFrames(CAnimationFile& store) {
  std::vector<std::vector<std::uint8_t>> frames;
  const SIZE s = store.GetFrameSize();
  CAnimationFrame f;
  if (!f.Create(s.cx, s.cy, store.HasCaptionBand(), 24, 0)) return frames;
  for (int i = 0; i < store.GetFrameCount(); ++i) {
    EXPECT_TRUE(store.ReadFrame(i, &f)) << i;
    std::vector<std::uint8_t> rows;
    for (int y = 0; y < s.cy; ++y) {
      const PLBYTE* line = f.GetBitmap()->GetLineArray()[y];
      rows.insert(rows.end(), line, line + s.cx * 3);
    }
    frames.push_back(rows);
  }
  return frames;
}

struct Progress : PLIProgressNotification {
  std::vector<double> seen;
  void OnProgress(double done) override { seen.push_back(done); }
};

bool MovieSamples(const std::string& path, QuickTimeMovie* movie) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  const bool ok = fd >= 0 && ReadQuickTimeMovie(fd, movie);
  if (fd >= 0) ::close(fd);
  return ok;
}

class QuickTimeImportTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) { return (fs::path(m_tmp.path()) / name).string(); }
  TempFolder m_tmp;
};

// Movies written by ffmpeg's Apple Animation encoder import frame for frame
// equal to ffmpeg's own decoding of them, into the compressed store and the
// raw second store alike.
TEST_F(QuickTimeImportTest, FfmpegMoviesImportEqualToFfmpegsOwnDecoding) {
  struct Case {
    const char* name;
    const char* input;  // ffmpeg input and mapping options
    int width, height;
  };
  const Case cases[] = {
      // Key frames every fifth frame code every line without a line range;
      // the frames between code only the box's lines, skipping inside them
      // with code 0; once the box stops, frames are 7 bytes and change nothing.
      {"box", "-f lavfi -i \"color=c=navy:s=64x48:r=10[bg];color=c=yellow:s=8x6:r=10[fg];"
              "[bg][fg]overlay=x='10+20*min(t,0.5)':y=20:shortest=1\" -frames:v 12 -g 5",
       64, 48},
      // Full-colour frames whose rows are not a multiple of 4 bytes.
      {"testsrc", "-f lavfi -i testsrc=size=67x45:rate=10 -frames:v 15", 67, 45},
      // A sound track first; the video samples lie in chunks of 2 to 4.
      {"interleaved", "-f lavfi -i testsrc=size=40x30:rate=25 -f lavfi -i sine=sample_rate=8000 "
                      "-map 1:a -map 0:v -t 1 -c:a pcm_s16le", 40, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string movie = Path(std::string(c.name) + ".mov"), raw = Path(std::string(c.name) + ".bgr");
    ASSERT_EQ(RunTool("ffmpeg -v error -y " + std::string(c.input) + " -c:v qtrle -pix_fmt rgb24 " + Quote(movie)), 0);
    ASSERT_EQ(RunTool("ffmpeg -v error -i " + Quote(movie) +
                      " -map 0:v:0 -f rawvideo -pix_fmt bgr24 -fps_mode passthrough " + Quote(raw)),
              0);
    const std::vector<std::uint8_t> decoded = ReadFileBytes(raw);
    const std::size_t frameBytes = std::size_t(c.width) * c.height * 3;
    ASSERT_EQ(decoded.size() % frameBytes, 0u);
    const std::size_t n = decoded.size() / frameBytes;

    QuickTimeMovie layout;
    ASSERT_TRUE(MovieSamples(movie, &layout));
    ASSERT_EQ(layout.samples.size(), n);
    EXPECT_LT(layout.chunkCount, n) << "several frames share a chunk";

    const std::vector<std::uint8_t> before = ReadFileBytes(movie);
    CAnimationFile store;
    Progress progress;
    ASSERT_TRUE(store.ImportQuickTime(movie, Path(std::string(c.name) + ".qva"), Path(std::string(c.name) + "-raw.qva"),
                                      true, 0, &progress));
    EXPECT_EQ(ReadFileBytes(movie), before);
    EXPECT_TRUE(store.IsWritable());
    EXPECT_EQ(store.GetFrameSize().cx, c.width);
    EXPECT_EQ(store.GetFrameSize().cy, c.height);
    EXPECT_TRUE(store.HasCaptionBand());
    EXPECT_EQ(store.GetBitsPerPixel(), 24);
    ASSERT_EQ(std::size_t(store.GetFrameCount()), n);

    CAnimationFile second;
    ASSERT_TRUE(second.Open(Path(std::string(c.name) + "-raw.qva"), false));
    const auto frames = StoreFrames(store);
    ASSERT_EQ(StoreFrames(second), frames);
    std::set<std::uint32_t> identities;
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_TRUE(std::equal(frames[i].begin(), frames[i].end(), decoded.begin() + std::ptrdiff_t(i * frameBytes)))
          << "frame " << i;
      CAnimationData a, b;
      ASSERT_TRUE(store.GetEntry(int(i), &a));
      ASSERT_TRUE(second.GetEntry(int(i), &b));
      EXPECT_EQ(a.method, CAnimationData::lz4);
      EXPECT_EQ(b.method, CAnimationData::raw);
      EXPECT_EQ(a.time, CAnimationFrame::kNoTime);
      EXPECT_EQ(a.guid, b.guid) << "the two stores name each frame alike";
      identities.insert(a.guid.Data1);
    }
    EXPECT_EQ(identities.size(), n) << "every frame has an identity of its own";
    ASSERT_FALSE(progress.seen.empty());
    EXPECT_TRUE(std::is_sorted(progress.seen.begin(), progress.seen.end()));
    EXPECT_EQ(progress.seen.back(), 1.0);
  }
}

// Colours of the hand-built frames by letter: K black, R red, G green,
// B blue, W white, Y yellow.
std::vector<std::uint8_t> Rgb(char c) {
  switch (c) {
    case 'R': return {255, 0, 0};
    case 'G': return {0, 255, 0};
    case 'B': return {0, 0, 255};
    case 'W': return {255, 255, 255};
    case 'Y': return {255, 255, 0};
    default: return {0, 0, 0};
  }
}
// A picture written as rows of letters, as bgr24 rows.
std::vector<std::uint8_t> Picture(const std::vector<std::string>& rows) {
  std::vector<std::uint8_t> out;
  for (const std::string& row : rows)
    for (char c : row) {
      const auto p = Rgb(c);
      out.insert(out.end(), {p[2], p[1], p[0]});
    }
  return out;
}
// Coded line bytes: numbers stand as they are, a letter is its colour's
// red, green and blue bytes.
std::vector<std::uint8_t> Codes(std::initializer_list<int> bytes, const char* pixels = "") {
  std::vector<std::uint8_t> out;
  const char* p = pixels;
  for (int b : bytes) {
    if (b == 'p') {
      const auto rgb = Rgb(*p++);
      out.insert(out.end(), rgb.begin(), rgb.end());
    } else {
      out.push_back(std::uint8_t(b));
    }
  }
  return out;
}
constexpr int P = 'p';  // the next pixel of the pixel string
constexpr int End = 0xFF;

// Codings of the public format that the encoder above never writes, on a
// 4 x 3 picture; each case shows the pictures of every frame.
TEST_F(QuickTimeImportTest, HandBuiltFramesDecodeAsThePublicFormatSays) {
  const auto keyFrame = RleSample(Codes({1, -4 & 0xFF, P, End, 1, -4 & 0xFF, P, End, 1, -4 & 0xFF, P, End}, "RGB"));
  struct Case {
    const char* name;
    std::vector<std::vector<std::uint8_t>> samples;
    std::vector<std::vector<std::string>> pictures;
  };
  const Case cases[] = {
      {"a frame without a line range codes every line from the top, even after frames with one",
       {RleSample(Codes({3, 1, P, End}, "W"), {1, 1}), keyFrame},
       {{"KKKK", "KKWK", "KKKK"}, {"RRRR", "GGGG", "BBBB"}}},
      {"code 0 brings another skip byte on the same line",
       {keyFrame, RleSample(Codes({2, 1, P, 0, 2, 1, P, End}, "WY"), {0, 1})},
       {{"RRRR", "GGGG", "BBBB"}, {"RWRY", "GGGG", "BBBB"}}},
      {"a line whose first code ends it stays as it was; skip bytes 0 and 1 start at the left",
       {keyFrame, RleSample(Codes({1, End, 0, 1, P, End, 1, 1, P, End}, "WY"))},
       {{"RRRR", "GGGG", "BBBB"}, {"RRRR", "WGGG", "YBBB"}}},
      {"runs past the width are cut there and the next line reads on in step",
       {RleSample(Codes({3, 3, P, P, P, End, 1, -6 & 0xFF, P, End, 4, 2, P, P, End}, "RGBWYG"))},
       {{"KKRG", "WWWW", "KKKY"}}},
      {"a line range past the height stops at the last line",
       {RleSample(Codes({1, -4 & 0xFF, P, End, 1, -4 & 0xFF, P, End}, "RG"), {2, 5})},
       {{"KKKK", "KKKK", "RRRR"}}},
      {"frames of 7 bytes or less keep the picture, black before the first",
       {{0, 0, 0, 7, 0, 0, 0}, keyFrame, {0, 0, 0, 6, 0, 8}},
       {{"KKKK", "KKKK", "KKKK"}, {"RRRR", "GGGG", "BBBB"}, {"RRRR", "GGGG", "BBBB"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QuickTimeMovieSpec plan;
    plan.samples = c.samples;
    WriteFileBytes(Path("hand.mov"), BuildQuickTimeMovie(plan));
    CAnimationFile store;
    ASSERT_TRUE(store.ImportQuickTime(Path("hand.mov"), Path("hand.qva"), "", true, 0));
    const auto frames = StoreFrames(store);
    ASSERT_EQ(frames.size(), c.pictures.size());
    for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i], Picture(c.pictures[i])) << "frame " << i;
    store.Close(false);
    fs::remove(Path("hand.qva"));
  }
}

// Where the frames are, whatever the tables' form: chunks of several samples
// with a short last one, 64-bit chunk offsets, and a frame limit.
TEST_F(QuickTimeImportTest, SamplesAreFoundThroughTheChunkTablesAndTheLimitStopsEarly) {
  QuickTimeMovieSpec plan;
  const char* colours = "RGBWY";
  for (int i = 0; i < 5; ++i)
    plan.samples.push_back(RleSample(Codes({1, -4 & 0xFF, P, End}, std::string(1, colours[i]).c_str()), {i % 3, 1}));
  struct Case {
    const char* name;
    int perChunk;
    bool co64;
    int maxFrames;
    std::size_t frames;
  };
  const Case cases[] = {
      {"one per chunk", 1, false, 0, 5},
      {"two per chunk, the last chunk holding one", 2, false, 0, 5},
      {"all in one chunk, 64-bit offsets", 5, true, 0, 5},
      {"three per chunk, 64-bit offsets", 3, true, 0, 5},
      {"first frame only", 2, false, 1, 1},
  };
  std::vector<std::vector<std::uint8_t>> reference;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plan.samplesPerChunk = c.perChunk;
    plan.co64 = c.co64;
    WriteFileBytes(Path("chunks.mov"), BuildQuickTimeMovie(plan));
    CAnimationFile store;
    ASSERT_TRUE(store.ImportQuickTime(Path("chunks.mov"), "", Path("chunks.qva"), false, c.maxFrames));
    const auto frames = StoreFrames(store);
    ASSERT_EQ(frames.size(), c.frames);
    if (reference.empty()) reference = frames;
    for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i], reference[i]) << i;
    CAnimationData e;
    ASSERT_TRUE(store.GetEntry(0, &e));
    EXPECT_EQ(e.method, CAnimationData::raw);
    store.Close(false);
    fs::remove(Path("chunks.qva"));
  }
  ASSERT_EQ(reference.size(), 5u);
  EXPECT_EQ(reference[4], Picture({"WWWW", "YYYY", "BBBB"}));
}

// A movie that cannot be imported leaves neither target behind, except a
// store that already held frames, and is itself left as it was.
TEST_F(QuickTimeImportTest, AFailedImportAnswersFalseAndRemovesTheStoresItMade) {
  const auto good = RleSample(Codes({1, -4 & 0xFF, P, End, 1, -4 & 0xFF, P, End, 1, -4 & 0xFF, P, End}, "RGB"));
  auto movie = [&](auto change) {
    QuickTimeMovieSpec plan;
    plan.samples = {good, good};
    change(plan);
    return BuildQuickTimeMovie(plan);
  };
  // The movie atom comes last and ends with the chunk offset table: its
  // count, then the two offsets.
  std::vector<std::uint8_t> countTooHigh = movie([](QuickTimeMovieSpec&) {});
  countTooHigh[countTooHigh.size() - 9] = 3;
  std::vector<std::uint8_t> sampleOutside = movie([](QuickTimeMovieSpec&) {});
  sampleOutside[sampleOutside.size() - 2] = 0x10;
  std::vector<std::uint8_t> atomTooLong = movie([](QuickTimeMovieSpec&) {});
  atomTooLong[8 + good.size() * 2 + 2] += 1;  // the movie atom's size, 256 more
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  const Case cases[] = {
      {"another format", movie([](QuickTimeMovieSpec& s) { s.format = "png "; })},
      {"32-bit frames", movie([](QuickTimeMovieSpec& s) { s.depth = 32; })},
      {"a sound track only", movie([](QuickTimeMovieSpec& s) { s.handler = "soun"; })},
      {"codes running past the frame", movie([&](QuickTimeMovieSpec& s) {
         s.samples[1] = RleSample(Codes({1, 4, P, P}, "RG"));
       })},
      {"no frames", movie([](QuickTimeMovieSpec& s) { s.samples.clear(); })},
      {"more chunks than the table holds", countTooHigh},
      {"a frame outside the file", sampleOutside},
      {"an atom longer than the file", atomTooLong},
      {"not a movie", std::vector<std::uint8_t>(100, 0x41)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(Path("bad.mov"), c.bytes);
    for (const bool compressed : {true, false}) {
      // The animation control's way: empty working files made beforehand.
      WriteFileBytes(Path("source.qva"), {});
      WriteFileBytes(Path("working.qva"), {});
      CAnimationFile store;
      EXPECT_FALSE(store.ImportQuickTime(Path("bad.mov"), compressed ? Path("source.qva") : "", Path("working.qva"),
                                         compressed, 0));
      EXPECT_FALSE(store.IsOpen());
      EXPECT_EQ(fs::exists(Path("source.qva")), !compressed) << "an empty source path names no file to remove";
      EXPECT_FALSE(fs::exists(Path("working.qva")));
      EXPECT_EQ(ReadFileBytes(Path("bad.mov")), c.bytes);
      fs::remove(Path("source.qva"));
    }
  }

  CAnimationFile missing;
  EXPECT_FALSE(missing.ImportQuickTime(Path("none.mov"), Path("new.qva"), "", true, 0));
  EXPECT_FALSE(fs::exists(Path("new.qva")));

  // A store with frames of its own is not the import's to delete.
  {
    CAnimationFile kept;
    ASSERT_TRUE(kept.Open(Path("kept.qva"), true));
    CAnimationFrame f;
    ASSERT_TRUE(f.Create(4, 3, true, 24, RGB(1, 2, 3)));
    ASSERT_TRUE(kept.AddFrame(&f, 0, false));
  }
  WriteFileBytes(Path("bad.mov"), cases[0].bytes);
  CAnimationFile store;
  EXPECT_FALSE(store.ImportQuickTime(Path("bad.mov"), Path("kept.qva"), "", true, 0));
  ASSERT_TRUE(store.Open(Path("kept.qva"), false));
  EXPECT_EQ(store.GetFrameCount(), 1);
}

// Movies kept from fuzzing, imported as the fuzz target imports them.
TEST(QuickTimeFuzzFixtures, EveryKeptMovieImportsWholeOrLeavesNoStore) {
  TempFolder dir;
  const auto inputs = KeptFuzzInputs("quicktime");
  ASSERT_FALSE(inputs.empty());
  for (const auto& [name, bytes] : inputs)
    EXPECT_TRUE(RunQuickTimeImportBytes(dir.path(), bytes.data(), bytes.size())) << name;
}

}  // namespace
