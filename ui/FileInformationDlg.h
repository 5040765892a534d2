#pragma once
// The file dialog's panel: the details of the image document that belongs
// to the selected file (date, time, size, satellite, format, type) and a
// small preview of its image view or of its animation's first frame.
#include <QWidget>
#include <array>
#include <string>

class QCheckBox;
class QGridLayout;
class QLabel;
class CImageControl;
class CAnimationControl;

// The six detail texts, in the panel's order.
struct CFileDetails {
  std::string date, time, size, satellite, format, type;
};

class CFileInformationDlg : public QWidget {
  Q_OBJECT
 public:
  explicit CFileInformationDlg(QWidget* parent = nullptr);
  ~CFileInformationDlg() override;

  void SetTempFolder(const std::string& folder) { m_tempFolder = folder; }
  void SetRegistryKey(const std::string& key) { m_registryKey = key; }
  // The panel's set-up: the preview check from the registry, the controls started.
  void Open();

  void SetDetails(const CFileDetails& details);
  CFileDetails GetDetails() const;
  void ShowDetails(bool show);
  bool AreDetailsShown() const;
  // Loads the preview when the path differs from the one shown.
  void ShowPreview(const std::string& path, bool animation);
  void RefreshPreview();
  void ClearPreview();

  const std::string& GetPreviewPath() const { return m_previewPath; }
  int GetPreviewLoads() const { return m_loads; }
  QCheckBox* GetPreviewCheck() const { return m_preview; }
  CImageControl* GetImageControl() const { return m_image; }
  CAnimationControl* GetAnimationControl() const { return m_animation; }

 private:
  void OnPreviewTicked(bool on);
  void FixSize();
  void SaveSetting();

  std::string m_tempFolder;
  std::string m_registryKey;
  std::string m_previewPath;
  bool m_previewIsAnimation = false;
  bool m_opened = false;
  bool m_saved = false;
  int m_loads = 0;
  std::array<QLabel*, 6> m_labels{};
  std::array<QLabel*, 6> m_texts{};
  QLabel* m_notAvailable = nullptr;
  QGridLayout* m_grid = nullptr;
  CImageControl* m_image = nullptr;
  CAnimationControl* m_animation = nullptr;
  QCheckBox* m_preview = nullptr;
};
