#pragma once
// The "Sub-sample settings" dialog of a post-ingest macro: the operator
// chooses, on the preview of a recorded frame, the area a product covers,
// its sub-sample level, its channels and overlays. The preview is the image
// document that the station saved beside the frame's level 0 file.
#include <QDialog>
#include <array>
#include <string>

#include "ingest/GvarMacroRecord.h"
#include "ingest/Gvarscan.h"
#include "platform/WinTypes.h"
#include "satdata/GVARNavigation.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class CImageControl;

class CSubSamplerDlg : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kMaxLevel = 40;
  static constexpr COLORREF kBackground = 0x404040;

  explicit CSubSamplerDlg(QWidget* parent = nullptr);
  ~CSubSamplerDlg() override;

  // Reads the remembered level, switches and level 0 folder under the key.
  void SetRegistryKey(const std::string& key);
  void SetMacroPath1(const std::string& folder) { m_applicationFolder = folder; }
  void SetMacroPath2(const std::string& folder) { m_imageFolder = folder; }
  // The remembered level 0 folder, when there is one, stays in its place.
  void SetMacroPath3(const std::string& folder) {
    if (!m_rememberedFolder) m_level0Folder = folder;
  }
  void SetMacroPath4(const std::string& folder) { m_overlayFolder = folder; }
  const std::string& GetLevel0Folder() const { return m_level0Folder; }
  // The overlay set offered as defaults; unless defaultsOnly, the macro's
  // own set as well.
  void SetOverlays(const COverlays& overlays, bool defaultsOnly);

  // The macro whose sub-sample is edited. A level 0 file that no longer
  // exists asks for another. Its frame is shown with its area selected once
  // the dialog is shown.
  void LoadMacroSettings(const GVAR_MACRO_RECORD& macro);
  // The macro with the chosen sub-sample. False, and the macro left as it
  // was, while no area is chosen.
  bool GetMacroSettings(GVAR_MACRO_RECORD* macro) const;
  bool IsEnhancementShown() const;

  // A level 0 file chosen for the macro: its frame is shown without the
  // macro's area. True when its image document gave a preview.
  bool LoadLevel0File(const std::string& path);
  // The frame of the level 0 file from its image document: the image view
  // with the overlay metafile over it, the navigation (the information
  // file's when the document has none) and, from the macro, its area, level
  // and switches.
  bool LoadLevel0Files(bool fromMacro);
  const std::string& GetLevel0Path() const { return m_level0Path; }
  bool IsFilePresent() const { return m_filePresent; }
  bool HasNavigation() const { return m_hasNavigation; }
  const CGVARNavigation& Navigation() const { return m_navigation; }

  // The chosen sub-sample as a re-scan takes it. False while no area is
  // chosen: such a sub-sample gives no product.
  bool GetMacroScan(GVAR_MACRO_SCAN* macro) const;
  int GetLevel() const { return m_level; }
  bool GetRepair() const { return m_repair; }
  void GetArea(int* firstColumn, int* firstLine, int* lastColumn, int* lastLine) const;
  // Red, green, blue and grey; the colour channels take the grey channel
  // when one is chosen.
  std::array<int, 4> GetChannels() const;

  // The level that gives about `width` pixels across the columns, rounded
  // towards the width.
  static int LevelForArea(int firstColumn, int lastColumn, int width);
  // The six channel-list texts and their ground resolution (km) for a satellite.
  static std::array<std::string, 6> ChannelTexts(int satellite);
  static std::array<int, 6> ChannelResolutions(int satellite);
  // "12.5°N" and the like.
  static std::string FormatLatitude(double latitude);
  static std::string FormatLongitude(double longitude);

  CImageControl* Preview() const { return m_preview; }

 protected:
  void customEvent(QEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  void BuildControls();
  void ReadRemembered();
  void WriteRemembered();
  // The level 0 file dialog with its document preview; false when cancelled.
  bool ChooseLevel0File(std::string* path);
  void OnChoose();
  void OnOverlays();
  void FillChannelLists();
  void OnLevel(int level);
  void OnColourChannel(int box);
  void OnGreyChannel();
  void UpdateOversampleSigns();
  void OnSelectionChanged();
  void OnCursor();
  void OnSelectMaximum();
  void OnSelectNone();
  void SetAreaTexts(const std::string& x, const std::string& y, const std::string& w, const std::string& h);

  std::string m_registryKey = "Software\\Brenlow\\GVAR\\Sticky";
  std::string m_applicationFolder, m_imageFolder, m_level0Folder, m_overlayFolder;
  std::string m_level0Path, m_level0Name;
  bool m_filePresent = false;
  bool m_rememberedFolder = false;
  bool m_initialised = false;

  CGVARNavigation m_navigation;
  bool m_hasNavigation = false;
  int m_satellite = 8;

  RECT m_selection{};
  bool m_maximumSelection = false;
  int m_firstColumn = 0, m_firstLine = 0, m_lastColumn = 0, m_lastLine = 0;
  int m_level = 1;
  bool m_repair = true;
  int m_enhancement = 1;
  GVAR_MACRO_RECORD m_macro{};
  COverlays m_defaultOverlays;
  bool m_recordLoaded = false;
  std::array<int, 6> m_resolutions{};

  CImageControl* m_preview = nullptr;
  CImageControl* m_subSampled = nullptr;
  QLabel* m_level0Text = nullptr;
  QSlider* m_levelSlider = nullptr;
  QLabel* m_levelText = nullptr;
  QLabel *m_xText = nullptr, *m_yText = nullptr, *m_widthText = nullptr, *m_heightText = nullptr;
  QPushButton* m_selectMaximum = nullptr;
  QPushButton* m_selectNone = nullptr;
  // Red, green, blue, grey.
  std::array<QComboBox*, 4> m_channels{};
  std::array<QLabel*, 4> m_oversample{};
  QCheckBox* m_repairBox = nullptr;
  QComboBox* m_enhancementBox = nullptr;
  QLabel* m_enhancementLabel = nullptr;
  QPushButton* m_overlays = nullptr;
  QLabel* m_latitude = nullptr;
  QLabel* m_longitude = nullptr;
  QPushButton* m_ok = nullptr;
  bool m_filling = false;
};
