#pragma once
// "Overlay settings": edits one overlay set in place: whether overlays are
// made at all, the major and minor latitude/longitude grids, and the list of
// overlay files with their colours, styles and widths.
#include <QDialog>
#include <memory>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class COverlays;
class COverlaysListCtrl;
class CColourPicker;

class COverlaysDlg : public QDialog {
  Q_OBJECT
 public:
  explicit COverlaysDlg(QWidget* parent = nullptr);
  ~COverlaysDlg() override;

  // The set edited in place; defaults (when given) replace the dialog's own.
  void SetOverlays(COverlays* set, const COverlays* defaults = nullptr);
  void ShowDefaultsButton(bool show);
  void SetCaption(const QString& text);

  // Controls from the set and back; false without a set.
  bool LoadControls();
  bool SaveControls();
  void UpdateControlStates();

  COverlaysListCtrl* GetList() const { return m_list; }
  const COverlays& GetDefaults() const { return *m_defaults; }

  void accept() override;
  void done(int result) override;

  // The minor spacing as the combo lists it: "%.2f" less one final "0".
  static QString MinorSpacingText(double frequency);

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void OnResetToDefaults();
  void OnSaveAsDefaults();

  COverlays* m_set = nullptr;
  std::unique_ptr<COverlays> m_defaults;
  bool m_showDefaultsButton = false;
  QString m_caption;
  bool m_opened = false;

  QCheckBox* m_create = nullptr;
  QCheckBox* m_major = nullptr;
  QComboBox* m_majorSpacing = nullptr;
  CColourPicker* m_majorColour = nullptr;
  QComboBox* m_majorStyle = nullptr;
  QComboBox* m_majorWidth = nullptr;
  QCheckBox* m_minor = nullptr;
  QComboBox* m_minorSpacing = nullptr;
  CColourPicker* m_minorColour = nullptr;
  QComboBox* m_minorStyle = nullptr;
  QComboBox* m_minorWidth = nullptr;
  QLabel* m_spacingLabel = nullptr;
  QLabel* m_majorDegrees = nullptr;
  QLabel* m_minorDegrees = nullptr;
  QLabel* m_colourLabel = nullptr;
  QLabel* m_styleLabel = nullptr;
  QLabel* m_widthLabel = nullptr;
  COverlaysListCtrl* m_list = nullptr;
  QPushButton* m_add = nullptr;
  QPushButton* m_delete = nullptr;
  QPushButton* m_up = nullptr;
  QPushButton* m_down = nullptr;
  QPushButton* m_reset = nullptr;
  QPushButton* m_saveDefaults = nullptr;
};
