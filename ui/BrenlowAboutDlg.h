#pragma once
// The About box: the program's icon, name and version with the image
// document format version, the rights notice, the program's picture beside
// the maker's contact texts with an e-mail and a web link, and the
// acknowledgements page.
#include <QDialog>

class QLabel;
class QTabWidget;
class CXHyperLink;
class CBrenlowAboutAcknowledgmentsDlg;

class CBrenlowAboutDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CBrenlowAboutDlg(QWidget* parent = nullptr);

  QString GetProgramText() const;
  QString GetVersionText() const;
  QString GetRightsText() const;
  CXHyperLink* GetMailLink() const { return m_mail; }
  CXHyperLink* GetWebLink() const { return m_web; }
  QTabWidget* GetTabs() const { return m_tabs; }

  // "Version " + the version compiled in + " (file format v24)".
  static QString VersionText();

 private:
  QLabel* m_icon = nullptr;
  // The bitmap static beside the maker's address: the station at work.
  QLabel* m_picture = nullptr;
  QLabel* m_program = nullptr;
  QLabel* m_version = nullptr;
  QLabel* m_rights = nullptr;
  QTabWidget* m_tabs = nullptr;
  CXHyperLink* m_mail = nullptr;
  CXHyperLink* m_web = nullptr;
  CBrenlowAboutAcknowledgmentsDlg* m_page = nullptr;
};
