/*
 * Checks how CAnimationControl loads, steps through and lays out animations, with real files on
 * disk and a host widget that is really shown. Helpers write small stores and movies whose frames
 * each have their own blue value, so a single pixel tells which frame the control holds. The
 * fixture gives the control a working folder inside a temporary one and initialises it. The tests
 * then load a source, move with GoToFrame and compare index, pixel, frame rectangle or caption.
 * Counting the files in the working folder shows when private copies are made and when they are
 * deleted again.
 */
#include "ui/AnimationControl.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/ingest/QuickTimeMovieBuilder.h"
#include "tests/platform/TempFolder.h"
#include "tests/ui/UiTestSupport.h"

namespace fs = std::filesystem;

namespace {

// A store written by the frame store as the product road writes it: frames
// of one colour each (blue = seed), times 15 minutes apart.
void WriteStore(const std::string& path, int first, int last, int maxFrames, int w = 40, int h = 30,
                std::int64_t time0 = 1'700'000'000) {
  // Opening an existing store keeps its frames, so a second call on the same path adds to them.
  // The seed has to stay within 0 to 255, because it is used as the blue value.
  CAnimationFile store;
  ASSERT_TRUE(store.Open(path, true));
  for (int s = first; s <= last; ++s) {
    CAnimationFrame f;
    ASSERT_TRUE(f.Create(w, h, false, 24, RGB(200, 100, s)));
    f.SetTime(CUtcTime(time0 + 900 * s), 0);
    // With maxFrames 0 ten added frames stay ten. With 5, adding seeds 6 and 7 to 1..5 drops the
    // two oldest and leaves 3..7.
    ASSERT_TRUE(store.AddFrame(&f, maxFrames, true));
  }
}

// Rows of a 24-bit bitmap store blue first, so byte 0 of row 0 is the seed that went into RGB as
// its last argument.
int Blue(CAnimationFrame& f) { return f.GetBitmap()->GetLineArray()[0][0]; }

// A directory iterator gives its entries in no fixed order, so the tests look only at how many
// names there are.
std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  return names;
}

class AnimationControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(m_tmp / "work");
    m_host = std::make_unique<QWidget>();
    m_host->resize(300, 240);
    // The host is the parent and deletes the control, hence the plain pointer.
    m_control = new CAnimationControl(m_host.get());
    m_control->setGeometry(10, 10, 200, 200);
    m_control->SetWorkingFolder(m_tmp / "work");
    m_host->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_host.get()));
    // Initialise comes last, once the working folder is set and the window is exposed. A control
    // that has had neither the folder nor this call refuses to load.
    m_control->Initialise();
  }
  // Declared before the host so that it is destroyed after it: the control is gone before its
  // folder goes.
  TempFolder m_tmp;
  std::unique_ptr<QWidget> m_host;
  CAnimationControl* m_control = nullptr;
};

TEST_F(AnimationControlTest, FirstFrameOnlyMakesAOneFrameWorkingCopyAndUnloadDeletesOnlyThatCopy) {
  const std::string source = m_tmp / "loop.qva";
  WriteStore(source, 1, 10, 0);
  const auto before = fs::file_size(source);
  m_control->SetFirstFrameOnly(true);
  ASSERT_TRUE(m_control->LoadAnimation(source, false, false, nullptr, true));
  EXPECT_EQ(m_control->GetFrameCount(), 1);
  // Asking for index 5 of a one-frame copy still succeeds. It is clamped to 0, where the frame
  // with seed 1 lies.
  EXPECT_TRUE(m_control->GoToFrame(5, false, true));
  EXPECT_EQ(m_control->GetCurrentIndex(), 0);
  EXPECT_EQ(Blue(m_control->GetFrameHolder()), 1);
  const std::string working = m_control->GetWorkingPath();
  EXPECT_EQ(fs::path(working).parent_path(), fs::path(m_tmp / "work"));
  EXPECT_EQ(fs::path(working).extension(), ".qva");
  EXPECT_EQ(FilesIn(m_tmp / "work").size(), 1u);
  m_control->Unload(true);
  EXPECT_TRUE(FilesIn(m_tmp / "work").empty());
  ASSERT_TRUE(fs::exists(source));
  EXPECT_EQ(fs::file_size(source), before);
  // With a kept source copy both private files go, the store stays.
  ASSERT_TRUE(m_control->LoadAnimation(source, false, true, nullptr, true));
  // One file is the working copy, the other the kept copy of the source.
  EXPECT_EQ(FilesIn(m_tmp / "work").size(), 2u);
  EXPECT_EQ(m_control->GetFrameCount(), 10);  // first frame only applies without a source copy
  m_control->Unload(true);
  EXPECT_TRUE(FilesIn(m_tmp / "work").empty());
  EXPECT_EQ(fs::file_size(source), before);
}

TEST_F(AnimationControlTest, GoToFrameClampsToTheFramesThere) {
  const std::string source = m_tmp / "loop.qva";
  WriteStore(source, 1, 10, 0);
  ASSERT_TRUE(m_control->LoadAnimation(source, false, false, nullptr, true));
  struct Case {
    int asked, shown;
  };
  // Ten frames have the indices 0 to 9, so -5 gives 0 and 1000 gives 9. Seeds start at 1, so index
  // 9 has to show blue 10.
  for (const Case& c : {Case{-5, 0}, Case{1000, 9}, Case{4, 4}}) {
    EXPECT_TRUE(m_control->GoToFrame(c.asked, true, true));
    EXPECT_EQ(m_control->GetCurrentIndex(), c.shown);
    EXPECT_EQ(Blue(m_control->GetFrameHolder()), c.shown + 1);
  }
}

TEST_F(AnimationControlTest, ReloadingWithSyncBringsOverOnlyTheChangesAndWithoutSyncMakesANewCopy) {
  const std::string source = m_tmp / "roll.qva";
  WriteStore(source, 1, 5, 5);
  // The second argument asks for sync with a working copy already there. This first load finds
  // none and makes one.
  ASSERT_TRUE(m_control->LoadAnimation(source, true, false, nullptr, true));
  m_control->GoToFrame(2, false, true);
  const std::string working = m_control->GetWorkingPath();
  // The product road rolls the animation on by two frames.
  WriteStore(source, 6, 7, 5);
  ASSERT_TRUE(m_control->LoadAnimation(source, true, false, nullptr, true));
  EXPECT_EQ(m_control->GetWorkingPath(), working);
  // The position is kept as an index, not as a frame: index 2 held seed 3 before the roll and
  // holds seed 5 now.
  EXPECT_EQ(m_control->GetCurrentIndex(), 2);
  ASSERT_EQ(m_control->GetFrameCount(), 5);
  std::vector<int> seeds;
  for (int i = 0; i < 5; ++i) {
    m_control->GoToFrame(i, false, false);
    seeds.push_back(Blue(m_control->GetFrameHolder()));
  }
  EXPECT_EQ(seeds, (std::vector<int>{3, 4, 5, 6, 7}));
  // The identities follow the source's.
  CAnimationFile src;
  ASSERT_TRUE(src.Open(source, false));
  for (int i = 0; i < 5; ++i) {
    CAnimationData e;
    src.GetEntry(i, &e);
    m_control->GoToFrame(i, false, false);
    GUID g;
    m_control->GetFrameHolder().GetGuid(&g);
    EXPECT_EQ(g, e.guid) << i;
  }
  src.Close(false);
  // Frames of another size, or no sync asked: a new working copy.
  ASSERT_TRUE(m_control->LoadAnimation(source, false, false, nullptr, true));
  EXPECT_NE(m_control->GetWorkingPath(), working);
  const std::string second = m_control->GetWorkingPath();
  WriteStore(source, 8, 8, 5, 32, 24);
  // The store now holds the one 32 x 24 frame alone. Although sync is asked for, a working copy of
  // 40 x 30 frames cannot take it over, so another copy is made.
  ASSERT_TRUE(m_control->LoadAnimation(source, true, false, nullptr, true));
  EXPECT_NE(m_control->GetWorkingPath(), second);
  EXPECT_EQ(m_control->GetFrameCount(), 1);
  // The earlier working copies are gone, so replacing a copy also deletes its file.
  EXPECT_EQ(FilesIn(m_tmp / "work").size(), 1u);
}

// A movie of three 5 x 4 frames, each one colour (blue = 10, 20, 30).
void WriteMovie(const std::string& path) {
  QuickTimeMovieSpec plan;
  plan.width = 5;
  plan.height = 4;
  for (std::uint8_t blue : {10, 20, 30}) {
    std::vector<std::uint8_t> lines;
    // One group of six bytes for each row, four rows to match plan.height. Only the blue byte
    // differs between the samples.
    for (int y = 0; y < 4; ++y) lines.insert(lines.end(), {1, 0xFB, 200, 100, blue, 0xFF});
    plan.samples.push_back(RleSample(lines));
  }
  const std::vector<std::uint8_t> bytes = BuildQuickTimeMovie(plan);
  // The temporary stream is closed at the end of this statement, so the file is complete before a
  // test measures or loads it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

TEST_F(AnimationControlTest, AMovieLoadsThroughTheImportWithOrWithoutASourceCopy) {
  const std::string movie = m_tmp / "clip.MOV";
  WriteMovie(movie);
  const auto before = fs::file_size(movie);
  struct Case {
    bool firstFrameOnly, keepSourceCopy;
    int frames;
    std::size_t files;
  };
  // Unlike a store, a movie keeps to the first-frame setting with a source copy too: the last case
  // gives one frame but two files.
  for (const Case& c : {Case{false, false, 3, 1}, Case{true, false, 1, 1}, Case{false, true, 3, 2}, Case{true, true, 1, 2}}) {
    SCOPED_TRACE(std::to_string(c.firstFrameOnly) + " " + std::to_string(c.keepSourceCopy));
    m_control->SetFirstFrameOnly(c.firstFrameOnly);
    ASSERT_TRUE(m_control->LoadAnimation(movie, false, c.keepSourceCopy, nullptr, true));
    EXPECT_EQ(m_control->GetFrameCount(), c.frames);
    EXPECT_EQ(m_control->GetFrameRect().right, 5);
    EXPECT_EQ(m_control->GetFrameRect().bottom, 4);
    EXPECT_TRUE(m_control->GoToFrame(2, false, true));
    // Index 2 is the third frame, blue 30. With a single frame it is clamped to 0, blue 10.
    EXPECT_EQ(Blue(m_control->GetFrameHolder()), c.frames == 3 ? 30 : 10);
    EXPECT_EQ(FilesIn(m_tmp / "work").size(), c.files);
    m_control->Unload(true);
    EXPECT_TRUE(FilesIn(m_tmp / "work").empty());
    EXPECT_EQ(fs::file_size(movie), before);
  }
}

TEST_F(AnimationControlTest, NothingLoadsFromAnEmptyPathBeforeInitialiseOrFromADamagedMovie) {
  EXPECT_FALSE(m_control->LoadAnimation("", false, false, nullptr, true));
  EXPECT_FALSE(m_control->IsLoaded());
  // Four letters in place of a movie: the load has to fail and leave no working file behind.
  std::ofstream(m_tmp / "clip.mov") << "moov";
  EXPECT_FALSE(m_control->LoadAnimation(m_tmp / "clip.mov", false, false, nullptr, true));
  EXPECT_FALSE(m_control->LoadAnimation(m_tmp / "missing.qva", false, false, nullptr, true));
  EXPECT_TRUE(FilesIn(m_tmp / "work").empty());
  // This control gets no working folder and no Initialise. It lives on the stack and dies before
  // the host, which Qt allows, since a destroyed child takes itself off its parent's list.
  CAnimationControl fresh(m_host.get());
  WriteStore(m_tmp / "a.qva", 1, 2, 0);
  EXPECT_FALSE(fresh.LoadAnimation(m_tmp / "a.qva", false, false, nullptr, true));
  EXPECT_FALSE(fresh.GoToFrame(0, false, false));
  const RECT none = fresh.GetFrameRect();
  EXPECT_EQ(none.right - none.left, 0);
}

TEST_F(AnimationControlTest, FitModesLayTheFrameOutAndTheCaptionShowsTheFrameTime) {
  const std::string source = m_tmp / "loop.qva";
  WriteStore(source, 1, 3, 0, 40, 20);
  // Size to the frame: the control takes the frame's size.
  ASSERT_TRUE(m_control->LoadAnimation(source, false, false, nullptr, true));
  const QMargins m = m_control->contentsMargins();
  EXPECT_EQ(m_control->width(), 40 + m.left() + m.right());
  EXPECT_EQ(m_control->height(), 20 + m.top() + m.bottom());
  // The margins are added so that the area inside them is exactly 200 x 200.
  m_control->resize(200 + m.left() + m.right(), 200 + m.top() + m.bottom());
  m_control->SetFitMode(CAnimationControl::fitToControl);
  // A 40 x 20 frame could grow 200 / 40 = 5 times across and 200 / 20 = 10 times down. The smaller
  // factor keeps its shape and gives 200 x 100 at the top left.
  RECT r = m_control->GetFrameRect();
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 0);
  EXPECT_EQ(r.right, 200);
  EXPECT_EQ(r.bottom, 100);
  m_control->SetFitMode(CAnimationControl::centre);
  // Centring keeps the enlarged size: a width of 200 leaves the left at 0, and (200 - 100) / 2
  // puts the top at 50.
  r = m_control->GetFrameRect();
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 50);

  // The frame at 1700000000 + 900 (UTC 22:28 on 14 Nov 2023), no display offset.
  m_control->GoToFrame(0, false, true);
  EXPECT_EQ(m_control->GetCaptionText(), "Tue 14 Nov 2023 @ 22:28 (GMT+0:00)");
  const QImage shown = Rendered(m_control);
  EXPECT_EQ(shown.pixelColor(m.left() + 100, m.top() + 20), QColor(0x40, 0x40, 0x40));  // above the frame
  // Row 60 lies inside the frame, which covers rows 50 to 149, and shows the colour of seed 1.
  EXPECT_EQ(shown.pixelColor(m.left() + 150, m.top() + 60), QColor(200, 100, 1));
  m_control->ShowTimeStamp(false, true);
  EXPECT_EQ(m_control->GetCaptionText(), "");
}

TEST_F(AnimationControlTest, AFrameWithoutTimeHasNoCaption) {
  const std::string source = m_tmp / "untimed.qva";
  {
    // The inner scope ends the store before the control opens the file. SetTime is not called, so
    // the frame keeps kNoTime, which has to survive both the store and the working copy.
    CAnimationFile store;
    ASSERT_TRUE(store.Open(source, true));
    CAnimationFrame f;
    ASSERT_TRUE(f.Create(8, 8, false, 24, 0));
    ASSERT_TRUE(store.AddFrame(&f, 0, false));
  }
  ASSERT_TRUE(m_control->LoadAnimation(source, false, false, nullptr, true));
  EXPECT_EQ(m_control->GetFrameHolder().GetTime().GetTime(), CAnimationFrame::kNoTime);
  EXPECT_EQ(m_control->GetCaptionText(), "");
}

}  // namespace
