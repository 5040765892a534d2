/*
 * Checks the 20-colour palette, its storage and the button that lets the user pick from it. Each
 * palette entry has a colour and a rank, where 1 is the most recently used and 20 the oldest.
 * Choosing an entry reorders the ranks, and a new colour takes the place of the oldest. The
 * palette tests go through a scratch registry or an archive. The picker tests click the real
 * button and use the palette shared by the whole process, which is why it is reset around each of
 * them.
 */
#include "ui/ColourPicker.h"

#include <gtest/gtest.h>

#include <QColorDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/archive/Archive.h"
#include "station/RegistryHelpers.h"
#include "tests/ui/DialogTestSupport.h"
#include "ui/ColourPalette.h"
#include "ui/ColourPickerDlg.h"

namespace {

// Indexed by palette entry. The ranks are a permutation of 1 to 20: entry 0 is the most recent and
// entry 10, with rank 20, the first to be replaced.
constexpr std::array<int, 20> kDefaultRanks = {1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2};

// Returns an empty vector if the key cannot be opened, so callers check the size before they index
// into it.
std::vector<std::uint8_t> StoredValue(const char* name) {
  HKEY key = nullptr;
  std::vector<std::uint8_t> data;
  if (RegOpenKeyEx(HKEY_CURRENT_USER, CColourPalette::kKey, &key) != 0) return data;
  DWORD type = 0;
  RegQueryValueEx(key, name, &type, &data);
  RegCloseKey(key);
  EXPECT_EQ(type, DWORD(REG_BINARY)) << name;
  return data;
}

void Store(const char* name, const std::vector<std::uint8_t>& bytes) {
  HKEY key = nullptr;
  ASSERT_EQ(RegistryOpenKey(HKEY_CURRENT_USER, CColourPalette::kKey, &key, nullptr, true), 0);
  RegistryWriteBinary(key, name, bytes.data(), DWORD(bytes.size()));
  RegCloseKey(key);
}

class ColourPaletteTest : public ::testing::Test {
 protected:
  ScratchRegistry m_registry;
};

TEST_F(ColourPaletteTest, WithoutStoredValuesTheDefaultsAreUsedAndSavingWritesBoth) {
  CColourPalette palette;
  // Moves the ranks away from the defaults, so that finding the defaults afterwards proves that
  // Load has put them back.
  palette.Choose(3);
  EXPECT_FALSE(palette.Load());
  EXPECT_EQ(palette.GetColour(10), COLORREF(0xF0FBFF));
  EXPECT_EQ(palette.GetColour(13), COLORREF(0x0000FF));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(palette.GetRank(i), kDefaultRanks[i]) << i;
  ASSERT_TRUE(palette.Save());
  const std::vector<std::uint8_t> colours = StoredValue("ColorTable");
  const std::vector<std::uint8_t> ranks = StoredValue("MRU");
  // Twenty colours of four bytes each, and one byte for each rank. Entry 9 therefore starts at
  // byte 36.
  ASSERT_EQ(colours.size(), 80u);
  ASSERT_EQ(ranks.size(), 20u);
  // Index 9 is 0xF0CAA6, stored little-endian.
  EXPECT_EQ(colours[36], 0xA6);
  EXPECT_EQ(colours[37], 0xCA);
  EXPECT_EQ(colours[38], 0xF0);
  EXPECT_EQ(ranks[10], 20);
  CColourPalette again;
  again.Choose(7);
  EXPECT_TRUE(again.Load());
  for (int i = 0; i < 20; ++i) EXPECT_EQ(again.GetRank(i), kDefaultRanks[i]) << i;
}

TEST_F(ColourPaletteTest, StoredRanksThatAreNotAPermutationAreReplacedByTheDefaults) {
  std::vector<std::uint8_t> colours(80, 0);
  colours[0] = 0x11;  // index 0 becomes 0x000011
  Store("ColorTable", colours);
  struct Case {
    const char* what;
    std::vector<std::uint8_t> ranks;
    bool kept;
  };
  std::vector<std::uint8_t> good;
  for (int i = 20; i >= 1; --i) good.push_back(std::uint8_t(i));
  std::vector<std::uint8_t> repeated = good;
  // The value 16 now stands twice and 17 is missing, though each value by itself is within range.
  repeated[3] = repeated[4];
  std::vector<std::uint8_t> zero = good;
  zero[0] = 0;
  std::vector<std::uint8_t> big = good;
  big[0] = 21;
  std::vector<std::uint8_t> shortValue(good.begin(), good.begin() + 5);
  for (const Case& c : {Case{"reversed", good, true}, Case{"repeated", repeated, false}, Case{"zero", zero, false},
                        Case{"beyond 20", big, false}, Case{"short", shortValue, false}}) {
    SCOPED_TRACE(c.what);
    Store("MRU", c.ranks);
    CColourPalette palette;
    // True means that both values were found, not that the ranks were usable: it is returned in
    // the cases that fall back to the defaults as well.
    EXPECT_TRUE(palette.Load());
    EXPECT_EQ(palette.GetColour(0), COLORREF(0x000011));
    EXPECT_TRUE(palette.HasValidRanks());
    for (int i = 0; i < 20; ++i) EXPECT_EQ(palette.GetRank(i), c.kept ? 20 - i : kDefaultRanks[i]) << i;
  }
}

TEST_F(ColourPaletteTest, AShortColourTableFillsOnlyItsOwnLengthAndAMissingRankValueResets) {
  Store("ColorTable", {0x01, 0x02, 0x03, 0x00, 0x04});
  CColourPalette palette;
  EXPECT_FALSE(palette.Load());  // no "MRU" yet
  // The stored table would give 0x030201 here. Without the ranks it is not applied, and the
  // default black stays.
  EXPECT_EQ(palette.GetColour(0), COLORREF(0));
  std::vector<std::uint8_t> ranks(kDefaultRanks.begin(), kDefaultRanks.end());
  Store("MRU", ranks);
  EXPECT_TRUE(palette.Load());
  EXPECT_EQ(palette.GetColour(0), COLORREF(0x030201));
  // Index 1 keeps its default 0x000080 but for the one stored byte.
  EXPECT_EQ(palette.GetColour(1), COLORREF(0x000004));
  EXPECT_EQ(palette.GetColour(2), COLORREF(0x008000));
}

TEST(ColourPalette, ChoosingGivesRankOneAndMovesTheMoreRecentOnesDown) {
  CColourPalette palette;
  palette.Choose(5);  // rank 11
  for (int i = 0; i < 20; ++i) {
    const int before = kDefaultRanks[i];
    // Entry 4 goes from rank 9 to 10, while entry 6 with rank 13 stays. Only ranks below the old
    // rank 11 move, which keeps the ranks a permutation.
    const int expected = i == 5 ? 1 : before < 11 ? before + 1 : before;
    EXPECT_EQ(palette.GetRank(i), expected) << i;
  }
  EXPECT_TRUE(palette.HasValidRanks());
  // A new colour replaces the least recently used one (index 10 by default).
  CColourPalette fresh;
  EXPECT_EQ(fresh.ChooseColour(0x123456), 10);
  EXPECT_EQ(fresh.GetColour(10), COLORREF(0x123456));
  EXPECT_EQ(fresh.GetRank(10), 1);
  // A colour already there is only chosen.
  EXPECT_EQ(fresh.ChooseColour(0x00FF00), 14);
  EXPECT_EQ(fresh.GetColour(10), COLORREF(0x123456));
  EXPECT_TRUE(fresh.HasValidRanks());
}

TEST(ColourPalette, ArchiveHoldsTheColoursThenTheRanks) {
  CColourPalette palette;
  palette.ChooseColour(0xABCDEF);
  CArchive out;
  palette.Serialize(out);
  const std::vector<std::uint8_t> bytes = out.Buffer();
  ASSERT_EQ(bytes.size(), 100u);
  // The colour has gone to entry 10, the oldest, whose four bytes start at 40 with the lowest one.
  EXPECT_EQ(bytes[40], 0xEF);
  EXPECT_EQ(bytes[80 + 10], 1);
  CColourPalette read;
  // An archive built from bytes is for reading, so the same Serialize call now loads.
  CArchive in(bytes);
  read.Serialize(in);
  EXPECT_EQ(read.GetColour(10), COLORREF(0xABCDEF));
  EXPECT_EQ(read.GetRank(10), 1);
}

TEST(ColourPickerDlg, OpensBelowTheButtonOrAboveAndShiftedLeftNearTheScreenEdges) {
  const QRect screen(0, 0, 1000, 800);
  const QSize popup(120, 110);
  // The button ends at 100 + 23 = 123, and the popup opens there with its left edge in line.
  EXPECT_EQ(CColourPickerDlg::PlacePopup(QRect(100, 100, 60, 23), popup, screen), QPoint(100, 123));
  // Near the bottom right: above the button, its right edge inside the screen.
  const QPoint corner = CColourPickerDlg::PlacePopup(QRect(950, 760, 48, 23), popup, screen);
  EXPECT_EQ(corner.y(), 760 - 110);
  EXPECT_LT(corner.x() + popup.width(), 1000);
  // Together with the check before, this leaves only x = 879: 879 + 120 = 999 is still below 1000.
  EXPECT_GE(corner.x(), 1000 - popup.width() - 1);
}

class ColourPickerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The palette outlives a single test, so ranks changed by an earlier one would otherwise show
    // up here.
    CColourPalette::Shared().Reset();
    m_parent = std::make_unique<QWidget>();
    m_parent->resize(200, 100);
    m_picker = new CColourPicker(m_parent.get());
    m_picker->setGeometry(10, 10, 60, 23);
    m_picker->SetColour(0x00FFFF);
    m_parent->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_parent.get()));
  }
  void TearDown() override { CColourPalette::Shared().Reset(); }
  std::unique_ptr<QWidget> m_parent;
  CColourPicker* m_picker = nullptr;
};

TEST_F(ColourPickerTest, ClickingAPaletteColourSetsItAndReportsTheChange) {
  QSignalSpy changed(m_picker, &CColourPicker::ColourChanged);
  // Has to be set up before the click, which opens a modal popup and does not return until that is
  // closed.
  ModalAnswer answer([](QWidget* w) {
    auto* popup = qobject_cast<CColourPickerDlg*>(w);
    ASSERT_NE(popup, nullptr);
    QTest::mouseClick(popup->GetColourButton(5), Qt::LeftButton);
  });
  ClickWidget(m_picker);
  EXPECT_TRUE(answer.Seen());
  EXPECT_EQ(m_picker->GetColour(), COLORREF(0x800080));
  EXPECT_EQ(m_picker->GetPreviousColour(), COLORREF(0x00FFFF));
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(CColourPalette::Shared().GetRank(5), 1);
}

TEST_F(ColourPickerTest, PressingOutsideThePopupLeavesTheColourUnchanged) {
  QSignalSpy changed(m_picker, &CColourPicker::ColourChanged);
  ModalAnswer answer([](QWidget* w) {
    // The point is in the popup's own coordinates: left of its edge and 30 pixels below its
    // bottom.
    QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, QPoint(-20, w->height() + 30));
  });
  ClickWidget(m_picker);
  EXPECT_TRUE(answer.Seen());
  EXPECT_EQ(m_picker->GetColour(), COLORREF(0x00FFFF));
  EXPECT_EQ(changed.count(), 0);
  // Entry 0 has rank 1 by default, so neither setting the start colour nor closing the popup has
  // chosen an entry.
  EXPECT_EQ(CColourPalette::Shared().GetRank(0), 1);
}

TEST_F(ColourPickerTest, OtherStartsFromThePickersColourCancelKeepsThePopupOkReplacesTheOldestColour) {
  QColor startSeen;
  bool popupOpenAfterCancel = false;
  // Kept outside the callbacks so that the answer is still alive when the colour dialog opens,
  // after the callback that made it has moved on.
  std::unique_ptr<ModalAnswer> second;
  ModalAnswer answer([&](QWidget* w) {
    auto* popup = qobject_cast<CColourPickerDlg*>(w);
    ASSERT_NE(popup, nullptr);
    // The first "Other..." is cancelled, the second chooses a new colour.
    second = std::make_unique<ModalAnswer>([&, popup](QWidget* dialog) {
      auto* colours = qobject_cast<QColorDialog*>(dialog);
      ASSERT_NE(colours, nullptr);
      startSeen = colours->currentColor();
      colours->reject();
      // Waits for the event loop, so that the cancelled dialog has closed before the popup is
      // looked at. It also keeps the answer now running from being destroyed by the new one within
      // its own callback. With the popup as context, the call is dropped if the popup is gone.
      QTimer::singleShot(0, popup, [&, popup] {
        popupOpenAfterCancel = popup->isVisible();
        second = std::make_unique<ModalAnswer>([](QWidget* d) {
          auto* c = qobject_cast<QColorDialog*>(d);
          ASSERT_NE(c, nullptr);
          c->setCurrentColor(QColor(0x12, 0x34, 0x56));
          c->accept();
        });
        QTest::mouseClick(popup->GetOtherButton(), Qt::LeftButton);
      });
    });
    QTest::mouseClick(popup->GetOtherButton(), Qt::LeftButton);
  });
  ClickWidget(m_picker);
  EXPECT_EQ(startSeen, QColor(255, 255, 0));  // 0x00FFFF is red 255, green 255
  EXPECT_TRUE(popupOpenAfterCancel);
  EXPECT_EQ(m_picker->GetColour(), RGB(0x12, 0x34, 0x56));
  // Entry 10 has rank 20 after the reset, so it is the one that gives way to the new colour.
  EXPECT_EQ(CColourPalette::Shared().GetColour(10), RGB(0x12, 0x34, 0x56));
  EXPECT_EQ(CColourPalette::Shared().GetRank(10), 1);
}

}  // namespace
