#include "app/AppPrompt.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <mutex>

#include "app/AppStrings.h"

namespace {

class CQtPrompt : public IAppPrompt {
 public:
  bool AskYesNo(QWidget* parent, const std::string& text, Icon icon) override {
    QMessageBox box(ToQtIcon(icon), QString::fromUtf8(kAppTitle), QString::fromStdString(text),
                    QMessageBox::Yes | QMessageBox::No, parent);
    return box.exec() == QMessageBox::Yes;
  }
  void Message(QWidget* parent, const std::string& text, Icon icon) override {
    QMessageBox box(ToQtIcon(icon), QString::fromUtf8(kAppTitle), QString::fromStdString(text), QMessageBox::Ok,
                    parent);
    box.exec();
  }
  std::string ChooseLevel0File(QWidget* parent, const std::string& title, const std::string& startFolder) override {
    return QFileDialog::getOpenFileName(parent, QString::fromStdString(title), QString::fromStdString(startFolder),
                                        "GVAR level 0 files (*.gl0)")
        .toStdString();
  }
  bool RunLockDialog(QWidget*, LOCK_RECORD*, const std::string&, const std::string&, int) override {
    return false;
  }
  void SetWaitCursor(bool on) override {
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

std::mutex g_mutex;
std::shared_ptr<IAppPrompt> g_prompt;

}  // namespace

IAppPrompt& AppPrompt() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_prompt) g_prompt = std::make_shared<CQtPrompt>();
  return *g_prompt;
}

std::shared_ptr<IAppPrompt> SetAppPrompt(std::shared_ptr<IAppPrompt> prompt) {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::shared_ptr<IAppPrompt> previous = std::move(g_prompt);
  g_prompt = std::move(prompt);
  return previous;
}
