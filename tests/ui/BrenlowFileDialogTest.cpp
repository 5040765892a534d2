/*
 * Checks what the file dialog tells the operator about a chosen file: the details read from the
 * document beside it, and the picture that the document names. Some tests call the static
 * ReadDocumentDetails directly on documents they have just written, with kind 1 for level 0 files
 * and kind 0 for the documents themselves. The others show a real dialog, type into its name box
 * or click in its list, and then look at the information panel. They share a fixture that sets a
 * fixed time zone and a folder with two level 0 files, to which each test adds the documents it
 * needs.
 */
#include "ui/BrenlowFileDialog.h"

#include <gtest/gtest.h>

#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QScreen>
#include <QTreeView>

#include "imaging/PLAnyBmp.h"
#include "ingest/ImageDocumentHeader.h"
#include "satdata/GVARNavigation.h"
#include "tests/ingest/DocumentTestSupport.h"
#include "tests/ingest/FrameDocument.h"
#include "tests/ui/DialogTestSupport.h"
#include "ui/ImageControl.h"

namespace fs = std::filesystem;

namespace {

// The level 0 files hold only the word "blocks", so the details that a test sees can come only
// from a document. A test that writes none for a file can use it as the case without details.
class BrenlowFileDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A POSIX zone rule counts its offset westward, so CET-1 means one hour ahead of UTC. Spelling
    // the rule out makes the expected "GMT+1:00" independent of the machine's own zone. The C
    // library takes up the change at tzset.
    m_tz.emplace("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    tzset();
    m_folder = m_registry.Folder() / "level0";
    fs::create_directories(m_folder);
    std::ofstream(m_folder + "/GV_08_a.gl0") << "blocks";
    std::ofstream(m_folder + "/GV_08_b.gl0") << "blocks";
  }
  void TearDown() override {
    // The variable's scope has to end before tzset is called. Left to the fixture's destructor, it
    // would end with no tzset after it, and later tests could go on with this zone.
    m_tz.reset();
    tzset();
  }
  // The quicklook document of a level 0 file: header and image view.
  void WriteDocument(const std::string& base, const std::string& viewName) {
    CImageDocumentHeader h;
    h.satelliteCode = 24;
    h.formatCode = 7;
    h.imageType = 3;
    h.SetImageTime(1'700'000'000);  // 22:13:20 UTC, 23:13:20 in Berlin
    // The name stored here is independent of the picture made below, which is named after base.
    // Tests use this to store a name that is empty, has folders in it or leads to no file.
    h.String(2) = viewName;
    auto nav = std::make_unique<CGVARNavigation>();
    h.SetNavigation(std::move(nav));
    ASSERT_TRUE(h.Save(m_folder + "/" + base + ".qvd", true));
    // The BMP3: prefix sets the format, as the .hsi extension would not tell convert to write a
    // bitmap. The test machine needs convert at this path, otherwise the assertion below fails.
    const std::string cmd = "/usr/bin/convert -size 48x24 xc:'rgb(0,0,255)' -type TrueColor 'BMP3:" + m_folder +
                            "/" + base + ".hsi'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  ScratchRegistry m_registry;
  std::optional<ScopedEnv> m_tz;
  std::string m_folder;
};

TEST_F(BrenlowFileDialogTest, ALevel0FileShowsItsDocumentsDetailsAndImageView) {
  WriteDocument("GV_08_a", "GV_08_a.hsi");
  CFileDetails d;
  std::string preview;
  // Starts as true, so that finding false afterwards proves the call has set it.
  bool animation = true;
  ASSERT_TRUE(CBrenlowFileDialog::ReadDocumentDetails(m_folder + "/GV_08_a.gl0", 1, &d, &preview, &animation));
  EXPECT_EQ(d.date, "Tue, 14 Nov 2023");
  EXPECT_EQ(d.time, "23:13:20 (GMT+1:00)");
  EXPECT_EQ(d.format, "GVAR image");
  EXPECT_FALSE(d.satellite.empty());
  EXPECT_FALSE(d.type.empty());
  EXPECT_NE(d.size, "(unknown)");
  EXPECT_EQ(preview, m_folder + "/GV_08_a.hsi");
  EXPECT_FALSE(animation);
  // GV_08_b.gl0 exists but has no document beside it, and that alone makes the call fail.
  EXPECT_FALSE(CBrenlowFileDialog::ReadDocumentDetails(m_folder + "/GV_08_b.gl0", 1, &d, &preview, &animation));
}

// A document's local and UTC times are only as good as its file: times
// further apart than any zone, even beyond 64 bits, show the offset as
// unknown.
TEST_F(BrenlowFileDialogTest, AnAbsurdStoredTimeOffsetIsShownAsUnknown) {
  struct Case {
    const char* what;
    std::int64_t utc;
    const char* time;
  };
  // The offset shown is local minus UTC, so a UTC time 14 hours later reads GMT-14:00. The clock
  // time comes from the local time alone and stays the same in the cases below. For the smallest
  // 64-bit UTC value the difference no longer fits into 64 bits, so it must not simply be
  // subtracted.
  const std::int64_t local = 1'700'003'600;  // 23:13:20
  const Case cases[] = {
      {"an hour east", local - 3600, "23:13:20 (GMT+1:00)"},
      {"fourteen hours west", local + 14 * 3600, "23:13:20 (GMT-14:00)"},
      {"two days apart", local - 48 * 3600, "23:13:20 (GMT offset unknown)"},
      {"beyond 64 bits", std::numeric_limits<std::int64_t>::min(), "23:13:20 (GMT offset unknown)"},
      {"beyond 64 bits the other way", std::numeric_limits<std::int64_t>::max(), "23:13:20 (GMT offset unknown)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CImageDocumentHeader h;
    h.formatCode = 7;
    h.localTime = local;
    h.utcTime = c.utc;
    // Each round writes over the same file, so a case reads only its own times.
    ASSERT_TRUE(h.Save(m_folder + "/odd.qvd", true));
    CFileDetails d;
    std::string preview;
    bool animation = false;
    ASSERT_TRUE(CBrenlowFileDialog::ReadDocumentDetails(m_folder + "/odd.qvd", 0, &d, &preview, &animation));
    EXPECT_EQ(d.time, c.time);
  }
}

TEST_F(BrenlowFileDialogTest, AViewNameWithFoldersIsTakenByItsFileNameOnly) {
  // The three forms are a relative path, an absolute one and a Windows one. On Linux a backslash
  // is an ordinary character in a file name, so the last form needs handling of its own.
  for (const char* stored : {"../../etc/GV_08_a.hsi", "/tmp/GV_08_a.hsi", "C:\\Data\\GV_08_a.hsi"}) {
    SCOPED_TRACE(stored);
    WriteDocument("GV_08_a", stored);
    CFileDetails d;
    std::string preview;
    bool animation = false;
    ASSERT_TRUE(CBrenlowFileDialog::ReadDocumentDetails(m_folder + "/GV_08_a.gl0", 1, &d, &preview, &animation));
    EXPECT_EQ(preview, m_folder + "/GV_08_a.hsi");
  }
}

TEST_F(BrenlowFileDialogTest, KindZeroPreviewsImageAndAnimationDocumentsThemselves) {
  WriteDocument("GV_08_a", "GV_08_a.hsi");
  CImageDocumentHeader movie;
  movie.formatCode = 7;
  movie.SetImageTime(1'700'000'000);
  // Only "loop.qva" of this is used, and no such file is ever made: the details are read without
  // the animation being there.
  movie.String(8) = "frames/loop.qva";
  ASSERT_TRUE(movie.Save(m_folder + "/loop.QVM", true));
  struct Case {
    std::string file;
    bool shown;
    std::string format, preview;
    bool animation;
  };
  // Both documents carry format code 7, yet one reads as an image and the other as an animation.
  // The upper case .QVM has to be recognised too.
  const Case cases[] = {
      {"GV_08_a.qvd", true, "GVAR image", "GV_08_a.hsi", false},
      {"loop.QVM", true, "GVAR animation", "loop.qva", true},
      {"GV_08_a.gl0", false, "", "", false},  // a level 0 file is no document of its own
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    CFileDetails d;
    std::string preview;
    // Starts as the opposite of what is expected, so a call that leaves it untouched is noticed.
    bool animation = !c.animation;
    EXPECT_EQ(CBrenlowFileDialog::ReadDocumentDetails(m_folder + "/" + c.file, 0, &d, &preview, &animation), c.shown);
    if (!c.shown) continue;
    EXPECT_EQ(d.format, c.format);
    EXPECT_EQ(d.time, "23:13:20 (GMT+1:00)");
    EXPECT_EQ(preview, m_folder + "/" + c.preview);
    EXPECT_EQ(animation, c.animation);
  }
}

TEST_F(BrenlowFileDialogTest, TheSizeColumnShowsItsWholeText) {
  // A full-disc level 0 file is some hundred megabytes.
  fs::resize_file(m_folder + "/GV_08_a.gl0", 365'210'100);
  CBrenlowFileDialog dlg(true, QString(), QString(), "OK", "Cancel", "GVAR level 0 files (*.gl0)|*.gl0||", nullptr,
                         1);
  dlg.setDirectory(QString::fromStdString(m_folder));
  dlg.setViewMode(QFileDialog::Detail);
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  // Qt's own file dialog gives its inner widgets these object names. The lookup works only while
  // the dialog is drawn by Qt and not by the desktop.
  auto* tree = dlg.findChild<QTreeView*>("treeView");
  ASSERT_NE(tree, nullptr);
  // Qt reads the folder in the background, so the rows arrive some time after the dialog is shown.
  ASSERT_TRUE(QTest::qWaitFor([&] { return tree->model()->rowCount(tree->rootIndex()) == 2; }, 10000));
  QTest::qWait(50);
  EXPECT_FALSE(tree->model()->index(0, 1, tree->rootIndex()).data().toString().isEmpty());
  // QTreeView makes sizeHintForColumn protected while its base class has it public, hence the
  // cast. The call is virtual and still reaches the tree's version.
  EXPECT_GE(tree->header()->sectionSize(1), static_cast<QAbstractItemView*>(tree)->sizeHintForColumn(1));
  EXPECT_GE(tree->header()->sectionSize(1), tree->header()->sectionSizeHint(1));
}

TEST_F(BrenlowFileDialogTest, ThePreviewFollowsTheNameTypedIntoTheFileNameBox) {
  // The quicklook document as the product road writes it: a 40 x 20 grey frame.
  FILESNODE record = DiscRecord();
  record.satellite = 13;
  record.greyChannel = 4;
  record.imageTime = CUtcTime(1'700'000'000);
  PLAnyBmp image;
  image.Create(40, 20, PLPixelFormat::I8);
  image.SetGreyPalette();
  // The left half is dark and the right half light, so a picture that is mirrored, blank or has
  // lost its palette is noticed below.
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 40; ++x) image.GetLineArray()[y][x] = PLBYTE(x < 20 ? 30 : 220);
  ASSERT_TRUE(SaveDocumentBeside(m_folder + "/GV_08_a.gl0", &record, &image));

  CBrenlowFileDialog dlg(true, QString(), QString(), "OK", "Cancel", "GVAR level 0 files (*.gl0)|*.gl0||", nullptr,
                         1);
  dlg.SetPreviewRegistryKey("Software\\Brenlow\\GVAR\\Sticky");
  dlg.setDirectory(QString::fromStdString(m_folder));
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  CFileInformationDlg* panel = dlg.GetPanel();
  auto* edit = dlg.findChild<QLineEdit*>("fileNameEdit");
  ASSERT_NE(edit, nullptr);
  edit->setFocus();
  EXPECT_FALSE(panel->AreDetailsShown());

  QTest::keyClicks(edit, "GV_08_a.gl0");
  ASSERT_TRUE(panel->AreDetailsShown());
  const CFileDetails d = panel->GetDetails();
  EXPECT_EQ(d.date, "Tue, 14 Nov 2023");
  EXPECT_EQ(d.time, "23:13:20 (GMT+1:00)");
  // The size shown is that of the navigation, not the 40 x 20 of the quicklook picture.
  EXPECT_EQ(d.size, std::to_string(record.navigation.GetWidth()) + " x " +
                        std::to_string(record.navigation.GetHeight()));
  EXPECT_EQ(d.format, "GVAR image");
  EXPECT_EQ(d.satellite, CImageDocumentHeader::SatelliteCodeText(24));
  EXPECT_EQ(panel->GetPreviewPath(), m_folder + "/GV_08_a.hsi");
  // The image view is loaded at its own depth and fitted, its halves kept.
  CImageControl* view = panel->GetImageControl();
  ASSERT_TRUE(view->HasImage());
  EXPECT_EQ(view->GetImage()->GetBitsPerPixel(), 8);
  // The picture is enlarged beyond its width of 40 and keeps its ratio of 2 to 1.
  const SIZE fitted = view->GetImageSize();
  EXPECT_EQ(fitted.cx, 2 * fitted.cy);
  EXPECT_GT(fitted.cx, 40);
  PLBYTE** rows = view->GetImage()->GetLineArray();
  // Eight-bit pixels are palette indices, so the grey has to be looked up. The samples lie at a
  // quarter and three quarters of the width, far from the edge between the halves. The limits 100
  // and 150 leave room around the greys 30 and 220.
  const PLPixel32 left = view->GetImage()->GetPalette()[rows[fitted.cy / 2][fitted.cx / 4]];
  const PLPixel32 right = view->GetImage()->GetPalette()[rows[fitted.cy / 2][3 * fitted.cx / 4]];
  EXPECT_LT(left.r, 100);
  EXPECT_GT(right.r, 150);

  // A name that is no file yet, then a level 0 file without a document.
  QTest::keyClick(edit, Qt::Key_Backspace);
  EXPECT_FALSE(panel->AreDetailsShown());
  EXPECT_FALSE(view->HasImage());
  // With the one before, five characters are gone and "GV_08_" is left.
  for (int i = 0; i < 4; ++i) QTest::keyClick(edit, Qt::Key_Backspace);
  QTest::keyClicks(edit, "b.gl0");
  // Makes sure that the box holds just what was typed; otherwise the check below would be about
  // some other name.
  EXPECT_EQ(edit->text().toStdString(), "GV_08_b.gl0");
  EXPECT_FALSE(panel->AreDetailsShown());
  // Back to the first: its preview is loaded again.
  for (int i = 0; i < 5; ++i) QTest::keyClick(edit, Qt::Key_Backspace);
  QTest::keyClicks(edit, "a.gl0");
  EXPECT_EQ(edit->text().toStdString(), "GV_08_a.gl0");
  EXPECT_TRUE(panel->AreDetailsShown());
  EXPECT_TRUE(view->HasImage());
  // Only the two times the full name of the documented file stood in the box count as loads. The
  // half-typed names and GV_08_b.gl0 cause none.
  EXPECT_EQ(panel->GetPreviewLoads(), 2);
}

// The panel takes its full width from the start: when the details of a
// file appear, neither the file list nor the buttons move; the dialog is
// centred on the desktop.
TEST_F(BrenlowFileDialogTest, TheListAndButtonsStayWhereTheyAreWhenDetailsAppearAndTheDialogIsCentred) {
  WriteDocument("GV_08_a", "GV_08_a.hsi");
  CBrenlowFileDialog dlg(true, QString(), QString(), "OK", "Cancel", "GVAR level 0 files (*.gl0)|*.gl0||", nullptr,
                         1);
  dlg.setDirectory(QString::fromStdString(m_folder));
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  const QRect desktop = dlg.screen()->availableGeometry();
  const QRect frame = dlg.frameGeometry();
  // One pixel either way is allowed, since the centre of an even width is rounded.
  EXPECT_LE(std::abs(frame.center().x() - desktop.center().x()), 1) << frame.x() << " " << frame.width();
  EXPECT_LE(std::abs(frame.center().y() - desktop.center().y()), 1) << frame.y() << " " << frame.height();

  auto places = [&] {
    // Lets waiting layout events run first, so that a late move is not missed.
    QCoreApplication::processEvents();
    auto text = [](const char* name, QPoint at, QSize size) {
      return std::string(name) + " at " + std::to_string(at.x()) + "," + std::to_string(at.y()) + " " +
             std::to_string(size.width()) + " x " + std::to_string(size.height());
    };
    // Kept as text so that a failed comparison names the widget and its place.
    std::vector<std::string> rects{text("dialog", dlg.pos(), dlg.size())};
    for (const char* name : {"listView", "treeView", "fileNameEdit", "fileTypeCombo", "buttonBox", "fileInformation"})
      if (auto* w = dlg.findChild<QWidget*>(name)) rects.push_back(text(name, w->mapTo(&dlg, QPoint(0, 0)), w->size()));
    return rects;
  };
  CFileInformationDlg* panel = dlg.GetPanel();
  auto* edit = dlg.findChild<QLineEdit*>("fileNameEdit");
  ASSERT_NE(edit, nullptr);
  ASSERT_FALSE(panel->AreDetailsShown());
  const std::vector<std::string> before = places();
  // Widgets that are not found are left out of the list, so this keeps the comparison from passing
  // on next to nothing.
  ASSERT_GE(before.size(), 5u);
  edit->setFocus();
  QTest::keyClicks(edit, "GV_08_a.gl0");
  ASSERT_TRUE(panel->AreDetailsShown());
  EXPECT_TRUE(panel->GetImageControl()->HasImage());
  EXPECT_EQ(places(), before);
  // The widest time the panel knows is shown whole.
  panel->SetDetails({"Wed, 30 Sep 2026", "23:59:59 (GMT offset unknown)", "5200 x 3000", "GOES-13", "GVAR image",
                     "Full disc"});
  EXPECT_EQ(places(), before);
  auto* time = panel->findChild<QLabel*>("time");
  ASSERT_NE(time, nullptr);
  // Compared with the measured text, as a label that is too narrow would cut it off without any
  // error.
  EXPECT_GE(time->width(), time->fontMetrics().horizontalAdvance(time->text()));
}

// A document whose view cannot be shown leaves no picture, least of all the
// file's before: the operator clicks from one file to the next in the list.
TEST_F(BrenlowFileDialogTest, ADocumentWhoseViewCannotBeShownClearsThePreviousPicture) {
  WriteDocument("GV_08_a", "GV_08_a.hsi");
  std::ofstream(m_folder + "/GV_08_c.gl0") << "blocks";
  std::ofstream(m_folder + "/GV_08_d.gl0") << "blocks";
  // WriteDocument still makes GV_08_b.hsi, so a matching picture lies there and must not be shown
  // unasked. The same goes for GV_08_c.hsi in the next case.
  WriteDocument("GV_08_b", "");          // no view named
  WriteDocument("GV_08_c", "gone.hsi");  // a view that is not there
  WriteDocument("GV_08_d", "GV_08_d.hsi");
  // Has to come after WriteDocument, which would otherwise put a good picture in its place.
  std::ofstream(m_folder + "/GV_08_d.hsi", std::ios::trunc) << "not a picture";
  CBrenlowFileDialog dlg(true, QString(), QString(), "OK", "Cancel", "GVAR level 0 files (*.gl0)|*.gl0||", nullptr,
                         1);
  dlg.setDirectory(QString::fromStdString(m_folder));
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  auto* list = dlg.findChild<QListView*>("listView");
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return list->model()->rowCount(list->rootIndex()) == 4; }, 10000));
  // Finds the row by its name, so the order of the list does not matter.
  auto click = [&](const QString& name) {
    QModelIndex found;
    for (int row = 0; row < list->model()->rowCount(list->rootIndex()); ++row) {
      const QModelIndex index = list->model()->index(row, 0, list->rootIndex());
      if (index.data().toString() == name) found = index;
    }
    ASSERT_TRUE(found.isValid()) << name.toStdString();
    // The item has to be scrolled into view first, since the click goes to its place within the
    // viewport.
    list->scrollTo(found);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualRect(found).center());
    ASSERT_EQ(list->currentIndex(), found);
  };
  CFileInformationDlg* panel = dlg.GetPanel();
  for (const char* other : {"GV_08_b.gl0", "GV_08_c.gl0", "GV_08_d.gl0"}) {
    SCOPED_TRACE(other);
    // An ASSERT inside the lambda leaves only the lambda, so this wrapper is what ends the test.
    // Going back to the first file puts a picture up each time; without that, the last check could
    // pass on a panel that was empty already.
    ASSERT_NO_FATAL_FAILURE(click("GV_08_a.gl0"));
    ASSERT_TRUE(panel->GetImageControl()->HasImage());
    ASSERT_NO_FATAL_FAILURE(click(other));
    EXPECT_TRUE(panel->AreDetailsShown());
    EXPECT_FALSE(panel->GetImageControl()->HasImage());
  }
}

}  // namespace
