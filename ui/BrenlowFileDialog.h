#pragma once
// The file dialog with the document preview panel beside its file list.
// Kind 1 previews a level 0 file through the image document of the same
// base name; kind 0 previews image ("qvd") and animation ("qvm") documents.
#include <QFileDialog>
#include <string>

#include "ui/FileInformationDlg.h"

class CBrenlowFileDialog : public QFileDialog {
  Q_OBJECT
 public:
  // filter in the Windows form: "GVAR level 0 files (*.gl0)|*.gl0||".
  CBrenlowFileDialog(bool open, const QString& defaultExtension, const QString& fileName, const char* okText,
                     const char* cancelText, const QString& filter, QWidget* parent, int previewKind);

  void SetPreviewRegistryKey(const std::string& key) { m_panel->SetRegistryKey(key); }
  CFileInformationDlg* GetPanel() const { return m_panel; }
  int GetPreviewKind() const { return m_previewKind; }

  // The details of the document that belongs to a selected file; false when
  // there is none or it cannot be read. previewFile and animation say what
  // the preview shows.
  static bool ReadDocumentDetails(const std::string& selected, int previewKind, CFileDetails* details,
                                  std::string* previewFile, bool* animation);
  // The Windows filter form as Qt's name filters.
  static QStringList NameFilters(const QString& filter);

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void OnSelectionChanged(const QString& current);
  void OnFileNameEdited(const QString& text);

  CFileInformationDlg* m_panel = nullptr;
  int m_previewKind = 0;
  bool m_set = false;
};
