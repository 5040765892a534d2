// The sub-sampler dialog on a synthesised frame, driven by real mouse and key
// events: its own scanner fills the preview, a dragged selection becomes the
// area that a re-scan accepts, and the channel boxes keep colour and grey apart.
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

#include "tests/ingest/ScanTestSupport.h"
#include "tests/ui/UiTestSupport.h"

namespace {

class SubSamplerDlgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", m_registry.Path().c_str(), 1);
    RegistryReopenStore();
    m_dlg = std::make_unique<CSubSamplerDlg>();
    m_dlg->SetRegistryKey("Software\\Brenlow\\GVAR\\Sticky");
    m_dlg->SetMacroPath3(m_frames.Path());
  }
  void TearDown() override {
    m_dlg.reset();
    RegistryReopenStore();
    unsetenv("XDG_CONFIG_HOME");
  }

  // Shows the dialog and scans a synthesised frame into its preview.
  void LoadFrame(int satellite = 13) {
    m_dlg->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_dlg.get()));
    CGvarSynth synth(WholeFrame(satellite));
    const std::string path = m_frames.File("GV_13_00001001280000100600_75.gl0");
    ASSERT_TRUE(synth.WriteFile(path));
    ASSERT_TRUE(m_dlg->LoadLevel0File(path));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_dlg->IsScanning() && m_dlg->HasNavigation(); }, 120000));
  }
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
    return m_dlg->findChild<T*>(name);
  }
  QPushButton* Button(const char* text) {
    for (auto* b : m_dlg->findChildren<QPushButton*>())
      if (b->text() == text) return b;
    return nullptr;
  }
  std::array<int, 4> Boxes() {
    return {Child<QComboBox>("Red")->currentIndex(), Child<QComboBox>("Green")->currentIndex(),
            Child<QComboBox>("Blue")->currentIndex(), Child<QComboBox>("Grey")->currentIndex()};
  }
  // Moves a combo box's choice with the arrow keys, as the operator does.
  void Step(const char* box, int steps) {
    QComboBox* combo = Child<QComboBox>(box);
    combo->setFocus();
    for (int i = 0; i < std::abs(steps); ++i) QTest::keyClick(combo, steps > 0 ? Qt::Key_Down : Qt::Key_Up);
  }

  TempFolder m_registry, m_frames;
  std::unique_ptr<CSubSamplerDlg> m_dlg;
};

TEST(SubSamplerLevel, TheLevelFromAnAreaAndAWidthIsRoundedTowardsTheWidth) {
  struct Case {
    int first, last, width, level;
  };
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
  const Case cases[] = {{8, "Water vapour (8km)", "Infra-red 2 (4km)", 8, 4},
                        {11, "Water vapour (8km)", "Infra-red 2 (4km)", 8, 4},
                        {12, "Water vapour (4km)", "Infra-red 2 (8km)", 4, 8},
                        {13, "Water vapour (4km)", "Infra-red 2 (8km)", 4, 8},
                        {15, "Water vapour (4km)", "Infra-red 2 (4km)", 4, 4}};
  for (const Case& c : cases) {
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
  EXPECT_EQ(CSubSamplerDlg::FormatLatitude(12.54), "12.5\xC2\xB0N");
  EXPECT_EQ(CSubSamplerDlg::FormatLatitude(-0.06), "0.1\xC2\xB0S");
  EXPECT_EQ(CSubSamplerDlg::FormatLongitude(-75.0), "75.0\xC2\xB0W");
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
  slider->setFocus();
  QTest::keyClick(slider, Qt::Key_Right);
  EXPECT_EQ(m_dlg->GetLevel(), 2);
  DragOnPreview(POINT{100, 40}, POINT{400, 160});
  EXPECT_TRUE(ok->isEnabled());

  // The preview is zoomed to fit, so the dragged corners land near the points.
  const RECT s = m_dlg->Preview()->GetSelection();
  EXPECT_NEAR(s.left, 100, 3);
  EXPECT_NEAR(s.bottom, 160, 3);
  const CGVARNavigation& nav = m_dlg->Navigation();
  int expectFirst[2], expectLast[2];
  ASSERT_TRUE(nav.DisplayToImage(s.left, s.top, expectFirst));
  ASSERT_TRUE(nav.DisplayToImage(s.right, s.bottom, expectLast));

  GVAR_MACRO_SCAN macro;
  ASSERT_TRUE(m_dlg->GetMacroScan(&macro));
  EXPECT_EQ(macro.firstPixel, std::max(expectFirst[0], int(nav.firstColumn)));
  EXPECT_EQ(macro.firstLine, std::max(expectFirst[1], int(nav.firstLine)));
  EXPECT_EQ(macro.lastPixel, std::min(expectLast[0] - 1, int(nav.lastColumn)));
  EXPECT_EQ(macro.lastLine, std::min(expectLast[1] - 1, int(nav.lastLine)));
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
  Step("Grey", 2);
  QSlider* slider = Child<QSlider>("Sub-sample level");
  slider->setFocus();
  for (int i = 0; i < 2; ++i) QTest::keyClick(slider, Qt::Key_Right);
  DragOnPreview(POINT{60, 30}, POINT{500, 200});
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
  again.show();
  again.LoadMacroSettings(macro);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !again.IsScanning() && again.HasNavigation(); }, 120000));
  QCoreApplication::processEvents();
  EXPECT_EQ(again.GetLevel(), 3);
  GVAR_MACRO_RECORD back = macro;
  ASSERT_TRUE(again.GetMacroSettings(&back));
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
}

TEST_F(SubSamplerDlgTest, ACineSatMacroIsMadeFromTheVisibleChannelWithoutEnhancement) {
  GVAR_MACRO_RECORD macro{};
  macro.outputType = 1;
  macro.redChannel = 4;
  macro.greenChannel = 2;
  macro.blueChannel = 3;
  m_dlg->LoadMacroSettings(macro);
  EXPECT_EQ(m_dlg->GetChannels(), (std::array<int, 4>{1, 1, 1, 1}));
  EXPECT_EQ(Boxes(), (std::array<int, 4>{0, 0, 0, 1}));
  EXPECT_FALSE(m_dlg->IsEnhancementShown());
}

TEST_F(SubSamplerDlgTest, ASubSampleNeverSetOrClearedIsRefused) {
  GVAR_MACRO_SCAN macro;
  EXPECT_FALSE(m_dlg->GetMacroScan(&macro));  // no frame at all
  GVAR_MACRO_RECORD record{};
  EXPECT_FALSE(m_dlg->GetMacroSettings(&record));
  EXPECT_EQ(record.width, 0);
  LoadFrame();
  EXPECT_FALSE(m_dlg->GetMacroScan(&macro));  // a frame, no selection
  EXPECT_FALSE(Button("OK")->isEnabled());
  QTest::mouseClick(Button("Select maximum"), Qt::LeftButton);
  ASSERT_TRUE(m_dlg->GetMacroScan(&macro));
  const CGVARNavigation& nav = m_dlg->Navigation();
  EXPECT_EQ(macro.firstPixel, nav.firstColumn);
  EXPECT_EQ(macro.lastPixel, nav.lastColumn);
  EXPECT_EQ(macro.firstLine, nav.firstLine);
  EXPECT_TRUE(Button("OK")->isEnabled());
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
  Step("Red", -2);  // none in a colour box: all colour boxes none, grey visible
  EXPECT_EQ(Boxes(), (std::array<int, 4>{0, 0, 0, 1}));
  Step("Grey", -1);  // none as grey: visible in every colour box
  EXPECT_EQ(Boxes(), (std::array<int, 4>{1, 1, 1, 0}));
  Step("Grey", 3);  // a grey channel clears the colour boxes
  EXPECT_EQ(Boxes(), (std::array<int, 4>{0, 0, 0, 3}));
  EXPECT_EQ(m_dlg->GetChannels(), (std::array<int, 4>{3, 3, 3, 3}));
}

TEST_F(SubSamplerDlgTest, TheOversampleSignShowsAChannelCoarserThanTheLevel) {
  LoadFrame(13);
  Step("Grey", 4);  // "Infra-red 2 (8km)" on GOES 13
  EXPECT_EQ(Child<QComboBox>("Grey")->currentText(), "Infra-red 2 (8km)");
  QSlider* slider = Child<QSlider>("Sub-sample level");
  slider->setFocus();
  QTest::keyClick(slider, Qt::Key_Home);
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

TEST_F(SubSamplerDlgTest, ClosingWhileTheDialogsScannerRunsStopsAndJoinsIt) {
  m_dlg->show();
  GvarSynthOptions big = WholeFrame();
  big.scans = 200;
  CGvarSynth synth(big);
  const std::string path = m_frames.File("GV_13_00001001280000100600_75.gl0");
  ASSERT_TRUE(synth.WriteFile(path));
  ASSERT_TRUE(m_dlg->LoadLevel0File(path));
  m_dlg->reject();
  EXPECT_FALSE(m_dlg->IsScanning());
  // Loading again and destroying the dialog mid-scan leaves no thread drawing
  // into a destroyed preview.
  ASSERT_TRUE(m_dlg->LoadLevel0File(path));
  m_dlg.reset();
  QCoreApplication::processEvents();
}

TEST_F(SubSamplerDlgTest, TheLevelAndRepairSwitchAreRememberedForTheNextDialog) {
  m_dlg->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(m_dlg.get()));
  QSlider* slider = Child<QSlider>("Sub-sample level");
  slider->setFocus();
  for (int i = 0; i < 5; ++i) QTest::keyClick(slider, Qt::Key_Right);
  for (auto* box : m_dlg->findChildren<QCheckBox*>())
    if (box->text() == "Repair bad lines") QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
  EXPECT_FALSE(m_dlg->GetRepair());
  m_dlg.reset();
  CSubSamplerDlg again;
  EXPECT_EQ(again.GetLevel(), 6);
  EXPECT_FALSE(again.GetRepair());
  EXPECT_EQ(again.findChild<QSlider*>("Sub-sample level")->value(), 6);
}

}  // namespace
