/*
 * Asks for a password and, on OK, sets or clears the locked flag in a record that the caller owns.
 * SetMode decides between the two jobs and shows the second field just for choosing a password. OK
 * checks the input first; a failed check shows a message, empties the fields and keeps the dialog
 * open with the record unchanged.
 */
#include "app/SecurityDlg.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

CSecurityDlg::CSecurityDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Security");
  m_prompt = new QLabel(this);
  m_prompt->setObjectName("prompt");
  m_prompt->setWordWrap(true);
  auto* passwordLabel = new QLabel("Password:", this);
  m_password = new QLineEdit(this);
  m_password->setObjectName("password");
  m_password->setEchoMode(QLineEdit::Password);
  passwordLabel->setBuddy(m_password);
  m_againLabel = new QLabel("And again:", this);
  m_againLabel->setObjectName("againLabel");
  m_again = new QLineEdit(this);
  m_again->setObjectName("again");
  m_again->setEchoMode(QLineEdit::Password);
  m_againLabel->setBuddy(m_again);
  m_ok = new QPushButton("OK", this);
  m_ok->setObjectName("ok");
  m_ok->setDefault(true);
  m_cancel = new QPushButton("Cancel", this);
  m_cancel->setObjectName("cancel");

  auto* fields = new QGridLayout;
  fields->addWidget(passwordLabel, 0, 0);
  fields->addWidget(m_password, 0, 1);
  fields->addWidget(m_againLabel, 1, 0);
  fields->addWidget(m_again, 1, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(m_ok);
  buttons->addWidget(m_cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_prompt);
  layout->addLayout(fields);
  layout->addLayout(buttons);

  connect(m_ok, &QPushButton::clicked, this, &CSecurityDlg::accept);
  connect(m_cancel, &QPushButton::clicked, this, &CSecurityDlg::reject);
  // Brings the second field's visibility in line with the initial mode; both widgets must exist by
  // now.
  SetMode(0);
}

void CSecurityDlg::SetTitle(const std::string& title) { setWindowTitle(QString::fromStdString(title)); }

void CSecurityDlg::SetPrompt(const std::string& text) { m_prompt->setText(QString::fromStdString(text)); }

void CSecurityDlg::SetMode(int mode) {
  // Out-of-range modes go to the nearest valid one: -3 becomes 0 and 7 becomes 1.
  m_mode = mode > 1 ? 1 : (mode < 0 ? 0 : mode);
  m_againLabel->setVisible(m_mode == 0);
  m_again->setVisible(m_mode == 0);
}

void CSecurityDlg::SetOkText(const std::string& text) {
  // An empty text keeps the present label.
  if (!text.empty()) m_ok->setText(QString::fromStdString(text));
}

void CSecurityDlg::SetCancelText(const std::string& text) {
  if (!text.empty()) m_cancel->setText(QString::fromStdString(text));
}

void CSecurityDlg::accept() {
  // Without a record there is nothing to lock or unlock, so OK ends the dialog as Cancel does.
  if (!m_lock) return reject();
  const std::string typed = m_password->text().toStdString();
  if (m_mode == 0) {
    // Compared before the record is written, so a mismatch leaves the former password and lock
    // state.
    if (typed != m_again->text().toStdString())
      return ShowError("The password entered did not match the copy.\nPlease enter it again.");
    m_lock->password = typed;
    m_lock->locked = true;
  } else {
    if (typed != m_lock->password) return ShowError("The password entered is incorrect.\nPlease try again.");
    m_lock->locked = false;
  }
  // The dialog closes with success after the record is updated; the error paths have returned by
  // now.
  QDialog::accept();
}

void CSecurityDlg::ShowError(const char* text) {
  QMessageBox box(QMessageBox::Warning, QString::fromStdString(m_caption), text, QMessageBox::Ok, this);
  box.setObjectName("securityError");
  box.exec();
  // The echo hides what was typed, so both fields start again empty.
  m_password->clear();
  m_again->clear();
  // Without a window manager (a station's bare X server) nothing gives the
  // dialog its activation back after the message: typing would go nowhere.
  activateWindow();
  m_password->setFocus(Qt::OtherFocusReason);
}
