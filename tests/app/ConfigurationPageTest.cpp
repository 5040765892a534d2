// The Configuration page on the real window: the macro set it loads, each
// list command clicked with the mouse, and the "default.gmc" every change
// leaves behind, read back by a processor of its own.
#include "app/GvarConfig.h"

#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTabBar>
#include <fstream>
#include <iterator>
#include <map>

#include "app/MacroDefine.h"
#include "platform/files/Folders.h"
#include "station/Paths.h"
#include "tests/app/AppTestSupport.h"

namespace {

// Overrides just the fields the tests look at, on top of the defaults for an empty overlay set.
// Pixels 1000 to 6999 are 6000 counted inclusively, ten times the usual width of 600. The width is
// also the mark by which a test tells whose record survived a copy or rename.
GVAR_MACRO_RECORD Sized(const std::string& name, bool enabled, int width = 600) {
  GVAR_MACRO_RECORD m = CMacroDefine::SetDefaults(COverlays());
  m.name = name;
  m.width = width;
  m.height = 400;
  m.firstPixel = 1000;
  m.lastPixel = 6999;
  m.firstLine = 100;
  m.lastLine = 1500;
  m.enabled = enabled ? 1 : 0;
  return m;
}

// The read helpers below go through a new processor or the raw file on each call, so a test sees
// what reached the disk and not what the running program holds in memory.
class ConfigurationPage : public StationTest {
 public:
  // The station's macro set before the program starts.
  void WriteSet(const std::vector<GVAR_MACRO_RECORD>& macros) {
    // This processor loads nothing first, so the saved set is made of the given macros in the
    // given order.
    CGvarmacros processor;
    processor.SetDataFolder(ApplicationDataFolder());
    for (const GVAR_MACRO_RECORD& m : macros) ASSERT_TRUE(processor.AddMacro(m, false));
    ASSERT_TRUE(processor.SaveMacros());
  }
  // The set has to be on disk before Start, because the program loads it while starting. The
  // ASSERTs inside WriteSet end only that helper, hence the wrapper that stops this one too.
  void StartWithSet(const std::vector<GVAR_MACRO_RECORD>& macros) {
    ASSERT_NO_FATAL_FAILURE(WriteSet(macros));
    ASSERT_NO_FATAL_FAILURE(Start());
    ShowPage(CTessmirDlg::ConfigurationPage);
  }
  // Alpha and alpine share a prefix in different case and differ in their flags, while Beta stands
  // outside that prefix and has a width of its own.
  void StartWithThree() {
    StartWithSet({Sized("Alpha", true), Sized("alpine", false), Sized("Beta", true, 800)});
  }
  void ShowPage(int page) { Find<QTabBar>("pageTabs")->setCurrentIndex(page); }

  std::string SetPath() { return MakePath(MakePath(ApplicationDataFolder(), kMacroSetFolder), kMacroSetFileName); }
  // A file that cannot be opened reads as an empty string.
  std::string SetBytes() {
    std::ifstream in(SetPath(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The macro set file as a fresh processor reads it: names in order with
  // their enabled flags.
  std::vector<std::pair<std::string, int>> ReadSet() {
    CGvarmacros processor;
    processor.SetDataFolder(ApplicationDataFolder());
    processor.LoadMacros();
    std::vector<std::pair<std::string, int>> set;
    for (const std::string& name : processor.GetMacroNames()) {
      GVAR_MACRO_RECORD m;
      // GetMacro takes the name to look up from the record it fills, so the name must be set
      // before the call.
      m.name = name;
      processor.GetMacro(&m);
      set.emplace_back(name, m.enabled);
    }
    return set;
  }
  GVAR_MACRO_RECORD ReadMacro(const std::string& name) {
    CGvarmacros processor;
    processor.SetDataFolder(ApplicationDataFolder());
    processor.LoadMacros();
    GVAR_MACRO_RECORD m;
    m.name = name;
    // A fatal ASSERT needs a void function, so a missing macro is reported here and the record is
    // still returned.
    EXPECT_TRUE(processor.GetMacro(&m)) << name;
    return m;
  }

  QListWidget* List() { return Find<QListWidget>("macroList"); }
  std::vector<std::string> Listed() {
    std::vector<std::string> names;
    for (int i = 0; i < List()->count(); ++i) names.push_back(List()->item(i)->text().toStdString());
    return names;
  }
  // With no current item this gives an empty string.
  std::string Selected() { return List()->currentItem() ? List()->currentItem()->text().toStdString() : ""; }
  void Select(const char* name) {
    const auto items = List()->findItems(name, Qt::MatchExactly);
    ASSERT_EQ(items.size(), 1) << name;
    // visualItemRect is in viewport coordinates, so the click goes to the viewport and not to the
    // list widget itself.
    QTest::mouseClick(List()->viewport(), Qt::LeftButton, {}, List()->visualItemRect(items.front()).center());
    ASSERT_EQ(Selected(), name);
  }

  // Clicks `button`; the macro settings dialog that it opens gets `name` typed
  // in (when given) and then OK or Cancel.
  void DefineWith(const char* button, const char* name, bool ok) {
    // The timer runs from before the click until after it, so the dialog is handled while Click
    // has yet to return.
    bool seen = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* dialog = qobject_cast<CMacroDefine*>(QApplication::activeModalWidget());
      // Later ticks may find the same dialog still open; the flag, set before any typing, keeps
      // them from filling it in twice. Modal windows of another type are passed over.
      if (!dialog || seen) return;
      seen = true;
      if (name) {
        auto* edit = dialog->findChild<QLineEdit*>("Name:");
        edit->setFocus();
        // Clearing the old text first makes the typed name the whole name, and an empty `name`
        // would leave the field blank, whereas a null one leaves it as it was.
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, name);
      }
      auto* buttons = dialog->findChild<QDialogButtonBox*>();
      QTest::mouseClick(buttons->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel), Qt::LeftButton);
    });
    poll.start(10);
    Click(button);
    poll.stop();
    // Without this a button that opens no dialog would go unnoticed, above all in tests that
    // expect no change.
    EXPECT_TRUE(seen) << button;
  }
};

using Set = std::vector<std::pair<std::string, int>>;

// No set is written before Start, so the page has no macro for its commands to work on.
TEST_F(ConfigurationPage, AnEmptySetOffersOnlyAddNew) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ShowPage(CTessmirDlg::ConfigurationPage);
  EXPECT_EQ(Find<QPlainTextEdit>("macroDescription")->toPlainText(), "(no macros defined)");
  for (const char* name : {"duplicateMacro", "editMacro", "deleteMacro", "enableAll", "disableAll", "enableFiltered",
                           "disableFiltered", "macroList", "macroDescription"})
    EXPECT_FALSE(Find<QWidget>(name)->isEnabled()) << name;
  EXPECT_TRUE(Find<QWidget>("addMacro")->isEnabled());
  EXPECT_TRUE(Find<QWidget>("filter")->isEnabled());
  EXPECT_TRUE(Find<QWidget>("systemSettings")->isEnabled());
}

TEST_F(ConfigurationPage, StartUpLoadsTheSetIntoProcessorBAndDescribesTheFirstMacro) {
  StartWithThree();
  EXPECT_EQ(m_app->m_processorB.GetMacroNames(), (std::vector<std::string>{"Alpha", "alpine", "Beta"}));
  EXPECT_EQ(Listed(), (std::vector<std::string>{"Alpha", "alpine", "Beta"}));
  EXPECT_EQ(Selected(), "Alpha");
  const QString description = Find<QPlainTextEdit>("macroDescription")->toPlainText();
  // The processor's description ends its lines with CR LF while the text widget gives back plain
  // line feeds, so they are made alike before comparing.
  EXPECT_EQ(description, QString::fromStdString(m_app->m_processorB.DescribeMacro("Alpha")).replace("\r\n", "\n"));
  EXPECT_TRUE(description.startsWith("Enabled: Yes\n")) << description.toStdString();
  Select("alpine");
  EXPECT_TRUE(Find<QPlainTextEdit>("macroDescription")->toPlainText().startsWith("Enabled: No\n"));
}

TEST_F(ConfigurationPage, EnableAndDisableCommandsLeaveTheExpectedFlagsInTheFile) {
  struct Case {
    const char* button;
    const char* filter;
    Set expected;  // in file order: a macro put back moves to the end
  };
  // With "AL", Alpha and alpine are taken out and put back behind Beta, giving Beta, Alpha,
  // alpine. The commands for all macros move each one in turn, so the order comes out as before.
  // "Beta2" is longer than Beta and so is no prefix of it: nothing matches, and both flags and
  // order stay.
  const Case cases[] = {
      {"enableAll", "", {{"Alpha", 1}, {"alpine", 1}, {"Beta", 1}}},
      {"disableAll", "", {{"Alpha", 0}, {"alpine", 0}, {"Beta", 0}}},
      // The filter is a prefix compared without regard to case.
      {"enableFiltered", "AL", {{"Beta", 1}, {"Alpha", 1}, {"alpine", 1}}},
      {"disableFiltered", "alp", {{"Beta", 1}, {"Alpha", 0}, {"alpine", 0}}},
      {"disableFiltered", "Beta2", {{"Alpha", 1}, {"alpine", 0}, {"Beta", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.button) + " " + c.filter);
    // Each case writes the three macros and starts the program again, so no flags or order carry
    // over from the case before.
    ASSERT_NO_FATAL_FAILURE(StartWithThree());
    Select("alpine");
    QTest::keyClicks(Find<QLineEdit>("filter"), c.filter);
    Click(c.button);
    EXPECT_EQ(ReadSet(), c.expected);
    // The list follows the processor and keeps the selection.
    std::vector<std::string> names;
    for (const auto& [name, enabled] : c.expected) names.push_back(name);
    EXPECT_EQ(Listed(), names);
    // The selection is kept by name: under "AL" alpine moves from the second row to the third and
    // is still the current one.
    EXPECT_EQ(Selected(), "alpine");
    // The window goes first, then ExitInstance runs while the application object still exists;
    // only then can the next case start a new one.
    m_window.reset();
    m_app->ExitInstance();
    m_app.reset();
  }
}

// An empty string is a prefix of every name, so it needs treatment of its own: taken as a filter
// it would switch alpine on and then all three off. Comparing bytes also catches a set saved again
// in another order.
TEST_F(ConfigurationPage, EnableWithAnEmptyFilterChangesNothing) {
  StartWithThree();
  const std::string before = SetBytes();
  Click("enableFiltered");
  Click("disableFiltered");
  EXPECT_EQ(SetBytes(), before);
  EXPECT_EQ(ReadSet(), (Set{{"Alpha", 1}, {"alpine", 0}, {"Beta", 1}}));
}

TEST_F(ConfigurationPage, DeleteAsksFirstAndRemovesOnlyOnYes) {
  StartWithThree();
  Select("alpine");
  // The answer is set before the click, since the question comes up during it.
  m_prompt->AnswerNo();
  Click("deleteMacro");
  EXPECT_EQ(m_prompt->Asked(), (std::vector<std::string>{"Are you sure you want to delete the selected macro?"}));
  EXPECT_EQ(m_prompt->Icons().back(), IAppPrompt::Question);
  EXPECT_EQ(ReadSet().size(), 3u);

  m_prompt->AnswerYes();
  Click("deleteMacro");
  EXPECT_EQ(ReadSet(), (Set{{"Alpha", 1}, {"Beta", 1}}));
  // With alpine gone, the selection falls to the macro listed before it.
  EXPECT_EQ(Selected(), "Alpha");

  // Deleting the last macro leaves an empty set on disk and only Add new.
  m_prompt->AnswerYes(2);
  // Two answers for two clicks: Alpha goes first, then Beta, which is selected by then.
  Click("deleteMacro");
  Click("deleteMacro");
  EXPECT_TRUE(ReadSet().empty());
  // A missing file could also read back as an empty set, so its presence is checked separately.
  EXPECT_TRUE(std::filesystem::exists(SetPath()));
  EXPECT_EQ(Find<QPlainTextEdit>("macroDescription")->toPlainText(), "(no macros defined)");
  EXPECT_FALSE(Find<QWidget>("deleteMacro")->isEnabled());
}

TEST_F(ConfigurationPage, DuplicateAddsACopyUnderTheNewName) {
  StartWithThree();
  Select("Beta");
  DefineWith("duplicateMacro", "Gamma", true);
  EXPECT_EQ(ReadSet(), (Set{{"Alpha", 1}, {"alpine", 0}, {"Beta", 1}, {"Gamma", 1}}));
  // Beta alone was written with width 800, so this shows that the copy came from the selected
  // macro and not from the defaults.
  EXPECT_EQ(ReadMacro("Gamma").width, 800);
  EXPECT_EQ(Selected(), "Gamma");
}

TEST_F(ConfigurationPage, RenamingInEditLeavesOneMacroUnderTheNewName) {
  StartWithThree();
  Select("Alpha");
  DefineWith("editMacro", "Omega", true);
  // The edited record is put back at the end under its new name, and the old name is gone.
  EXPECT_EQ(ReadSet(), (Set{{"alpine", 0}, {"Beta", 1}, {"Omega", 1}}));
  EXPECT_EQ(Selected(), "Omega");

  // Renaming onto another macro replaces it after the question; still one of each name.
  Select("Omega");
  // DefineWith looks only for the macro settings dialog, so the question about replacing needs a
  // timer of its own, running during the whole call.
  bool asked = false;
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    asked = true;
    QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
  });
  answer.start(10);
  DefineWith("editMacro", "Beta", true);
  answer.stop();
  EXPECT_TRUE(asked);
  EXPECT_EQ(ReadSet(), (Set{{"alpine", 0}, {"Beta", 1}}));
  // Omega began as Alpha with width 600 and the old Beta had 800, so 600 proves that the renamed
  // record took Beta's place.
  EXPECT_EQ(ReadMacro("Beta").width, 600);
}

TEST_F(ConfigurationPage, CancelledDialogsChangeNothing) {
  StartWithThree();
  const std::string before = SetBytes();
  DefineWith("addMacro", "New one", false);
  // Both the edit and the duplicate below act on Beta, whose selection a cancelled edit leaves
  // alone.
  Select("Beta");
  DefineWith("editMacro", "Renamed", false);
  DefineWith("duplicateMacro", "Copy", false);
  EXPECT_EQ(SetBytes(), before);
  EXPECT_EQ(Listed(), (std::vector<std::string>{"Alpha", "alpine", "Beta"}));
}

TEST_F(ConfigurationPage, SystemSettingsIsOffWhileAnIngestRuns) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ShowPage(CTessmirDlg::ConfigurationPage);
  EXPECT_TRUE(Find<QWidget>("systemSettings")->isEnabled());
  // Choosing the tab that is already current emits no signal, so the test leaves the page before
  // each change of the flag and comes back to have the button's state worked out again.
  ShowPage(CTessmirDlg::IngestPage);
  m_app->m_ingestBusy = true;
  ShowPage(CTessmirDlg::ConfigurationPage);
  EXPECT_FALSE(Find<QWidget>("systemSettings")->isEnabled());
  ShowPage(CTessmirDlg::IngestPage);
  m_app->m_ingestBusy = false;
  ShowPage(CTessmirDlg::ConfigurationPage);
  EXPECT_TRUE(Find<QWidget>("systemSettings")->isEnabled());
}

}  // namespace
