#pragma once
// The Diagnostics dialog: switches the event log and the e-mail alarms on and
// off and sets where alarms go. It works on a caller's CDiagnostics and
// changes it only on OK.
#include <QDialog>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QDialogButtonBox;
class CDiagnostics;

class CDiagnosticsDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CDiagnosticsDlg(CDiagnostics& settings, QWidget* parent = nullptr);

  bool IsLogActivity() const;
  void SetLogActivity(bool on);
  bool IsSendAlarms() const;
  void SetSendAlarms(bool on);
  std::string GetTo() const;
  void SetTo(const std::string& text);
  std::string GetFrom() const;
  void SetFrom(const std::string& text);
  std::string GetSmtpHost() const;
  void SetSmtpHost(const std::string& text);
  std::string GetStatusText() const;

  void accept() override;

 private:
  void OnLogActivity(bool on);
  void OnSendAlarms(bool on);

  CDiagnostics& m_settings;
  QCheckBox* m_log = nullptr;
  QLabel* m_status = nullptr;
  QCheckBox* m_alarms = nullptr;
  QLabel* m_toLabel = nullptr;
  QLineEdit* m_to = nullptr;
  QLabel* m_fromLabel = nullptr;
  QLineEdit* m_from = nullptr;
  QLabel* m_hostLabel = nullptr;
  QLineEdit* m_host = nullptr;
  QDialogButtonBox* m_buttons = nullptr;
};
