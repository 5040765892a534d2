/*
 * Edits the log and alarm settings in a modal-style form. The constructor fills the widgets from
 * the caller's settings object, the two tick boxes keep the status line and the mail fields in
 * step while the user works, and accepting the dialog copies the widgets back. Until then the
 * settings object is only read, and the accessors at the end work on the widgets alone.
 */
#include "app/DiagnosticsDlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "station/Diagnostics.h"
#include "station/Paths.h"

// The settings are kept by reference, so they must outlive the dialog. The child widgets belong to
// Qt's parent tree and need no deletion here.
CDiagnosticsDlg::CDiagnosticsDlg(CDiagnostics& settings, QWidget* parent) : QDialog(parent), m_settings(settings) {
  setWindowTitle("Diagnostics");
  m_log = new QCheckBox("Log activity", this);
  m_log->setObjectName("logActivity");
  m_status = new QLabel(this);
  m_status->setObjectName("logStatus");
  m_status->setWordWrap(true);
  m_alarms = new QCheckBox("Send e-mail alarms", this);
  m_alarms->setObjectName("sendAlarms");
  m_toLabel = new QLabel("To:", this);
  m_to = new QLineEdit(this);
  m_to->setObjectName("to");
  m_fromLabel = new QLabel("From:", this);
  m_from = new QLineEdit(this);
  m_from->setObjectName("from");
  m_hostLabel = new QLabel("SMTP host:", this);
  m_host = new QLineEdit(this);
  m_host->setObjectName("smtpHost");
  m_toLabel->setBuddy(m_to);
  m_fromLabel->setBuddy(m_from);
  m_hostLabel->setBuddy(m_host);
  m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);

  auto* mail = new QGridLayout;
  mail->addWidget(m_toLabel, 0, 0);
  mail->addWidget(m_to, 0, 1);
  mail->addWidget(m_fromLabel, 1, 0);
  mail->addWidget(m_from, 1, 1);
  mail->addWidget(m_hostLabel, 2, 0);
  mail->addWidget(m_host, 2, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_log);
  layout->addWidget(m_status);
  layout->addSpacing(8);
  layout->addWidget(m_alarms);
  layout->addLayout(mail);
  layout->addStretch(1);
  layout->addWidget(m_buttons);

  connect(m_log, &QCheckBox::toggled, this, &CDiagnosticsDlg::OnLogActivity);
  connect(m_alarms, &QCheckBox::toggled, this, &CDiagnosticsDlg::OnSendAlarms);
  connect(m_buttons, &QDialogButtonBox::accepted, this, &CDiagnosticsDlg::accept);
  connect(m_buttons, &QDialogButtonBox::rejected, this, &CDiagnosticsDlg::reject);

  m_log->setChecked(settings.IsLogEnabled());
  m_alarms->setChecked(settings.IsAlarmEnabled());
  m_to->setText(QString::fromStdString(settings.GetRecipients()));
  m_from->setText(QString::fromStdString(settings.GetSender()));
  m_host->setText(QString::fromStdString(settings.GetSmtpHost()));
  // A new check box is unticked, and setChecked(false) on it emits no toggled signal. Without
  // these two direct calls the status line would stay empty and the mail fields enabled when the
  // settings are off.
  OnLogActivity(m_log->isChecked());
  OnSendAlarms(m_alarms->isChecked());
}

// Describes what would happen after OK, as the settings object still holds the old state at this
// point.
void CDiagnosticsDlg::OnLogActivity(bool on) {
  if (on) {
    // An empty base folder is the current folder, as for the log itself.
    const std::string base = m_settings.GetLogBaseFolder();
    const std::string folder = MakePath(base.empty() ? "." : base, m_settings.GetLogFolderName());
    m_status->setText(QString::fromStdString("A weekly archive of log files will be created in \"" + folder + "\"."));
  } else {
    m_status->setText("Activity will not be logged.");
  }
}

// Disabling leaves the typed text in place, so unticking the alarms and pressing OK still stores
// the addresses and the host.
void CDiagnosticsDlg::OnSendAlarms(bool on) {
  for (QWidget* w : {static_cast<QWidget*>(m_toLabel), static_cast<QWidget*>(m_to), static_cast<QWidget*>(m_fromLabel),
                     static_cast<QWidget*>(m_from), static_cast<QWidget*>(m_hostLabel), static_cast<QWidget*>(m_host)})
    w->setEnabled(on);
}

// Writes back all five values, changed or not, before the base class closes the dialog with the
// Accepted result. Cancel goes to reject and so leaves the settings as they were. The text is
// stored as typed, with no check of addresses or host.
void CDiagnosticsDlg::accept() {
  m_settings.SetLogEnabled(m_log->isChecked());
  m_settings.SetAlarmEnabled(m_alarms->isChecked());
  m_settings.SetRecipients(GetTo());
  m_settings.SetSender(GetFrom());
  m_settings.SetSmtpHost(GetSmtpHost());
  QDialog::accept();
}

bool CDiagnosticsDlg::IsLogActivity() const { return m_log->isChecked(); }
// A real change of the tick emits toggled, so the status line follows by itself; the same holds
// for the mail fields in SetSendAlarms.
void CDiagnosticsDlg::SetLogActivity(bool on) { m_log->setChecked(on); }
bool CDiagnosticsDlg::IsSendAlarms() const { return m_alarms->isChecked(); }
void CDiagnosticsDlg::SetSendAlarms(bool on) { m_alarms->setChecked(on); }
std::string CDiagnosticsDlg::GetTo() const { return m_to->text().toStdString(); }
void CDiagnosticsDlg::SetTo(const std::string& text) { m_to->setText(QString::fromStdString(text)); }
std::string CDiagnosticsDlg::GetFrom() const { return m_from->text().toStdString(); }
void CDiagnosticsDlg::SetFrom(const std::string& text) { m_from->setText(QString::fromStdString(text)); }
std::string CDiagnosticsDlg::GetSmtpHost() const { return m_host->text().toStdString(); }
void CDiagnosticsDlg::SetSmtpHost(const std::string& text) { m_host->setText(QString::fromStdString(text)); }
std::string CDiagnosticsDlg::GetStatusText() const { return m_status->text().toStdString(); }
