#pragma once
// "New folder": asks for the name of a folder to create. OK is refused while
// the name holds a character no folder name may hold.
#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

class CNewFolderDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CNewFolderDlg(QWidget* parent = nullptr);

  // Empty texts leave the dialog's own.
  void SetCaption(const QString& text);
  void SetOKText(const QString& text);
  void SetCancelText(const QString& text);
  void SetInvalidNameMessage(const QString& text);
  void SetPrompt(const QString& text);
  QString GetPrompt() const;
  void SetName(const QString& name);
  QString GetName() const;

  static bool IsValidName(const QString& name);

  void accept() override;

 private:
  QString m_invalidName = "The folder name contains illegal characters.";
  QLabel* m_prompt = nullptr;
  QLineEdit* m_name = nullptr;
  QPushButton* m_ok = nullptr;
  QPushButton* m_cancel = nullptr;
};
