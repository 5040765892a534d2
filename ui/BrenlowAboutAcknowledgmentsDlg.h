#pragma once
// The About box's "Acknowledgements" page: the libraries and references the
// program includes, in a read-only text.
#include <QWidget>

#include "ui/ThemedControl.h"


class QPlainTextEdit;

class CBrenlowAboutAcknowledgmentsDlg : public QWidget, public CThemedControl {
  Q_OBJECT
 public:
  explicit CBrenlowAboutAcknowledgmentsDlg(QWidget* parent = nullptr);
  QString GetText() const;

  // The libraries with the versions compiled in, and the references.
  static QString LibrariesText();
  static QString ReferencesText();

 private:
  QPlainTextEdit* m_edit = nullptr;
};
