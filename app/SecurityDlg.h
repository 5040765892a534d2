#pragma once
// The password dialog of the user lock: mode 0 chooses a password and locks,
// mode 1 asks for it and unlocks. It changes the caller's lock record only on
// OK.
#include <QDialog>
#include <string>

#include "app/LockRecord.h"

class QLabel;
class QLineEdit;
class QPushButton;

class CSecurityDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CSecurityDlg(QWidget* parent = nullptr);

  void SetLockRecord(LOCK_RECORD* lock) { m_lock = lock; }
  // The title of the error messages.
  void SetCaption(const std::string& caption) { m_caption = caption; }
  void SetTitle(const std::string& title);
  void SetPrompt(const std::string& text);
  void SetMode(int mode);
  int GetMode() const { return m_mode; }
  void SetOkText(const std::string& text);
  void SetCancelText(const std::string& text);

  void accept() override;

 private:
  void ShowError(const char* text);

  LOCK_RECORD* m_lock = nullptr;
  std::string m_caption = "Brenlow Halvane";
  int m_mode = 0;
  QLabel* m_prompt = nullptr;
  QLabel* m_againLabel = nullptr;
  QLineEdit* m_password = nullptr;
  QLineEdit* m_again = nullptr;
  QPushButton* m_ok = nullptr;
  QPushButton* m_cancel = nullptr;
};
