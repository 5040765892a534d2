/*
 * Drives the folder selection dialog and the new-folder dialog with key and mouse events and
 * checks what they leave in the tree, in the returned path and on disk. The dialog tests share a
 * fixture that builds a small folder tree; each sets the start path, shows the dialog and waits
 * for it to be exposed before sending events. The tree's current item links the steps: GetItemPath
 * turns it into a path, and OK hands that path to GetPath. Where a click opens a second dialog or
 * a message box, the answer is prepared before the click.
 */
#include "ui/PathDlg.h"

#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/ui/DialogTestSupport.h"
#include "ui/NewFolderDlg.h"

namespace fs = std::filesystem;

namespace {

class PathDlgTest : public ::testing::Test {
 protected:
  // The counts in the tests rest on this layout: "data" holds exactly two folders and "empty"
  // none. A folder added here changes what ChoosingAnotherFolder and the link test expect.
  void SetUp() override {
    fs::create_directories(m_tmp / "data/level0/2026");
    fs::create_directories(m_tmp / "data/products");
    fs::create_directories(m_tmp / "empty");
  }
  QString Q(const std::string& s) { return QString::fromStdString(s); }
  // gtest builds a new fixture for each test, so folders and links made by one test don't show up
  // in the next.
  TempFolder m_tmp;
};

TEST_F(PathDlgTest, OpensAlongThePathAndStopsAtTheFirstMissingComponent) {
  struct Case {
    std::string initial;
    std::string selected;
  };
  // In the last case "products" does exist, but directly below "data". The walk goes data, level0,
  // then fails at "missing", so "level0" stays selected and the rest of the path is not tried
  // elsewhere.
  for (const Case& c : {Case{m_tmp / "data/level0/2026", m_tmp / "data/level0/2026"},
                        Case{m_tmp / "data/missing/2026", m_tmp / "data"},
                        Case{m_tmp / "data/level0/missing/products", m_tmp / "data/level0"}}) {
    SCOPED_TRACE(c.initial);
    CPathDlg dlg;
    dlg.SetPath(Q(c.initial));
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    EXPECT_EQ(dlg.windowTitle(), "Path selection");
    EXPECT_EQ(dlg.GetItemPath(dlg.GetTree()->currentItem()), Q(c.selected));
    EXPECT_TRUE(dlg.GetOKButton()->isEnabled());
    // Return goes to the tree before OK is clicked; the accepted path must still be the one
    // selected on opening.
    QTest::keyClick(dlg.GetTree(), Qt::Key_Return);
    ClickWidget(dlg.GetOKButton());
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.GetPath(), Q(c.selected));
  }
}

TEST_F(PathDlgTest, ChoosingAnotherFolderWithTheKeyboardAndTheTreeListsOnlyFolders) {
  // A plain file beside the two folders: the child count of 2 below shows that it is left out.
  std::ofstream(m_tmp / "data/notes.txt") << "x";
  CPathDlg dlg;
  dlg.SetCaption("Level 0 folder");
  dlg.SetOKText("Choose");
  dlg.SetPath(Q(m_tmp / "data"));
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  EXPECT_EQ(dlg.windowTitle(), "Level 0 folder");
  EXPECT_EQ(dlg.GetOKButton()->text(), "Choose");
  QTreeWidgetItem* data = dlg.GetTree()->currentItem();
  ASSERT_EQ(data->childCount(), 2);
  EXPECT_EQ(data->child(0)->text(0), "level0");
  EXPECT_EQ(data->child(1)->text(0), "products");
  dlg.GetTree()->setFocus();
  // Opening has expanded "data", so the first Down enters it at "level0". That one is still
  // collapsed, so the second Down goes to its sibling "products" and not to "2026".
  QTest::keyClick(dlg.GetTree(), Qt::Key_Down);
  QTest::keyClick(dlg.GetTree(), Qt::Key_Down);
  EXPECT_EQ(dlg.GetItemPath(dlg.GetTree()->currentItem()), Q(m_tmp / "data/products"));
  ClickWidget(dlg.GetOKButton());
  EXPECT_EQ(dlg.GetPath(), Q(m_tmp / "data/products"));
}

TEST_F(PathDlgTest, AFolderWithoutSubfoldersLosesItsExpansionButtonWhenOpened) {
  CPathDlg dlg;
  dlg.SetPath(Q(m_tmp / "empty"));
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  QTreeWidgetItem* empty = dlg.GetTree()->currentItem();
  EXPECT_EQ(empty->childCount(), 0);
  EXPECT_EQ(empty->childIndicatorPolicy(), QTreeWidgetItem::DontShowIndicator);
  // The parent has a child to show, so it keeps its button; only the opened, childless folder
  // loses it.
  EXPECT_EQ(empty->parent()->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
}

// Folders that are links, and hidden ones, are listed as every other; a link
// back to the folder or above it is listed but not opened, so the tree never
// holds the same folders again below themselves.
TEST_F(PathDlgTest, LinkedAndHiddenFoldersAreListedAndALinkBackUpwardsIsNotOpened) {
  fs::create_directories(m_tmp / "elsewhere/sub");
  fs::create_directories(m_tmp / "data/.hidden");
  fs::create_directory_symlink(m_tmp / "elsewhere", m_tmp / "data/linked");
  // A relative target counts from the folder that holds the link: ".." in "data" is the temporary
  // folder itself, and "." is "data".
  fs::create_directory_symlink("..", m_tmp / "data/up");
  fs::create_directory_symlink(".", m_tmp / "data/self");
  fs::create_directory_symlink(m_tmp / "data", m_tmp / "elsewhere/sub/back");
  // This link and "file-link" below lead to nothing and to a file. Neither is a folder, so both
  // must be absent from the names.
  fs::create_symlink(m_tmp / "nowhere", m_tmp / "data/dangling");
  std::ofstream(m_tmp / "data/notes.txt") << "x";
  fs::create_symlink(m_tmp / "data/notes.txt", m_tmp / "data/file-link");

  CPathDlg dlg;
  // The initial path leads through a link.
  dlg.SetPath(Q(m_tmp / "data/linked/sub"));
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  QTreeWidgetItem* sub = dlg.GetTree()->currentItem();
  ASSERT_EQ(dlg.GetItemPath(sub).toStdString(), m_tmp / "data/linked/sub");
  // Two levels up from "sub": first "linked", then "data". The item's parents follow the path as
  // it was given, not the link's target.
  QTreeWidgetItem* data = sub->parent()->parent();
  QStringList names;
  for (int i = 0; i < data->childCount(); ++i) names << data->child(i)->text(0);
  // Sorted here so that the check doesn't depend on the order in which the tree lists the folders;
  // the dot puts ".hidden" first.
  names.sort();
  EXPECT_EQ(names.join(' ').toStdString(), ".hidden level0 linked products self up");

  // "back" leads to "data", above it; "self" and "up" to "data" and its parent.
  ASSERT_EQ(sub->childCount(), 1);
  QTreeWidgetItem* back = sub->child(0);
  for (int i = 0; i < data->childCount(); ++i) {
    QTreeWidgetItem* item = data->child(i);
    const bool loop = item->text(0) == "self" || item->text(0) == "up";
    SCOPED_TRACE(item->text(0).toStdString());
    // ".hidden" and "products" are empty too but have not been opened, so they must still show a
    // button. Only the two links back lose theirs without being opened.
    EXPECT_EQ(item->childIndicatorPolicy() == QTreeWidgetItem::DontShowIndicator, loop);
  }
  for (QTreeWidgetItem* loop : {back}) {
    EXPECT_EQ(loop->childIndicatorPolicy(), QTreeWidgetItem::DontShowIndicator);
    dlg.GetTree()->setCurrentItem(loop);
    dlg.GetTree()->setFocus();
    // Right expands an item in a tree, so this is the key that would fill "back" with the folders
    // of "data" again.
    QTest::keyClick(dlg.GetTree(), Qt::Key_Right);
    EXPECT_EQ(loop->childCount(), 0);
  }
  // A link elsewhere opens as a folder does, and a link may be chosen.
  dlg.GetTree()->setCurrentItem(sub);
  ClickWidget(dlg.GetOKButton());
  EXPECT_EQ(dlg.GetPath().toStdString(), m_tmp / "data/linked/sub");
}

// Fills the new-folder dialog's name and presses its OK with real events.
void EnterFolderName(QWidget* w, const QString& name) {
  auto* dlg = qobject_cast<CNewFolderDlg*>(w);
  // A fatal assertion in a helper returns from the helper only; the calling test goes on and has
  // to notice through its own checks.
  ASSERT_NE(dlg, nullptr);
  auto* edit = dlg->findChild<QLineEdit*>("name");
  QTest::keyClicks(edit, name);
  QTest::mouseClick(dlg->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
}

TEST_F(PathDlgTest, MakeNewFolderCreatesItBelowTheSelectedOneAndSelectsIt) {
  for (bool listedBefore : {true, false}) {
    SCOPED_TRACE(listedBefore);
    // "data/level0" is reached by the keyboard and never opened: its
    // children are listed only when the new folder is added.
    const std::string parent = listedBefore ? "data/products" : "data/level0";
    CPathDlg dlg;
    dlg.SetNewFolderCaption("Create folder");
    dlg.SetPath(Q(m_tmp / (listedBefore ? parent : std::string("data"))));
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    // Down moves from the expanded "data" to "level0" without opening it. Its child count is 0
    // although "2026" exists on disk, which proves that it has not been listed yet.
    if (!listedBefore) {
      dlg.GetTree()->setFocus();
      QTest::keyClick(dlg.GetTree(), Qt::Key_Down);
      ASSERT_EQ(dlg.GetItemPath(dlg.GetTree()->currentItem()), Q(m_tmp / parent));
      ASSERT_EQ(dlg.GetTree()->currentItem()->childCount(), 0);
    }
    const QString name = listedBefore ? "Quicklooks" : "Archive";
    bool captionSeen = false;
    // Prepared before the click, because the checks right after ClickWidget expect the new-folder
    // dialog to have been filled in and closed by then.
    ModalAnswer answer([&](QWidget* w) {
      captionSeen = w->windowTitle() == "Create folder";
      EnterFolderName(w, name);
    });
    ClickWidget(dlg.GetNewFolderButton());
    EXPECT_TRUE(answer.Seen());
    EXPECT_TRUE(captionSeen);
    EXPECT_TRUE(fs::is_directory(m_tmp / (parent + "/" + name.toStdString())));
    EXPECT_EQ(dlg.GetItemPath(dlg.GetTree()->currentItem()), Q(m_tmp / (parent + "/" + name.toStdString())));
    // An unopened parent is read from disk after the folder has been made, so "Archive" could come
    // in once from that listing and once as the new item. Exactly one may remain.
    int copies = 0;
    QTreeWidgetItem* p = dlg.GetTree()->currentItem()->parent();
    for (int i = 0; i < p->childCount(); ++i) copies += p->child(i)->text(0) == name;
    EXPECT_EQ(copies, 1);
    ClickWidget(dlg.GetOKButton());
    EXPECT_EQ(dlg.GetPath(), Q(m_tmp / (parent + "/" + name.toStdString())));
  }
}

TEST_F(PathDlgTest, AFolderThatCannotBeCreatedIsReportedAndNothingIsAdded) {
  fs::create_directories(m_tmp / "data/products/Taken");
  CPathDlg dlg;
  dlg.SetPath(Q(m_tmp / "data/products"));
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  // Declared outside the callback so that the message text can still be read after the click. It
  // is filled before the name is entered, since pressing OK there brings up the message box.
  std::unique_ptr<ModalAnswer> box;
  ModalAnswer answer([&](QWidget* w) {
    box = AnswerMessageBox(QMessageBox::Ok);
    EnterFolderName(w, "Taken");
  });
  ClickWidget(dlg.GetNewFolderButton());
  ASSERT_TRUE(box);
  EXPECT_EQ(box->Text(), "A folder with the specified name could not be created.");
  EXPECT_EQ(dlg.GetItemPath(dlg.GetTree()->currentItem()), Q(m_tmp / "data/products"));
  // The one child is the "Taken" made at the start; 2 would mean that the failed attempt had been
  // added to the tree as well.
  EXPECT_EQ(dlg.GetTree()->currentItem()->childCount(), 1);
}

TEST(NewFolderDlg, RefusesNamesWithReservedCharactersAndAcceptsOthers) {
  struct Case {
    const char* name;
    bool valid;
  };
  // "<" and "|" are accepted, while slash, backslash, colon, question mark, asterisk and double
  // quote are each refused, even as the whole name.
  for (const Case& c : {Case{"GOES-16 2026", true}, Case{"a<b|c", true}, Case{"a/b", false}, Case{"a\\b", false},
                        Case{"a:b", false}, Case{"what?", false}, Case{"*", false}, Case{"\"q\"", false}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CNewFolderDlg::IsValidName(c.name), c.valid);
  }
  CNewFolderDlg dlg;
  dlg.SetInvalidNameMessage("Bad name.");
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  QTest::keyClicks(dlg.findChild<QLineEdit*>("name"), "a/b");
  auto box = AnswerMessageBox(QMessageBox::Ok);
  QTest::mouseClick(dlg.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
  EXPECT_EQ(box->Text(), "Bad name.");
  EXPECT_TRUE(dlg.isVisible());
  // 0 is also the value of a rejected dialog, so the visibility check above is what shows that the
  // dialog stayed open for another try.
  EXPECT_EQ(dlg.result(), 0);
}

}  // namespace
