/*
 * Supplies the Qt dialogs behind AppPrompt() and the service the ingest layer uses for its own
 * prompts. The service passes errors and the wait cursor on to AppPrompt(), so a replaced prompt
 * receives those as well, while the save file question opens Qt's file dialog directly. The
 * current prompt is shared through a mutex and created on first use.
 */
#include "app/AppPrompt.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <mutex>

#include "app/AppStrings.h"
#include "app/SecurityDlg.h"
#include "ingest/PromptService.h"
#include "ui/BrenlowFileDialog.h"

namespace {

class CQtPrompt : public IAppPrompt {
 public:
  bool AskYesNo(QWidget* parent, const std::string& text, Icon icon) override {
    QMessageBox box(ToQtIcon(icon), QString::fromUtf8(kAppTitle), QString::fromStdString(text),
                    QMessageBox::Yes | QMessageBox::No, parent);
    // Closing the box without an answer counts as No.
    return box.exec() == QMessageBox::Yes;
  }
  void Message(QWidget* parent, const std::string& text, Icon icon) override {
    QMessageBox box(ToQtIcon(icon), QString::fromUtf8(kAppTitle), QString::fromStdString(text), QMessageBox::Ok,
                    parent);
    box.exec();
  }
  std::string ChooseLevel0File(QWidget* parent, const std::string& title, const std::string& startFolder) override {
    // The level 0 file is previewed through its quicklook document.
    CBrenlowFileDialog dialog(true, QString(), QString(), "OK", "Cancel", "GVAR level 0 files (*.gl0)|*.gl0||",
                              parent, 1);
    dialog.setWindowTitle(QString::fromStdString(title));
    dialog.SetPreviewRegistryKey(kStickyKey);
    if (!startFolder.empty()) dialog.setDirectory(QString::fromStdString(startFolder));
    // Cancelling and accepting without a file give the same empty result, so callers have one case
    // to test.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::string();
    return dialog.selectedFiles().first().toStdString();
  }
  bool RunLockDialog(QWidget* parent, LOCK_RECORD* lock, const std::string& caption, const std::string& prompt,
                     int mode) override {
    CSecurityDlg dialog(parent);
    // The dialog works on the caller's record through this pointer, so the record must outlive
    // exec().
    dialog.SetLockRecord(lock);
    dialog.SetCaption(caption);
    dialog.SetTitle(caption);
    dialog.SetPrompt(prompt);
    dialog.SetMode(mode);
    return dialog.exec() == QDialog::Accepted;
  }
  void SetWaitCursor(bool on) override {
    // Qt stacks override cursors, so each call with true needs one with false; nested CWaitCursor
    // objects rely on this.
    if (on)
      QApplication::setOverrideCursor(Qt::WaitCursor);
    else
      QApplication::restoreOverrideCursor();
  }

 private:
  static QMessageBox::Icon ToQtIcon(Icon icon) {
    switch (icon) {
      case Information: return QMessageBox::Information;
      case Exclamation: return QMessageBox::Warning;
      case Question: return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
  }
};

// A Windows filter ("Urvo images (*.qvd)|*.qvd||") as Qt lists them.
QString QtFilter(const std::string& filter) {
  // The example splits into four parts: the caption, the pattern and two empty ones. The loop
  // takes the captions at even places and skips the empty one at 2. Patterns can be dropped
  // because Qt reads them from the parentheses in the caption.
  const QStringList parts = QString::fromStdString(filter).split('|');
  QStringList names;
  for (int i = 0; i + 1 < parts.size(); i += 2)
    if (!parts[i].isEmpty()) names << parts[i];
  return names.join(";;");
}

class CAppPromptService : public IPromptService {
 public:
  bool AskSaveFileName(const std::string& title, const std::string& filter, const std::string& folder,
                       std::string* path) override {
    // The ingest layer passes no widget, so the active window serves as parent.
    const QString chosen = QFileDialog::getSaveFileName(QApplication::activeWindow(), QString::fromStdString(title),
                                                        QString::fromStdString(folder), QtFilter(filter));
    // On cancel *path is left as it was.
    if (chosen.isEmpty() || !path) return false;
    *path = chosen.toStdString();
    return true;
  }
  void ShowError(const std::string& text) override {
    AppPrompt().Message(QApplication::activeWindow(), text, IAppPrompt::Exclamation);
  }
  void BeginWaitCursor() override { AppPrompt().SetWaitCursor(true); }
  void EndWaitCursor() override { AppPrompt().SetWaitCursor(false); }
};

// Guards the pointer g_prompt, not the calls made on the prompt.
std::mutex g_mutex;
std::shared_ptr<IAppPrompt> g_prompt;

}  // namespace

// The reference outlives the lock but does not own the prompt. Whoever replaces it should hold on
// to the pointer SetAppPrompt returns while calls may still be running.
IAppPrompt& AppPrompt() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_prompt) g_prompt = std::make_shared<CQtPrompt>();
  return *g_prompt;
}

// Passing null brings the Qt dialogs back, since the next AppPrompt() call creates them anew.
std::shared_ptr<IAppPrompt> SetAppPrompt(std::shared_ptr<IAppPrompt> prompt) {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::shared_ptr<IAppPrompt> previous = std::move(g_prompt);
  g_prompt = std::move(prompt);
  return previous;
}

IPromptService& AppPromptService() {
  // Created on the first call and shared by all callers; it holds no state of its own.
  static CAppPromptService service;
  return service;
}
