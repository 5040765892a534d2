#pragma once
// The "Receiver status" dialog: creates a receiver of the configured type,
// shows its status text and lets the operator refresh and copy it. The
// receiver's serial queries run on the UI thread, as the dialog waits on them.
#include <QDialog>
#include <string>

class QPlainTextEdit;
class QPushButton;
class CReceiverSettings;

class CReceiverStatusDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CReceiverStatusDlg(QWidget* parent = nullptr);

  void SetReceiverType(int type) { m_receiverType = type; }
  void SetSettings(const CReceiverSettings* settings) { m_settings = settings; }
  void SetMode(int mode) { m_mode = mode; }
  std::string GetStatusText() const;

  // Refreshes the text from the receiver; false (with a message) on failure.
  bool UpdateStatus();
  void CopyStatus();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  int m_receiverType = -1;
  int m_mode = -1;
  const CReceiverSettings* m_settings = nullptr;
  bool m_updatedOnce = false;
  QPlainTextEdit* m_text = nullptr;
  QPushButton* m_update = nullptr;
  QPushButton* m_copy = nullptr;
  QPushButton* m_close = nullptr;
};
