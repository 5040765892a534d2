// The macro settings dialog with real clicks and keys: a new macro starts from
// a fully defined record, OK refuses what cannot make a product, a rename
// onto another macro asks first, and CineSat takes the animation away.
#include "app/MacroDefine.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <cstring>
#include <memory>

#include "ingest/Gvarmacros.h"
#include "tests/app/DialogTestSupport.h"
#include "tests/platform/TempFolder.h"
#include "ui/PathDlg.h"
#include <QLabel>
#include <QRadioButton>
#include <QTreeWidget>
#include <filesystem>

namespace {

// Drives the macro dialog through mouse and key events and checks the record it returns and the
// names its processor holds. Open puts a record into a fresh dialog, Rename types a new name, and
// ClickOk presses OK. Where OK is expected to raise a message box, Answer has to be called first:
// it queues the reply, and ClickOk returns only after that reply has closed the box. The processor
// lasts for the whole test, so macros saved by one dialog are still there for the next.
class MacroDefineTest : public ::testing::Test {
 protected:
  // A macro whose sub-sample was set.
  static GVAR_MACRO_RECORD Sized(const std::string& name) {
    // The defaults have no name and a size of 0 x 0, which OK refuses. With the values below it
    // accepts the record, and later tests expect this 600 x 400 in the dialog's texts.
    GVAR_MACRO_RECORD m = CMacroDefine::SetDefaults(COverlays());
    m.name = name;
    m.width = 600;
    m.height = 400;
    m.firstPixel = 1000;
    m.lastPixel = 6999;
    m.firstLine = 100;
    m.lastLine = 1500;
    return m;
  }
  void Open(const GVAR_MACRO_RECORD& macro) {
    m_dlg = std::make_unique<CMacroDefine>();
    m_dlg->SetProcessor(&m_processor);
    m_dlg->SetMacro(macro);
    m_dlg->show();
    // Mouse and key events need a window that is really up, so wait for it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_dlg.get()));
  }
  // Answers the next message box with `button`, keeping its text.
  void Answer(QMessageBox::StandardButton button) {
    // Cleared so that a text from an earlier box cannot pass for the new one; it stays empty if no
    // box comes up.
    m_asked.clear();
    // The timer fires once an event loop runs, which is the message box's own loop inside ClickOk.
    // Queued after the click, it would come too late.
    QTimer::singleShot(0, [this, button] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      // Read before the click, because the click closes the box.
      m_asked = box->text().toStdString();
      QTest::mouseClick(box->button(button), Qt::LeftButton);
    });
  }
  void ClickOk() {
    auto* buttons = m_dlg->findChild<QDialogButtonBox*>();
    QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
  }
  void Rename(const char* name) {
    // The dialog's object names are its label texts, colon included.
    auto* edit = m_dlg->findChild<QLineEdit*>("Name:");
    edit->setFocus();
    edit->selectAll();
    // Empties the field first, so that the keys replace the old name and do not add to it.
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, name);
  }

  // Declared before m_dlg, hence destroyed after it: the dialog holds a pointer to this processor.
  CGvarmacros m_processor;
  std::unique_ptr<CMacroDefine> m_dlg;
  std::string m_asked;
};

TEST_F(MacroDefineTest, ANewMacroIsFullyDefinedWhateverMemoryHeldBefore) {
  // Fill the storage with garbage first: nothing of it may show through.
  alignas(GVAR_MACRO_RECORD) unsigned char storage[sizeof(GVAR_MACRO_RECORD)];
  std::memset(storage, 0xA5, sizeof storage);
  // Builds the record in the filled storage. A 32-bit member left unset there would read
  // 0xA5A5A5A5, which none of the expected values below matches.
  auto* m = new (storage) GVAR_MACRO_RECORD(CMacroDefine::SetDefaults(COverlays()));
  EXPECT_EQ(m->outputType, 0);
  EXPECT_EQ(m->name, "");
  EXPECT_EQ(m->width, 0);
  EXPECT_EQ(m->height, 0);
  EXPECT_EQ(m->redChannel, 1);
  EXPECT_EQ(m->greyChannel, 0);
  EXPECT_EQ(m->enhancementType, 1);
  EXPECT_EQ(m->repair, 1);
  EXPECT_EQ(m->save, 1);
  EXPECT_EQ(m->resolveBands, 0);
  EXPECT_EQ(m->frameDivisor, 1);
  EXPECT_EQ(m->maximumFrames, 24);
  EXPECT_EQ(m->ownPath, 0);
  EXPECT_EQ(m->enabled, 1);
  // An object made by placement new is not destroyed with its storage, and its strings need their
  // destructor.
  m->~GVAR_MACRO_RECORD();
}

TEST_F(MacroDefineTest, OkRefusesAMissingNameAndASubSampleNeverSet) {
  // Lacks both the name and the size. The name is checked first, so the second message can appear
  // only after Rename.
  GVAR_MACRO_RECORD unsized = CMacroDefine::SetDefaults(COverlays());
  Open(unsized);
  Answer(QMessageBox::Ok);
  ClickOk();
  EXPECT_EQ(m_asked, "Please enter a name for this macro.");
  EXPECT_TRUE(m_dlg->isVisible());
  Rename("Gulf");
  Answer(QMessageBox::Ok);
  ClickOk();
  EXPECT_EQ(m_asked, "The macro cannot be saved because you have not\nspecified any image sub-sample settings.");
  EXPECT_TRUE(m_dlg->isVisible());
  EXPECT_TRUE(m_processor.GetMacroNames().empty());
}

// The name names the macro's files in its output folder.
TEST_F(MacroDefineTest, OkRefusesANameThatWouldLeadOutOfTheOutputFolder) {
  // "." and ".." are refused only as whole names; "Gulf..2" below, with the dots inside, is
  // accepted.
  for (const char* name : {"../../x", "a/b", "..", "a\\b", "."}) {
    Open(Sized("Gulf"));
    Rename(name);
    Answer(QMessageBox::Ok);
    ClickOk();
    EXPECT_EQ(m_asked,
              "The macro's name names its files, so it cannot contain \"/\", \"\\\" or control characters, nor "
              "be \".\" or \"..\".\nPlease enter another name.")
        << name;
    EXPECT_TRUE(m_dlg->isVisible()) << name;
    EXPECT_TRUE(m_processor.GetMacroNames().empty()) << name;
    // The refused dialog is still open; close it before the next name is tried.
    m_dlg.reset();
  }
  Open(Sized("Gulf"));
  Rename("Gulf..2");
  // No Answer is queued, since no box may come up; one that did would keep ClickOk waiting.
  ClickOk();
  EXPECT_EQ(m_processor.GetMacroNames(), (std::vector<std::string>{"Gulf..2"}));
}

TEST_F(MacroDefineTest, EditingWithoutRenamingReplacesAndRenamingOntoAnotherAsksFirst) {
  ASSERT_TRUE(m_processor.AddMacro(Sized("Gulf"), false));
  ASSERT_TRUE(m_processor.AddMacro(Sized("Pacific"), false));

  Open(Sized("Gulf"));
  ClickOk();  // the same name: replaced without a question, moved to the end
  EXPECT_EQ(m_dlg->result(), QDialog::Accepted);
  EXPECT_EQ(m_processor.GetMacroNames(), (std::vector<std::string>{"Pacific", "Gulf"}));

  Open(Sized("Gulf"));
  // The dialog was given "Gulf", so "Pacific" counts as another macro's name and needs a
  // confirmation.
  Rename("Pacific");
  Answer(QMessageBox::No);
  ClickOk();
  EXPECT_EQ(m_asked, "A macro with this name already exists.\nDo you want to replace it?");
  EXPECT_TRUE(m_dlg->isVisible());
  // After No the dialog is still open with "Pacific" typed in, so a second OK asks the same
  // question again.
  Answer(QMessageBox::Yes);
  ClickOk();
  EXPECT_EQ(m_asked, "A macro with this name already exists.\nDo you want to replace it?");
  EXPECT_FALSE(m_dlg->isVisible());
  // Replacing removes the old entry and appends the new one: Pacific, Gulf becomes Gulf, Pacific.
  EXPECT_EQ(m_dlg->GetMacro().name, "Pacific");
  // The old name stays for the Configuration page to remove.
  EXPECT_EQ(m_processor.GetMacroNames(), (std::vector<std::string>{"Gulf", "Pacific"}));

  // A new name asks nothing.
  Open(Sized("Gulf"));
  Rename("Atlantic");
  // A marker in place of the question kept from above; it survives only if no box is answered.
  m_asked = "(none)";
  ClickOk();
  EXPECT_EQ(m_asked, "(none)");
  EXPECT_EQ(m_processor.GetMacroNames().back(), "Atlantic");
}

TEST_F(MacroDefineTest, SwitchingToCineSatClearsTheAnimationAndItsOptions) {
  GVAR_MACRO_RECORD m = Sized("Loop");
  m.animation = 1;
  // A divisor of 2 turns the 600 x 400 sub-sample into the 300 x 200 frame expected below.
  m.frameDivisor = 2;
  Open(m);
  auto* animation = m_dlg->findChild<QCheckBox*>("Animation");
  ASSERT_TRUE(animation->isEnabled());
  ASSERT_TRUE(animation->isChecked());
  EXPECT_TRUE(m_dlg->findChild<QSlider*>("Sub-sample level:")->isEnabled());
  EXPECT_EQ(m_dlg->findChild<QLineEdit*>("Frame size:")->text(), "300 x 200");

  auto* type = m_dlg->findChild<QComboBox*>("Type:");
  type->setFocus();
  // A key press counts as the user's choice and makes the combo box emit activated, which
  // setCurrentIndex alone does not. It moves from type 0 to type 1, CineSat.
  QTest::keyClick(type, Qt::Key_Down);
  // The record follows the switch at once, without OK.
  EXPECT_EQ(m_dlg->GetMacro().outputType, 1);
  EXPECT_EQ(m_dlg->GetMacro().animation, 0);
  EXPECT_EQ(m_dlg->GetMacro().greyChannel, 1);  // a CineSat set needs a grey channel
  EXPECT_FALSE(animation->isChecked());
  EXPECT_FALSE(animation->isEnabled());
  EXPECT_FALSE(m_dlg->findChild<QSlider*>("Sub-sample level:")->isEnabled());
  EXPECT_EQ(m_dlg->findChild<QLineEdit*>("Frame size:")->text(), "(none)");
  const std::string description = m_dlg->findChild<QPlainTextEdit*>("Sub-sample settings:")->toPlainText().toStdString();
  EXPECT_EQ(description.find("Enhancement"), std::string::npos);
  EXPECT_NE(description.find("Channel: 1"), std::string::npos);
}

TEST_F(MacroDefineTest, TheSubSampleDescriptionNamesChannelsAndSwitches) {
  struct Case {
    std::int16_t r, g, b, grey, type;
    BOOL32 repair;
    const char* text;
  };
  // A grey channel other than 0 is named alone, even beside 4, 2, 1 as in the last case; with grey
  // 0 the three colours are listed. Type 1 has no enhancement line.
  const Case cases[] = {
      {1, 1, 1, 1, 0, 1, "Size: 600 pixels x 400 lines\r\nChannel: 1\r\nRepair bad lines: Yes\r\nEnhancement: "},
      {4, 2, 1, 0, 0, 0,
       "Size: 600 pixels x 400 lines\r\nChannels: R=4, G=2, B=1\r\nRepair bad lines: No\r\nEnhancement: "},
      {4, 2, 1, 3, 1, 1, "Size: 600 pixels x 400 lines\r\nChannel: 3\r\nRepair bad lines: Yes\r\n"},
  };
  for (const Case& c : cases) {
    GVAR_MACRO_RECORD m = Sized("Gulf");
    m.redChannel = c.r;
    m.greenChannel = c.g;
    m.blueChannel = c.b;
    m.greyChannel = c.grey;
    m.outputType = c.type;
    m.repair = c.repair;
    CMacroDefine dlg;
    dlg.SetMacro(m);
    std::string expected = c.text;
    // The cases end at "Enhancement: " because the name comes from the record's enhancement type.
    if (c.type == 0) expected += GetEnhancementTypeName(m.enhancementType) + "\r\n";
    EXPECT_EQ(dlg.SubSampleDescription(), expected);
  }
}

TEST_F(MacroDefineTest, AnEmptyCustomPathShowsAsCustomPath) {
  GVAR_MACRO_RECORD m = Sized("Gulf");
  m.ownPath = 1;
  Open(m);
  EXPECT_EQ(m_dlg->findChild<QLineEdit*>("Output path")->text(), "(custom path)");
  EXPECT_TRUE(m_dlg->findChild<QLineEdit*>("Output path")->isEnabled());
  // "(custom path)" is only shown in the field: OK must leave the stored path empty and not save
  // that text.
  ClickOk();
  EXPECT_EQ(m_dlg->GetMacro().outputPath, "");
}

TEST_F(MacroDefineTest, ChooseOpensThePathDialogAtTheMacrosPathOrElseTheDefaultFolder) {
  TempFolder folders;
  // Real folders, because the test walks the path dialog's tree from images down to gulf.
  std::filesystem::create_directories(folders / "images/gulf");
  std::filesystem::create_directories(folders / "cinesat");
  Open(Sized("Gulf"));
  m_dlg->SetFolders(folders / "data", folders / "images", folders / "level0", folders / "overlays",
                    folders / "cinesat");
  auto* choose = m_dlg->findChild<QPushButton*>("Choose...");
  ASSERT_NE(choose, nullptr);
  EXPECT_FALSE(choose->isEnabled());  // only with a custom path
  // Clicks near the left edge, on the button's indicator; the default is the widget's centre,
  // which can lie beyond the label.
  QTest::mouseClick(m_dlg->findChild<QRadioButton*>("Custom path"), Qt::LeftButton, {}, QPoint(6, 6));
  ASSERT_TRUE(choose->isEnabled());

  // No path yet: the tree opens at the image folder; a subfolder is chosen
  // with the keyboard.
  QString opened, title, instruction;
  auto pickFirstChild = [&](CPathDlg* dlg) {
    // Taken before the Down key moves the selection, so it is the folder the dialog opened at.
    opened = dlg->GetItemPath(dlg->GetTree()->currentItem());
    title = dlg->windowTitle();
    instruction = dlg->findChild<QLabel*>("instruction")->text();
    // The next row below images is its only subfolder, gulf.
    QTest::keyClick(dlg->GetTree(), Qt::Key_Down);
    QTest::mouseClick(dlg->GetOKButton(), Qt::LeftButton);
  };
  ASSERT_TRUE(AnswerModal<CPathDlg>(pickFirstChild, [&] { QTest::mouseClick(choose, Qt::LeftButton); }));
  EXPECT_EQ(opened.toStdString(), folders / "images");
  EXPECT_EQ(title, "Output path");
  EXPECT_EQ(instruction, "Choose the folder in which to store images saved by this macro.");
  EXPECT_EQ(m_dlg->findChild<QLineEdit*>("Output path")->text().toStdString(), folders / "images/gulf");

  // Now it opens at the macro's path; Cancel leaves the path alone.
  ASSERT_TRUE(AnswerModal<CPathDlg>(
      [&](CPathDlg* dlg) {
        opened = dlg->GetItemPath(dlg->GetTree()->currentItem());
        dlg->reject();
      },
      [&] { QTest::mouseClick(choose, Qt::LeftButton); }));
  EXPECT_EQ(opened.toStdString(), folders / "images/gulf");
  ClickOk();
  // The path from the first visit is saved; the cancelled second one changed nothing.
  EXPECT_EQ(m_dlg->GetMacro().outputPath, folders / "images/gulf");
}

}  // namespace
