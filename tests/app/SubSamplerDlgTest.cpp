// The sub-sampler dialog on a synthesised frame, driven by real mouse and key
// events: the frame's saved image document fills the preview, a dragged
// selection becomes the area that a re-scan accepts, and the channel boxes
// keep colour and grey apart.
#include "app/SubSamplerDlg.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include "ingest/ImageDocumentHeader.h"
#include "station/RegistryHelpers.h"
#include "tests/app/DialogTestSupport.h"
#include "tests/ingest/FrameDocument.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/BrenlowFileDialog.h"
#include "ui/OverlaysDlg.h"

namespace {

// Gives each test a new dialog, a registry store in a temporary folder and a second folder for
// frames. Nothing remembered by one test's dialog reaches the next test.
class SubSamplerDlgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The variable has to be set before the store is reopened, and both come before the dialog is
    // made, so that the dialog finds the empty store of this test.
    setenv("XDG_CONFIG_HOME", m_registry.Path().c_str(), 1);
    RegistryReopenStore();
    m_dlg = std::make_unique<CSubSamplerDlg>();
    m_dlg->SetRegistryKey("Software\\Brenlow\\GVAR\\Sticky");
    m_dlg->SetMacroPath3(m_frames.Path());
  }
  void TearDown() override {
    // The dialog goes first, while the store is still the one it was opened with. Tests that check
    // remembered values destroy it early in the same way and then look in the store.
    m_dlg.reset();
    RegistryReopenStore();
    unsetenv("XDG_CONFIG_HOME");
  }

  // A synthesised frame's level 0 file with the document saved beside it.
  std::string WriteFrame(int satellite = 13) {
    // The file name stays kFrame whichever satellite is asked for; the number only changes the
    // frame's content.
    const std::string path = m_frames.File(kFrame);
    EXPECT_TRUE(WriteFrameWithDocument(WholeFrame(satellite), path));
    return path;
  }
  // Shows the dialog with a synthesised frame in its preview.
  void LoadFrame(int satellite = 13) {
    // The window is on screen before the frame is loaded, so the preview has its size when later
    // steps turn image points into mouse positions.
    m_dlg->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_dlg.get()));
    ASSERT_TRUE(m_dlg->LoadLevel0File(WriteFrame(satellite)));
    ASSERT_TRUE(m_dlg->HasNavigation());
  }
  // Picks a file in the level 0 file dialog by typing its name.
  static void TypeFileName(CBrenlowFileDialog* dlg, const std::string& name) {
    // The bare name is enough because the file dialog opens in the frames folder. Return then
    // accepts the dialog, which ends its modal loop.
    auto* edit = dlg->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(edit, nullptr);
    edit->setFocus();
    QTest::keyClicks(edit, QString::fromStdString(name));
    QTest::keyClick(edit, Qt::Key_Return);
  }
  // Drags from one point to another, both given in pixels of the displayed image and converted to
  // widget positions at the current zoom. That conversion rounds, so the selection can differ from
  // the points by a pixel or so. Pending events are run at the end so that the labels and buttons
  // have followed before the caller reads them.
  void DragOnPreview(POINT fromImage, POINT toImage) {
    CImageControl* c = m_dlg->Preview();
    const POINT a = c->ImageToClient(fromImage, false, false);
    const POINT b = c->ImageToClient(toImage, false, false);
    Move(c, QPoint(a.x, a.y));
    Press(c, QPoint(a.x, a.y));
    Move(c, QPoint(b.x, b.y), Qt::LeftButton);
    Release(c, QPoint(b.x, b.y));
    QCoreApplication::processEvents();
  }
  template <class T>
  T* Child(const char* name) {
    // Looks a widget up by its object name, not by the text it shows: the label named "Width:"
    // holds the number itself.
    return m_dlg->findChild<T*>(name);
  }
  QPushButton* Button(const char* text) {
    // Buttons are found by the text they show, and the result is null when none matches, for
    // instance after a change of wording.
    for (auto* b : m_dlg->findChildren<QPushButton*>())
      if (b->text() == text) return b;
    return nullptr;
  }
  // The order is red, green, blue, grey. Index 0 is "(none)" and index 1 the visible channel.
  std::array<int, 4> Boxes() {
    return {Child<QComboBox>("Red")->currentIndex(), Child<QComboBox>("Green")->currentIndex(),
            Child<QComboBox>("Blue")->currentIndex(), Child<QComboBox>("Grey")->currentIndex()};
  }
  // Moves a combo box's choice with the arrow keys, as the operator does.
  void Step(const char* box, int steps) {
    // The sign of steps picks the direction. Every key press is a choice of its own, so the dialog
    // also applies its channel rules to the entries passed on the way.
    QComboBox* combo = Child<QComboBox>(box);
    combo->setFocus();
    for (int i = 0; i < std::abs(steps); ++i) QTest::keyClick(combo, steps > 0 ? Qt::Key_Down : Qt::Key_Up);
  }

  static constexpr const char* kFrame = "GV_13_00001001280000100600_75.gl0";
  TempFolder m_registry, m_frames;
  std::unique_ptr<CSubSamplerDlg> m_dlg;
};

TEST(SubSamplerLevel, TheLevelFromAnAreaAndAWidthIsRoundedTowardsTheWidth) {
  struct Case {
    int first, last, width, level;
  };
  // The level is the whole number of widths in the area, raised by one when that falls short of
  // the end by more than the level. For 0 to 1199, 1 x 600 lies below 1199 - 1, which gives 2; for
  // 0 to 1201, 2 x 600 does not lie below 1201 - 2, so 2 stays. A single pixel, a zero width and a
  // negative width all give 1, the lowest level.
  const Case cases[] = {
      {1, 20000, 600, 34},  // 33 x 600 + 1 lies below 20,000 - 33: raised.
      {0, 599, 600, 1},     {0, 1199, 600, 2}, {0, 1201, 600, 2}, {0, 2500, 600, 5},  // 4 x 600 lies below 2,500 - 4
      {500, 500, 600, 1},   {0, 100, 0, 1},    {0, 100, -5, 1},   {-20000, 20000, 1, 40000},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CSubSamplerDlg::LevelForArea(c.first, c.last, c.width), c.level) << c.first << "-" << c.last;
}

TEST(SubSamplerChannels, TextsAndResolutionsFollowTheSatellite) {
  struct Case {
    int satellite;
    const char* waterVapour;
    const char* infrared2;
    int waterVapourKm, infrared2Km;
  };
  // Satellites 11 and 12 stand on either side of the change in water vapour from 8 to 4 km.
  // Infra-red 2 does not follow the same split: it is 8 km for 12 and 13 but 4 km again for 15.
  const Case cases[] = {{8, "Water vapour (8km)", "Infra-red 2 (4km)", 8, 4},
                        {11, "Water vapour (8km)", "Infra-red 2 (4km)", 8, 4},
                        {12, "Water vapour (4km)", "Infra-red 2 (8km)", 4, 8},
                        {13, "Water vapour (4km)", "Infra-red 2 (8km)", 4, 8},
                        {15, "Water vapour (4km)", "Infra-red 2 (4km)", 4, 4}};
  for (const Case& c : cases) {
    // Both arrays are indexed by channel number, so the resolution written in a text and the
    // number at the same index have to agree.
    const auto texts = CSubSamplerDlg::ChannelTexts(c.satellite);
    const auto km = CSubSamplerDlg::ChannelResolutions(c.satellite);
    EXPECT_EQ(texts[0], "(none)");
    EXPECT_EQ(texts[1], "Visible (1km)");
    EXPECT_EQ(texts[3], c.waterVapour) << c.satellite;
    EXPECT_EQ(texts[5], c.infrared2) << c.satellite;
    EXPECT_EQ(km[3], c.waterVapourKm) << c.satellite;
    EXPECT_EQ(km[5], c.infrared2Km) << c.satellite;
  }
}

TEST(SubSamplerCursor, LatitudeAndLongitudeTakeTheirHemisphere) {
  // The sign becomes the letter and the number is rounded without it, so -0.06 reads 0.1 south.
  // The two escaped bytes are the degree sign in UTF-8.
  EXPECT_EQ(CSubSamplerDlg::FormatLatitude(12.54), "12.5\xC2\xB0N");
  EXPECT_EQ(CSubSamplerDlg::FormatLatitude(-0.06), "0.1\xC2\xB0S");
  EXPECT_EQ(CSubSamplerDlg::FormatLongitude(-75.0), "75.0\xC2\xB0W");
  // 135.25 is exact in binary and lies halfway, so rounding to even gives 135.2. The literal is
  // split because E is a hexadecimal digit and would otherwise be read as part of the escape
  // before it.
  EXPECT_EQ(CSubSamplerDlg::FormatLongitude(135.25), "135.2\xC2\xB0"
                                                     "E");
}

TEST_F(SubSamplerDlgTest, ADraggedSubSampleGivesTheAreaThatARescanOfTheFrameAccepts) {
  LoadFrame();
  ASSERT_TRUE(m_dlg->Preview()->HasImage());
  QPushButton* ok = Button("OK");
  ASSERT_NE(ok, nullptr);
  EXPECT_FALSE(ok->isEnabled());

  // Level 2 with the keyboard, then a selection dragged over the middle.
  QSlider* slider = Child<QSlider>("Sub-sample level");
  // The empty store leaves the slider at 1, so one key press gives level 2.
  slider->setFocus();
  QTest::keyClick(slider, Qt::Key_Right);
  EXPECT_EQ(m_dlg->GetLevel(), 2);
  DragOnPreview(POINT{100, 40}, POINT{400, 160});
  EXPECT_TRUE(ok->isEnabled());

  // The preview is zoomed to fit, so the dragged corners land near the points.
  const RECT s = m_dlg->Preview()->GetSelection();
  EXPECT_NEAR(s.left, 100, 3);
  EXPECT_NEAR(s.bottom, 160, 3);
  // The expected area is worked out from the selection actually made, not from the points dragged,
  // so the checks below can be exact in spite of the zoom.
  const CGVARNavigation& nav = m_dlg->Navigation();
  int expectFirst[2], expectLast[2];
  ASSERT_TRUE(nav.DisplayToImage(s.left, s.top, expectFirst));
  ASSERT_TRUE(nav.DisplayToImage(s.right, s.bottom, expectLast));

  GVAR_MACRO_SCAN macro;
  ASSERT_TRUE(m_dlg->GetMacroScan(&macro));
  // The selection's right and bottom edges lie just outside it, hence the 1 taken off the last
  // column and line. Both ends are then cut to the frame, so a selection reaching over the edge
  // still gives an area inside it.
  EXPECT_EQ(macro.firstPixel, std::max(expectFirst[0], int(nav.firstColumn)));
  EXPECT_EQ(macro.firstLine, std::max(expectFirst[1], int(nav.firstLine)));
  EXPECT_EQ(macro.lastPixel, std::min(expectLast[0] - 1, int(nav.lastColumn)));
  EXPECT_EQ(macro.lastLine, std::min(expectLast[1] - 1, int(nav.lastLine)));
  // Halves are rounded up: at level 2, 1200 columns give 600 and 1201 give 601. The height is also
  // multiplied by kLineFactor, because lines and columns are not equally far apart.
  EXPECT_EQ(macro.width, int(std::trunc((macro.lastPixel - macro.firstPixel + 1) / 2.0 + 0.5)));
  EXPECT_EQ(macro.height,
            int(std::trunc((macro.lastLine - macro.firstLine + 1) / 2.0 * CGVARNavigation::kLineFactor + 0.5)));
  EXPECT_EQ(Child<QLabel>("X:")->text().toInt(), expectFirst[0]);
  EXPECT_EQ(Child<QLabel>("Width:")->text().toInt(), macro.width);
  EXPECT_EQ(Child<QLabel>("Height:")->text().toInt(), macro.height);
  // Visible as grey, taken by the colour channels too.
  EXPECT_EQ(macro.greyChannel, 1);
  EXPECT_EQ(macro.redChannel, 1);

  // The scanner re-scans the frame for that macro at that size.
  TestScanner scanner;
  PLAnyBmp display;
  // The macro is handed on unchanged, so this also proves that the area, size and file name the
  // dialog fills in are enough for a scan. The image made must have exactly the size the dialog
  // announced.
  ASSERT_TRUE(scanner.StartMacroScan(m_frames.Path(), macro.referenceLevel0File, macro, &display));
  ASSERT_TRUE(WaitUntilStopped(scanner));
  scanner.Stop();
  const auto records = TakeRecords(scanner);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]->width, macro.width);
  EXPECT_EQ(records[0]->height, macro.height);
  EXPECT_EQ(display.GetWidth(), macro.width);
}

TEST_F(SubSamplerDlgTest, AMacroChosenOnTheFrameComesBackWithItsAreaLevelAndSwitches) {
  LoadFrame();
  // Two steps from the visible channel reach channel 3, which the colour channels take over as
  // well.
  Step("Grey", 2);
  QSlider* slider = Child<QSlider>("Sub-sample level");
  slider->setFocus();
  for (int i = 0; i < 2; ++i) QTest::keyClick(slider, Qt::Key_Right);
  DragOnPreview(POINT{60, 30}, POINT{500, 200});
  // Name, output type and switch are set beforehand because they are not chosen in this dialog;
  // GetMacroSettings must fill in the rest and leave them alone.
  GVAR_MACRO_RECORD macro{};
  macro.name = "Gulf";
  macro.outputType = 0;
  macro.enabled = 1;
  ASSERT_TRUE(m_dlg->GetMacroSettings(&macro));
  EXPECT_EQ(macro.name, "Gulf");
  EXPECT_EQ(macro.enabled, 1);
  EXPECT_EQ(macro.greyChannel, 3);
  EXPECT_EQ(macro.redChannel, 3);
  EXPECT_EQ(macro.referenceLevel0File, m_frames.File("GV_13_00001001280000100600_75.gl0"));
  EXPECT_GT(macro.width, 0);
  EXPECT_GT(macro.height, 0);
  EXPECT_EQ(m_dlg->GetLevel(), 3);

  // A new dialog given the macro selects the same area at the same level.
  CSubSamplerDlg again;
  // This dialog was told no frames folder, so it finds the frame only through the full path stored
  // in the macro. The macro is loaded before the window is shown, and the pending events are run
  // before the area is read back.
  again.LoadMacroSettings(macro);
  again.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&again));
  ASSERT_TRUE(again.HasNavigation());
  QCoreApplication::processEvents();
  EXPECT_EQ(again.GetLevel(), 3);
  GVAR_MACRO_RECORD back = macro;
  ASSERT_TRUE(again.GetMacroSettings(&back));
  // Columns must come back exactly, because a selection edge turned into a column and back loses
  // nothing here; only the lines get a tolerance.
  EXPECT_EQ(back.firstPixel, macro.firstPixel);
  EXPECT_EQ(back.lastPixel, macro.lastPixel);
  // Lines pass through display rows that are each about 1.75 x level / 4 lines
  // high at this scale, so they come back within one row.
  EXPECT_NEAR(back.firstLine, macro.firstLine, 2);
  EXPECT_NEAR(back.lastLine, macro.lastLine, 2);
  EXPECT_EQ(back.width, macro.width);
  EXPECT_NEAR(back.height, macro.height, 2);
  EXPECT_EQ(back.greyChannel, 3);
  EXPECT_TRUE(again.IsEnhancementShown());

  // A macro of the whole frame ends just past the frame's last column and
  // line, and still comes back whole.
  for (auto* b : again.findChildren<QPushButton*>())
    if (b->text() == "Select maximum") QTest::mouseClick(b, Qt::LeftButton);
  GVAR_MACRO_RECORD whole = macro;
  ASSERT_TRUE(again.GetMacroSettings(&whole));
  CSubSamplerDlg third;
  third.LoadMacroSettings(whole);
  third.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&third));
  QCoreApplication::processEvents();
  GVAR_MACRO_RECORD wholeBack = whole;
  ASSERT_TRUE(third.GetMacroSettings(&wholeBack));
  EXPECT_EQ(wholeBack.firstPixel, whole.firstPixel);
  EXPECT_EQ(wholeBack.lastPixel, whole.lastPixel);
  // No tolerance is needed for the last line this time: the selection reaches past the frame and
  // is cut to its last line, so display rows do not matter.
  EXPECT_EQ(wholeBack.lastLine, whole.lastLine);
  EXPECT_EQ(wholeBack.width, whole.width);
}

TEST_F(SubSamplerDlgTest, ACineSatMacroIsMadeFromTheVisibleChannelWithoutEnhancement) {
  GVAR_MACRO_RECORD macro{};
  // Output type 1 overrides the stored channels 4, 2 and 3.
  macro.outputType = 1;
  macro.redChannel = 4;
  macro.greenChannel = 2;
  macro.blueChannel = 3;
  m_dlg->LoadMacroSettings(macro);
  // GetChannels gives the channels in effect, where a grey choice counts for the colours too,
  // while the boxes show only what is chosen: grey visible and no colour.
  EXPECT_EQ(m_dlg->GetChannels(), (std::array<int, 4>{1, 1, 1, 1}));
  EXPECT_EQ(Boxes(), (std::array<int, 4>{0, 0, 0, 1}));
  EXPECT_FALSE(m_dlg->IsEnhancementShown());
}

TEST_F(SubSamplerDlgTest, ASubSampleNeverSetOrClearedIsRefused) {
  GVAR_MACRO_SCAN macro;
  EXPECT_FALSE(m_dlg->GetMacroScan(&macro));  // no frame at all
  GVAR_MACRO_RECORD record{};
  EXPECT_FALSE(m_dlg->GetMacroSettings(&record));
  // A refused call leaves the caller's record as it was.
  EXPECT_EQ(record.width, 0);
  LoadFrame();
  EXPECT_FALSE(m_dlg->GetMacroScan(&macro));  // a frame, no selection
  EXPECT_FALSE(Button("OK")->isEnabled());
  QTest::mouseClick(Button("Select maximum"), Qt::LeftButton);
  ASSERT_TRUE(m_dlg->GetMacroScan(&macro));
  const CGVARNavigation& nav = m_dlg->Navigation();
  // The maximum is the frame's own range from the navigation, and both ends belong to it.
  EXPECT_EQ(macro.firstPixel, nav.firstColumn);
  EXPECT_EQ(macro.lastPixel, nav.lastColumn);
  EXPECT_EQ(macro.firstLine, nav.firstLine);
  EXPECT_TRUE(Button("OK")->isEnabled());
  // Clearing the selection has to undo everything it enabled, so the macro is refused again, as it
  // was before the first selection.
  QTest::mouseClick(Button("Select none"), Qt::LeftButton);
  EXPECT_FALSE(m_dlg->GetMacroScan(&macro));
  EXPECT_FALSE(Button("OK")->isEnabled());
  EXPECT_EQ(Child<QLabel>("Width:")->text(), "0");
}

TEST_F(SubSamplerDlgTest, ColourAndGreyChannelBoxesExcludeEachOther) {
  LoadFrame();
  EXPECT_EQ(Boxes(), (std::array<int, 4>{0, 0, 0, 1}));
  Step("Red", 1);  // a colour channel: grey cleared, the empty colour boxes copy it
  EXPECT_EQ(Boxes(), (std::array<int, 4>{1, 1, 1, 0}));
  Step("Red", 1);  // the others are no longer empty and keep theirs
  EXPECT_EQ(Boxes(), (std::array<int, 4>{2, 1, 1, 0}));
  Step("Green", 2);
  EXPECT_EQ(Boxes(), (std::array<int, 4>{2, 3, 1, 0}));
  // The first key press only moves red from 2 to 1 and changes no other box; reaching 0 with the
  // second one resets them all.
  Step("Red", -2);  // none in a colour box: all colour boxes none, grey visible
  EXPECT_EQ(Boxes(), (std::array<int, 4>{0, 0, 0, 1}));
  Step("Grey", -1);  // none as grey: visible in every colour box
  EXPECT_EQ(Boxes(), (std::array<int, 4>{1, 1, 1, 0}));
  // The choice passes through 1 and 2 on its way to 3. The first of these already clears the
  // colours, and the later ones must not bring them back.
  Step("Grey", 3);  // a grey channel clears the colour boxes
  EXPECT_EQ(Boxes(), (std::array<int, 4>{0, 0, 0, 3}));
  EXPECT_EQ(m_dlg->GetChannels(), (std::array<int, 4>{3, 3, 3, 3}));
}

TEST_F(SubSamplerDlgTest, TheOversampleSignShowsAChannelCoarserThanTheLevel) {
  LoadFrame(13);
  // Four steps from the visible channel at index 1 lead to index 5.
  Step("Grey", 4);  // "Infra-red 2 (8km)" on GOES 13
  EXPECT_EQ(Child<QComboBox>("Grey")->currentText(), "Infra-red 2 (8km)");
  QSlider* slider = Child<QSlider>("Sub-sample level");
  slider->setFocus();
  QTest::keyClick(slider, Qt::Key_Home);
  // A level is the number of 1 km columns that go into one pixel, so an 8 km channel is coarser
  // than the result up to level 7 and matches it at 8. The levels must rise from case to case,
  // because the loop only moves the slider to the right.
  const struct {
    int level;
    bool shown;
  } cases[] = {{1, true}, {4, true}, {7, true}, {8, false}, {12, false}};
  for (const auto& c : cases) {
    while (slider->value() < c.level) QTest::keyClick(slider, Qt::Key_Right);
    EXPECT_EQ(m_dlg->GetLevel(), c.level);
    EXPECT_EQ(Child<QLabel>("Grey oversample")->isVisibleTo(m_dlg.get()), c.shown) << c.level;
  }
}

TEST_F(SubSamplerDlgTest, ChooseOpensTheLevel0FileDialogAndShowsTheChosenFrame) {
  // The frame is written before the button is pressed, because the file dialog accepts the typed
  // name only of a file that exists.
  const std::string path = WriteFrame();
  m_dlg->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(m_dlg.get()));
  EXPECT_FALSE(m_dlg->Preview()->HasImage());
  std::string title, folder;
  // Starts at a value the check below rejects, so a dialog that was never inspected cannot pass.
  int previewKind = -1;
  ASSERT_TRUE(AnswerModal<CBrenlowFileDialog>(
      [&](CBrenlowFileDialog* dlg) {
        title = dlg->windowTitle().toStdString();
        folder = dlg->directory().absolutePath().toStdString();
        previewKind = dlg->GetPreviewKind();
        TypeFileName(dlg, kFrame);
      },
      [&] { QTest::mouseClick(Button("Choose..."), Qt::LeftButton); }));
  EXPECT_EQ(title, "Select GVAR level 0 file");
  EXPECT_EQ(folder, m_frames.Path());
  EXPECT_EQ(previewKind, 1);
  EXPECT_EQ(m_dlg->GetLevel0Path(), path);
  EXPECT_EQ(Child<QLabel>("L0 file")->text().toStdString(), path);
  EXPECT_TRUE(m_dlg->Preview()->HasImage());
  EXPECT_TRUE(m_dlg->HasNavigation());
  EXPECT_EQ(Child<QComboBox>("Grey")->itemText(5), "Infra-red 2 (8km)");  // GOES 13 from the information file

  // The level 0 folder is taken from the chosen file and remembered.
  m_dlg.reset();
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Brenlow\\GVAR\\Sticky\\GVAR sub-sampler", &key), 0);
  std::string remembered;
  RegistryReadString(key, "Path", &remembered, "");
  RegCloseKey(key);
  EXPECT_EQ(remembered, m_frames.Path());
}

TEST_F(SubSamplerDlgTest, AMacroWhoseLevel0FileIsGoneAsksForAnother) {
  const std::string path = WriteFrame();
  GVAR_MACRO_RECORD macro{};
  // No file is ever written under this name, so loading the macro has to ask.
  macro.referenceLevel0File = m_frames.File("GV_13_gone.gl0");
  // Loads the macro, presses the given answer in the message box that comes up and returns the
  // question. LoadMacroSettings does not return until the box is answered, so the answer is given
  // from within its modal loop.
  auto ask = [&](QMessageBox::StandardButton answer) {
    std::string asked;
    AnswerModal<QMessageBox>(
        [&](QMessageBox* box) {
          asked = box->text().toStdString();
          QTest::mouseClick(box->button(answer), Qt::LeftButton);
        },
        [&] { m_dlg->LoadMacroSettings(macro); });
    return asked;
  };
  // Declined: the preview stays empty.
  EXPECT_EQ(ask(QMessageBox::No),
            "The level 0 file associated with this macro no longer exists.\n\nDo you want to choose an alternative?");
  EXPECT_FALSE(m_dlg->IsFilePresent());
  m_dlg->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(m_dlg.get()));
  EXPECT_FALSE(m_dlg->Preview()->HasImage());
  EXPECT_FALSE(m_dlg->HasNavigation());
  EXPECT_FALSE(Button("OK")->isEnabled());

  // Accepted: the file chosen in the level 0 file dialog replaces the macro's.
  bool chose = false;
  // After Yes a second modal dialog opens inside the same LoadMacroSettings call, and AnswerModal
  // was asked for a message box only. The timer keeps running in that nested loop and looks for
  // the file dialog every 10 ms.
  QTimer pick;
  QObject::connect(&pick, &QTimer::timeout, [&] {
    if (auto* dlg = qobject_cast<CBrenlowFileDialog*>(QApplication::activeModalWidget()); dlg && !chose) {
      // Set before the typing, because the timer can fire again while the dialog is still open and
      // would type the name twice.
      chose = true;
      TypeFileName(dlg, kFrame);
    }
  });
  pick.start(10);
  ask(QMessageBox::Yes);
  pick.stop();
  ASSERT_TRUE(chose);
  EXPECT_TRUE(m_dlg->IsFilePresent());
  EXPECT_EQ(m_dlg->GetLevel0Path(), path);
  EXPECT_TRUE(m_dlg->Preview()->HasImage());
  QTest::mouseClick(Button("Select maximum"), Qt::LeftButton);
  GVAR_MACRO_RECORD back{};
  ASSERT_TRUE(m_dlg->GetMacroSettings(&back));
  // The macro now names the chosen file, so saving it replaces the reference to the lost one.
  EXPECT_EQ(back.referenceLevel0File, path);
}

TEST_F(SubSamplerDlgTest, AFrameWithoutItsDocumentShowsNoPreviewAndNoArea) {
  // Only the level 0 file is written, without the document that WriteFrame would save beside it.
  CGvarSynth synth(WholeFrame());
  const std::string path = m_frames.File(kFrame);
  ASSERT_TRUE(synth.WriteFile(path));
  m_dlg->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(m_dlg.get()));
  // The load fails although the file counts as present: without the document there is neither an
  // image nor a navigation to place an area with.
  EXPECT_FALSE(m_dlg->LoadLevel0File(path));
  EXPECT_TRUE(m_dlg->IsFilePresent());
  EXPECT_FALSE(m_dlg->Preview()->HasImage());
  EXPECT_FALSE(m_dlg->HasNavigation());
  QTest::mouseClick(Button("Select maximum"), Qt::LeftButton);
  // With no navigation even the maximum gives no area, so the position stays blank and OK
  // disabled.
  EXPECT_EQ(Child<QLabel>("X:")->text(), "");
  EXPECT_FALSE(Button("OK")->isEnabled());
}

TEST_F(SubSamplerDlgTest, OverlaysEditsTheMacrosOwnSetWithTheDefaultsOffered) {
  COverlays defaults;
  defaults.m_gridFrequency = 5.0;
  // This folder is the one expected as the overlay folder, both in the defaults offered and in the
  // macro's own set at the end.
  m_dlg->SetMacroPath4(m_frames.Path());
  m_dlg->SetOverlays(defaults, true);
  GVAR_MACRO_RECORD macro{};
  macro.outputType = 0;
  macro.overlays.m_enabled = true;
  m_dlg->LoadMacroSettings(macro);
  LoadFrame();
  // Starts true so that the check fails if no button with that text is found.
  bool defaultsButtonShown = true;
  std::string folder;
  double offeredGrid = 0.0;
  ASSERT_TRUE(AnswerModal<COverlaysDlg>(
      [&](COverlaysDlg* dlg) {
        for (auto* b : dlg->findChildren<QPushButton*>())
          if (b->text() == "Save as defaults...") defaultsButtonShown = b->isVisibleTo(dlg);
        folder = dlg->GetDefaults().m_overlayFolder;
        offeredGrid = dlg->GetDefaults().m_gridFrequency;
        // The click goes near the left edge, onto the box itself. The default position is the
        // widget's centre, which can lie beyond the text of a wide check box, where a click does
        // nothing.
        for (auto* box : dlg->findChildren<QCheckBox*>())
          if (box->text() == "Create overlays") QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
        dlg->accept();
      },
      [&] { QTest::mouseClick(Button("Overlays..."), Qt::LeftButton); }));
  EXPECT_FALSE(defaultsButtonShown);
  EXPECT_EQ(folder, m_frames.Path());
  EXPECT_EQ(offeredGrid, 5.0);
  QTest::mouseClick(Button("Select maximum"), Qt::LeftButton);
  GVAR_MACRO_RECORD back{};
  ASSERT_TRUE(m_dlg->GetMacroSettings(&back));
  // The macro came with overlays enabled, so false shows that the click in the overlays dialog
  // reached the macro.
  EXPECT_FALSE(back.overlays.m_enabled);
  EXPECT_EQ(back.overlays.m_overlayFolder, m_frames.Path());
}

TEST_F(SubSamplerDlgTest, TheLevelAndRepairSwitchAreRememberedForTheNextDialog) {
  m_dlg->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(m_dlg.get()));
  QSlider* slider = Child<QSlider>("Sub-sample level");
  slider->setFocus();
  // Five steps from level 1 lead to 6. The repair switch starts on, so one click turns it off, and
  // both values differ from a new store's.
  for (int i = 0; i < 5; ++i) QTest::keyClick(slider, Qt::Key_Right);
  for (auto* box : m_dlg->findChildren<QCheckBox*>())
    if (box->text() == "Repair bad lines") QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
  EXPECT_FALSE(m_dlg->GetRepair());
  m_dlg.reset();
  // The second dialog is neither shown nor given a registry key, so the remembered values must be
  // in place as soon as it is constructed, in the slider as well as in GetLevel.
  CSubSamplerDlg again;
  EXPECT_EQ(again.GetLevel(), 6);
  EXPECT_FALSE(again.GetRepair());
  EXPECT_EQ(again.findChild<QSlider*>("Sub-sample level")->value(), 6);
}

}  // namespace
