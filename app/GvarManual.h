#pragma once
// The Ingest page: live ingest, file scan and archive scan, each through the
// main window's ingest loop; Stop; the three post-ingest ticks; the view
// channels that the scanner draws into the acquisition view.
#include <QWidget>
#include <string>
#include <vector>

class CTessmirDlg;
class CTessmirApp;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

class CGvarManual : public QWidget {
  Q_OBJECT
 public:
  CGvarManual(CTessmirDlg& window, QWidget* parent = nullptr);

  // Live Start only with a found interface and no ingest; the lists show
  // the stored channels.
  void UpdateDeviceState();

  void OnLiveStart();
  void OnFileStart();
  void OnChoose();
  void OnArchiveStart();
  void OnStop();
  // Ends an archive scan with the file being scanned, without waiting for
  // anything: no further file starts.
  void StopArchiveScan() { m_stop = true; }
  void OnChannelChosen(int list);

  const std::string& ChosenFile() const { return m_chosenFile; }

 private:
  void DisableStarts();
  void RestoreButtons();
  void ScanNextArchiveFile();
  void EndArchiveScan();

  CTessmirDlg& m_window;
  CTessmirApp& m_app;
  std::string m_chosenFile;
  bool m_stop = false;
  std::vector<std::string> m_archiveFiles;
  std::size_t m_archiveNext = 0;

  QCheckBox* m_liveTick = nullptr;
  QPushButton* m_liveStart = nullptr;
  QLineEdit* m_fileName = nullptr;
  QPushButton* m_choose = nullptr;
  QCheckBox* m_fileTick = nullptr;
  QPushButton* m_fileStart = nullptr;
  QCheckBox* m_archiveTick = nullptr;
  QProgressBar* m_progress = nullptr;
  QLabel* m_count = nullptr;
  QPushButton* m_archiveStart = nullptr;
  QPushButton* m_stopButton = nullptr;
  QLabel* m_scanning = nullptr;
  QComboBox* m_channels[4] = {};
};
