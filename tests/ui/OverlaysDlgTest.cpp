/*
 * Drives the overlay settings dialog with real clicks and keys and checks what ends up in the
 * overlay set and the registry. The fixture provides a scratch registry, a folder of empty overlay
 * files and a set; Open shows a dialog on that set, and Press closes it with a standard button.
 * Edits stay in the dialog until OK, but resetting to defaults and saving as defaults change the
 * set at once, so Cancel does not undo them. Questions and pickers are modal, so a test sets up
 * the answer before the click that opens them.
 */
#include "ui/OverlaysDlg.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "satdata/overlays/Overlays.h"
#include "station/RegistryHelpers.h"
#include "tests/ui/DialogTestSupport.h"
#include "ui/ColourPalette.h"
#include "ui/ColourPickerDlg.h"
#include "ui/ListCtrlEditors.h"
#include "ui/OverlaysListCtrl.h"

namespace {

class OverlaysDlgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The palette is shared by the whole process, so colours left by an earlier test are cleared
    // first.
    CColourPalette::Shared().Reset();
    // The files can be empty because the tests need only their names. notes.txt has another
    // extension and must not turn up among the overlay names.
    for (const char* name : {"World 2km coastlines", "World 2km political boundaries", "Rivers", "Lakes"})
      std::ofstream(m_registry.Folder() / (std::string(name) + ".dwf")) << "";
    std::ofstream(m_registry.Folder() / "notes.txt") << "";
    m_set.m_overlays.clear();
    m_set.m_overlayFolder = m_registry.Folder().path();
  }
  void AddOverlays(std::initializer_list<const char*> names) {
    // The colours count up from 0x10 in the order of the names, so a test can still tell which
    // overlay is which after rows have moved.
    COLORREF colour = 0x10;
    for (const char* n : names) m_set.AddOverlay(true, n, colour++, 0, 0);
  }
  // Opens the dialog on the set and waits until it is shown.
  void Open() {
    // Assigning destroys a dialog left from an earlier Open, and its list with it, so m_list has
    // to be fetched again below.
    m_dlg = std::make_unique<COverlaysDlg>();
    m_dlg->SetOverlays(&m_set);
    m_dlg->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_dlg.get()));
    m_list = m_dlg->GetList();
  }
  template <class T>
  T* Find(const char* name) {
    // Looks the widget up by its Qt object name, so the strings in the tests must match the names
    // the dialog gives its widgets.
    T* w = m_dlg->findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  void Press(QDialogButtonBox::StandardButton which) {
    QTest::mouseClick(m_dlg->findChild<QDialogButtonBox*>()->button(which), Qt::LeftButton);
  }
  // Clicks a row's number cell, selecting the row.
  void SelectRow(int row) {
    // visualRect answers in viewport coordinates, which is why the click goes to the viewport and
    // not to the list itself.
    const QRect cell = m_list->visualRect(m_list->model()->index(row, COverlaysListCtrl::numberColumn));
    QTest::mouseClick(m_list->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
  }
  // The click lands in the row like any other, so besides toggling the overlay it selects the row.
  void ClickCheck(int row) {
    const QRect cell = m_list->visualRect(m_list->model()->index(row, COverlaysListCtrl::checkColumn));
    QTest::mouseClick(m_list->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
  }
  std::vector<std::string> Names(const COverlays& set) {
    std::vector<std::string> names;
    for (const auto& o : set.m_overlays) names.push_back(o->m_name);
    return names;
  }

  ScratchRegistry m_registry;
  COverlays m_set;
  // Declared after m_set and m_registry, so it is destroyed before them: the dialog works on the
  // set through the pointer given to SetOverlays.
  std::unique_ptr<COverlaysDlg> m_dlg;
  COverlaysListCtrl* m_list = nullptr;
};

TEST_F(OverlaysDlgTest, OpensWithTheSetsValuesAndWithoutCreateOverlaysEverythingElseIsDisabled) {
  AddOverlays({"Rivers", "Lakes"});
  m_set.m_minorGrids = true;
  m_set.m_gridFrequency = 10;
  m_set.m_minorGridFrequency = 0.25;
  Open();
  EXPECT_EQ(m_dlg->windowTitle(), "Overlay settings");
  EXPECT_EQ(Find<QComboBox>("majorSpacing")->currentText(), "10.0");
  EXPECT_EQ(Find<QComboBox>("minorSpacing")->currentText(), "0.25");
  EXPECT_EQ(Find<QComboBox>("minorStyle")->currentText(), "Dash");
  EXPECT_EQ(m_list->rowCount(), 2);
  EXPECT_EQ(m_list->GetOverlayNames(),
            (QStringList{"Lakes", "Rivers", "World 2km coastlines", "World 2km political boundaries"}));
  EXPECT_EQ(m_list->item(1, COverlaysListCtrl::numberColumn)->text(), "2");
  // The first row starts out selected, which is why moving up is disabled and moving down is
  // enabled.
  EXPECT_EQ(m_list->GetSelectedRow(), 0);
  EXPECT_FALSE(Find<QPushButton>("moveUp")->isEnabled());
  EXPECT_TRUE(Find<QPushButton>("moveDown")->isEnabled());
  EXPECT_FALSE(Find<QPushButton>("saveDefaults")->isVisible());

  ClickWidget(Find<QCheckBox>("createOverlays"), QPoint(4, 8));
  for (const char* name : {"major", "minor", "overlayList", "addOverlay", "deleteOverlay", "moveUp", "moveDown",
                           "majorSpacing", "minorSpacing", "majorColour", "minorWidth"})
    EXPECT_FALSE(Find<QWidget>(name)->isEnabled()) << name;
  ClickWidget(Find<QCheckBox>("createOverlays"), QPoint(4, 8));
  // The second click on createOverlays brought the controls back, so now only the major grid's own
  // box is off: its spacing is disabled while the minor one is usable again.
  ClickWidget(Find<QCheckBox>("major"), QPoint(4, 8));
  EXPECT_FALSE(Find<QWidget>("majorSpacing")->isEnabled());
  EXPECT_TRUE(Find<QWidget>("minorSpacing")->isEnabled());
}

TEST_F(OverlaysDlgTest, SpacingsShowAsListedAndOkWithoutEditsKeepsValuesTheListsLack) {
  struct Case {
    double major, minor;
    const char* majorText;
    const char* minorText;
  };
  // 10 and 1 are shown with one decimal. 3 and 0.3 are not in the lists, so their boxes stay
  // blank.
  for (const Case& c : {Case{10, 7.5, "10.0", "7.5"}, Case{1, 1, "1.0", "1.0"}, Case{3, 0.3, "", ""},
                        Case{20, 2.5, "20.0", "2.5"}}) {
    SCOPED_TRACE(c.major);
    m_set.m_gridFrequency = c.major;
    m_set.m_minorGridFrequency = c.minor;
    m_set.m_gridStyle = 7;  // not a style the box offers
    Open();
    EXPECT_EQ(Find<QComboBox>("majorSpacing")->currentText(), c.majorText);
    EXPECT_EQ(Find<QComboBox>("minorSpacing")->currentText(), c.minorText);
    // OK must write back only what the user changed. Reading the blank boxes would replace the 3,
    // the 0.3 and the style 7 with something else.
    Press(QDialogButtonBox::Ok);
    EXPECT_EQ(m_set.m_gridFrequency, c.major);
    EXPECT_EQ(m_set.m_minorGridFrequency, c.minor);
    EXPECT_EQ(m_set.m_gridStyle, 7);
  }
}

TEST_F(OverlaysDlgTest, EditsReachTheSetOnOkAndCancelLeavesItAlone) {
  // The same edits run twice and only the closing button differs. The set is filled anew in each
  // pass, so nothing carries over from the first.
  for (bool ok : {false, true}) {
    SCOPED_TRACE(ok);
    m_set.m_overlays.clear();
    AddOverlays({"Rivers"});
    m_set.m_gridFrequency = 10;
    Open();
    auto* spacing = Find<QComboBox>("majorSpacing");
    spacing->setFocus();
    QTest::keyClick(spacing, Qt::Key_Down);  // "15.0"
    // The row's own editors: a new name and a colour from the palette.
    const COverlaysListItem* row = m_list->GetRowItem(0);
    row->name->setFocus();
    QTest::keyClick(row->name, Qt::Key_Up);  // "Lakes" comes before "Rivers"
    // Set up before the click on the colour cell, because the picker is modal and has to be
    // answered while that click is still being handled. Button 14 is expected to give green,
    // 0x00FF00.
    ModalAnswer popup([](QWidget* w) {
      QTest::mouseClick(qobject_cast<CColourPickerDlg*>(w)->GetColourButton(14), Qt::LeftButton);
    });
    ClickWidget(row->colour);
    ClickCheck(0);
    Press(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel);
    ASSERT_EQ(m_set.m_overlays.size(), 1u);
    const COverlay& o = *m_set.m_overlays[0];
    EXPECT_EQ(m_set.m_gridFrequency, ok ? 15 : 10);
    EXPECT_EQ(o.m_name, ok ? "Lakes" : "Rivers");
    EXPECT_EQ(o.m_colour, ok ? COLORREF(0x00FF00) : COLORREF(0x10));
    // The overlay starts enabled and ClickCheck turns it off, so it is disabled after OK and still
    // enabled after Cancel.
    EXPECT_EQ(o.m_enabled, !ok);
  }
}

TEST_F(OverlaysDlgTest, AnOverlayWhoseFileIsMissingIsShownAsMissingAndSavedUnderItsName) {
  AddOverlays({"Rivers", "Old coast"});
  Open();
  const COverlaysListItem* row = m_list->GetRowItem(1);
  // The text on show differs from the name that is saved: OK has to store "Old coast" and not the
  // message.
  EXPECT_EQ(row->name->currentText(), COverlaysListCtrl::MissingText("Old coast"));
  // The same holds when the share cannot be reached at all.
  Press(QDialogButtonBox::Ok);
  EXPECT_EQ(Names(m_set), (std::vector<std::string>{"Rivers", "Old coast"}));
  // With this folder no file is found, so the list of names is empty and "Rivers" counts as
  // missing too. OK must still keep both names.
  m_set.m_overlayFolder = m_registry.Folder() / "unreachable";
  Open();
  EXPECT_TRUE(m_list->GetOverlayNames().isEmpty());
  Press(QDialogButtonBox::Ok);
  EXPECT_EQ(Names(m_set), (std::vector<std::string>{"Rivers", "Old coast"}));
}

TEST_F(OverlaysDlgTest, DeletingAsksAndKeepsTheOrderMovingSwapsNeighbours) {
  AddOverlays({"Rivers", "Lakes", "World 2km coastlines"});
  Open();
  SelectRow(1);
  {
    // The block ends the life of this answer before the next one is set up for the same question.
    auto no = AnswerMessageBox(QMessageBox::No);
    ClickWidget(Find<QPushButton>("deleteOverlay"));
    EXPECT_EQ(no->Text(), "Are you sure you want to delete the selected overlay?");
  }
  EXPECT_EQ(m_list->rowCount(), 3);
  {
    auto yes = AnswerMessageBox(QMessageBox::Yes);
    ClickWidget(Find<QPushButton>("deleteOverlay"));
  }
  ASSERT_EQ(m_list->rowCount(), 2);
  // Row 1 was deleted and the third overlay moved up into its place, so the rows are numbered
  // anew.
  EXPECT_EQ(m_list->item(1, COverlaysListCtrl::numberColumn)->text(), "2");
  SelectRow(1);
  {
    auto yes = AnswerMessageBox(QMessageBox::Yes);
    ClickWidget(Find<QPushButton>("deleteOverlay"));
  }
  // The deleted row was the last one, so the selection falls back to the row above.
  EXPECT_EQ(m_list->GetSelectedRow(), 0);
  ClickWidget(Find<QPushButton>("addOverlay"));
  EXPECT_EQ(m_list->GetSelectedRow(), 1);
  EXPECT_FALSE(Find<QPushButton>("moveDown")->isEnabled());
  ClickWidget(Find<QPushButton>("moveUp"));
  // The selection goes with the moved row, which is now the first, so it cannot move up again.
  EXPECT_EQ(m_list->GetSelectedRow(), 0);
  EXPECT_FALSE(Find<QPushButton>("moveUp")->isEnabled());
  Press(QDialogButtonBox::Ok);
  // The added overlay is a default one: no file, red.
  ASSERT_EQ(m_set.m_overlays.size(), 2u);
  EXPECT_EQ(Names(m_set), (std::vector<std::string>{"", "Rivers"}));
  EXPECT_EQ(m_set.m_overlays[0]->m_colour, COLORREF(0x0000FF));
  // 0x10 is the colour "Rivers" was given at the start: the swap moved the whole overlay and not
  // just its name.
  EXPECT_EQ(m_set.m_overlays[1]->m_colour, COLORREF(0x10));
}

TEST_F(OverlaysDlgTest, UntickingARowDisablesItsEditorsAndSavesItDisabled) {
  AddOverlays({"Rivers", "Lakes"});
  Open();
  ClickCheck(1);
  // Row 0 was selected on opening; the click on the check cell moved the selection as well.
  EXPECT_EQ(m_list->GetSelectedRow(), 1);
  const COverlaysListItem* row = m_list->GetRowItem(1);
  for (QWidget* w : std::initializer_list<QWidget*>{row->name, row->colour, row->style, row->width})
    EXPECT_FALSE(w->isEnabled());
  EXPECT_TRUE(m_list->GetRowItem(0)->name->isEnabled());
  Press(QDialogButtonBox::Ok);
  EXPECT_TRUE(m_set.m_overlays[0]->m_enabled);
  EXPECT_FALSE(m_set.m_overlays[1]->m_enabled);
}

TEST_F(OverlaysDlgTest, ResetToDefaultsLeavesTheTwoWorldOverlaysAndTheDefaultGridsEvenOnCancel) {
  // Five overlays against two defaults, so the reset has to remove rows as well as overwrite them.
  AddOverlays({"Rivers", "Lakes", "Rivers", "Lakes", "Rivers"});
  m_set.m_gridFrequency = 5;
  m_set.m_grids = false;
  Open();
  {
    auto yes = AnswerMessageBox(QMessageBox::Yes);
    ClickWidget(Find<QPushButton>("resetDefaults"));
    EXPECT_EQ(yes->Text(), "Are you sure you want to replace the current overlay settings with the defaults?");
  }
  EXPECT_EQ(m_list->rowCount(), 2);
  Press(QDialogButtonBox::Cancel);
  // The reset went straight into the set, so Cancel finds nothing to take back.
  EXPECT_EQ(Names(m_set), (std::vector<std::string>{COverlays::kCoastlines, COverlays::kPoliticalBoundaries}));
  EXPECT_EQ(m_set.m_overlays[0]->m_colour, COLORREF(0x00FF00));
  EXPECT_EQ(m_set.m_overlays[1]->m_colour, COLORREF(0x0000FF));
  EXPECT_TRUE(m_set.m_grids);
  EXPECT_EQ(m_set.m_gridFrequency, 10.0);
  // The folder is not one of the settings that the reset replaces.
  EXPECT_EQ(m_set.m_overlayFolder, m_registry.Folder().path());
}

TEST_F(OverlaysDlgTest, SaveAsDefaultsWritesTheSharedDefaultsKeyAndClosingWritesThePalette) {
  AddOverlays({"Lakes"});
  // Open is not used here because the button and the caption are set before the dialog is shown.
  m_dlg = std::make_unique<COverlaysDlg>();
  m_dlg->SetOverlays(&m_set);
  m_dlg->ShowDefaultsButton(true);
  m_dlg->SetCaption("Default overlays");
  m_dlg->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(m_dlg.get()));
  m_list = m_dlg->GetList();
  EXPECT_EQ(m_dlg->windowTitle(), "Default overlays");
  EXPECT_TRUE(Find<QPushButton>("saveDefaults")->isVisible());
  ClickCheck(0);
  {
    auto yes = AnswerMessageBox(QMessageBox::Yes);
    ClickWidget(Find<QPushButton>("saveDefaults"));
  }
  Press(QDialogButtonBox::Cancel);
  EXPECT_FALSE(m_set.m_overlays[0]->m_enabled);  // stored by "Save as defaults..."
  COverlays stored;
  // Read into a fresh set, so the values come from the registry and not from the set the dialog
  // worked on.
  ASSERT_TRUE(stored.ReadFromRegistry(HKEY_CURRENT_USER, COverlays::kSharedDefaultsKey, true));
  EXPECT_EQ(Names(stored), (std::vector<std::string>{"Lakes"}));
  EXPECT_FALSE(stored.m_overlays[0]->m_enabled);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, CColourPalette::kKey, &key), 0);
  // The dialog was closed with Cancel, so the palette is written on that way out too.
  EXPECT_TRUE(RegistryValueExists(key, "ColorTable"));
  EXPECT_TRUE(RegistryValueExists(key, "MRU"));
  RegCloseKey(key);
}

}  // namespace
