#pragma once
// The "Macro settings" dialog: defines or edits one post-ingest macro and, on
// OK, adds it to the sub-sample processor's macro list.
#include <QDialog>
#include <string>

#include "ingest/GvarMacroRecord.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class CGvarmacros;

class CMacroDefine : public QDialog {
  Q_OBJECT

 public:
  explicit CMacroDefine(QWidget* parent = nullptr);

  // The record of a new macro: everything zero or empty but the defaults
  // listed in the code, with the default overlays.
  static GVAR_MACRO_RECORD SetDefaults(const COverlays& defaultOverlays);
  void SetMacro(const GVAR_MACRO_RECORD& macro);
  const GVAR_MACRO_RECORD& GetMacro() const { return m_macro; }

  // Processor B, which the macro is added to on OK.
  void SetProcessor(CGvarmacros* processor) { m_processor = processor; }
  void SetFolders(const std::string& applicationData, const std::string& images, const std::string& level0,
                  const std::string& overlays, const std::string& cineSat);
  void SetDefaultOverlays(const COverlays& overlays) { m_defaultOverlays = overlays; }

  std::string SubSampleDescription() const;
  std::string FrameSizeText() const;

  void accept() override;

 private:
  void BuildControls();
  void ShowMacro();
  void UpdateDescriptions();
  void UpdateControlStates();
  void OnEdit();
  void OnType(int index);
  void OnChoosePath();
  // The image or CineSat folder, as the output type decides.
  std::string DefaultFolder() const;

  GVAR_MACRO_RECORD m_macro{};
  std::string m_openedName;
  bool m_nameChanged = false;
  CGvarmacros* m_processor = nullptr;
  COverlays m_defaultOverlays;
  std::string m_applicationFolder, m_imageFolder, m_level0Folder, m_overlayFolder, m_cineSatFolder;

  QLineEdit* m_name = nullptr;
  QComboBox* m_type = nullptr;
  QComboBox* m_archive = nullptr;
  QLabel* m_typeDescription = nullptr;
  QPlainTextEdit* m_subSample = nullptr;
  QPushButton* m_edit = nullptr;
  QCheckBox* m_animation = nullptr;
  QSlider* m_divisor = nullptr;
  QLabel* m_divisorText = nullptr;
  QLineEdit* m_frameSize = nullptr;
  QSpinBox* m_maximumFrames = nullptr;
  QComboBox* m_frameSource = nullptr;
  QCheckBox* m_legends = nullptr;
  QRadioButton* m_defaultPath = nullptr;
  QRadioButton* m_customPath = nullptr;
  QLabel* m_defaultFolder = nullptr;
  QLineEdit* m_path = nullptr;
  QPushButton* m_choose = nullptr;
  QCheckBox* m_enabled = nullptr;
};
