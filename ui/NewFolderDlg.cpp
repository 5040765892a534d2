/*
 * A small dialog with a prompt, one name field and OK and Cancel. The OK button goes through the
 * overridden accept(), which checks the name and keeps the dialog open after a warning if the
 * check fails. The caller sets the texts beforehand and reads the name back afterwards; no folder
 * is created here.
 */
#include "ui/NewFolderDlg.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

CNewFolderDlg::CNewFolderDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle("New folder");
  m_prompt = new QLabel("Please enter the name of the new folder.", this);
  m_prompt->setObjectName("prompt");
  m_prompt->setWordWrap(true);
  m_name = new QLineEdit(this);
  m_name->setObjectName("name");
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  // The button box creates and owns both buttons; the pointers are kept only so that their texts
  // can be changed later.
  m_ok = buttons->button(QDialogButtonBox::Ok);
  m_cancel = buttons->button(QDialogButtonBox::Cancel);
  connect(buttons, &QDialogButtonBox::accepted, this, &CNewFolderDlg::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &CNewFolderDlg::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_prompt);
  layout->addWidget(m_name);
  layout->addWidget(buttons);
}

void CNewFolderDlg::SetCaption(const QString& text) {
  if (!text.isEmpty()) setWindowTitle(text);
}
void CNewFolderDlg::SetOKText(const QString& text) {
  if (!text.isEmpty()) m_ok->setText(text);
}
void CNewFolderDlg::SetCancelText(const QString& text) {
  if (!text.isEmpty()) m_cancel->setText(text);
}
void CNewFolderDlg::SetInvalidNameMessage(const QString& text) {
  if (!text.isEmpty()) m_invalidName = text;
}
void CNewFolderDlg::SetPrompt(const QString& text) { m_prompt->setText(text); }
QString CNewFolderDlg::GetPrompt() const { return m_prompt->text(); }
void CNewFolderDlg::SetName(const QString& name) { m_name->setText(name); }
QString CNewFolderDlg::GetName() const { return m_name->text(); }

// Refuses a name at the first backslash, double quote, colon, asterisk, question mark or slash:
// "a:b" fails at its second character. An empty name passes, as the loop has nothing to test.
bool CNewFolderDlg::IsValidName(const QString& name) {
  for (QChar c : name)
    if (QString("\\\":*?/").contains(c)) return false;
  return true;
}

void CNewFolderDlg::accept() {
  if (!IsValidName(m_name->text())) {
    QMessageBox::warning(this, windowTitle(), m_invalidName);
    return;
  }
  QDialog::accept();
}
