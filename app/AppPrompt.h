#pragma once
// Questions, messages, file choices and the wait cursor of the window and its
// pages go through here: Qt dialogs in the program, scripted answers in tests.
#include <memory>
#include <string>

class QWidget;
struct LOCK_RECORD;

class IAppPrompt {
 public:
  enum Icon { Information, Exclamation, Question };
  virtual ~IAppPrompt() = default;
  // A Yes/No question; true for Yes.
  virtual bool AskYesNo(QWidget* parent, const std::string& text, Icon icon) = 0;
  virtual void Message(QWidget* parent, const std::string& text, Icon icon) = 0;
  // The level 0 file to scan, chosen with its document's preview (remembered
  // under the Sticky key); empty when cancelled.
  virtual std::string ChooseLevel0File(QWidget* parent, const std::string& title, const std::string& startFolder) = 0;
  // The password dialog on the lock record (mode 0 choose, 1 enter); true on OK.
  virtual bool RunLockDialog(QWidget* parent, LOCK_RECORD* lock, const std::string& caption,
                             const std::string& prompt, int mode) = 0;
  virtual void SetWaitCursor(bool on) = 0;
};

// The prompt in use (Qt dialogs unless replaced); SetAppPrompt answers the
// previous one.
IAppPrompt& AppPrompt();
std::shared_ptr<IAppPrompt> SetAppPrompt(std::shared_ptr<IAppPrompt> prompt);

// Shows the wait cursor while it lives.
class CWaitCursor {
 public:
  CWaitCursor() { AppPrompt().SetWaitCursor(true); }
  ~CWaitCursor() { AppPrompt().SetWaitCursor(false); }
  CWaitCursor(const CWaitCursor&) = delete;
  CWaitCursor& operator=(const CWaitCursor&) = delete;
};

class IPromptService;
// The ingest layer's questions and error reports, answered through AppPrompt().
IPromptService& AppPromptService();
