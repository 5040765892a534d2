/*
 * Lets the operator pick a level 0 file, mark an area on its preview and choose level, channels
 * and options, and turns these into the numbers of a macro record. A file enters through
 * LoadMacroSettings or LoadLevel0File; both lead to LoadLevel0Files, which loads the preview and
 * the navigation. Selection reports and level changes then run through OnSelectionChanged, which
 * keeps the area in image columns and lines. GetMacroScan works out the output size from that area
 * for GetMacroSettings. Folder, level and options come from the registry, and the destructor
 * writes them back, after Cancel too.
 */
#include "app/SubSamplerDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "ingest/DocumentInfoFile.h"
#include "ingest/Enhancement.h"
#include "ingest/Gvarmacros.h"
#include "ingest/ImageDocumentHeader.h"
#include "station/Paths.h"
#include "station/RegistryHelpers.h"
#include "ui/BrenlowFileDialog.h"
#include "ui/ImageControl.h"
#include "ui/OverlaysDlg.h"

namespace {

// These values index m_channels, m_oversample and the result of GetChannels; the loops from kRed
// to kBlue need the three colours to stay next to each other.
enum ChannelBox { kRed = 0, kGreen = 1, kBlue = 2, kGrey = 3 };

// Image-control report ids: selection left, top, width, height, flag; cursor x, y.
constexpr int kSelectionFirst = 4, kSelectionLast = 8, kCursorX = 9, kCursorY = 10;

std::string Printf(const char* format, int value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string Degrees(double value, const char* positive, const char* negative) {
  char text[64];
  // The sign becomes a letter: -33.46 with N and S gives 33.5°S, and 0 takes the positive letter.
  // The degree sign is written as UTF-8, which QString::fromStdString expects.
  std::snprintf(text, sizeof text, "%.1f\xC2\xB0%s", std::fabs(value), value < 0 ? negative : positive);
  return text;
}

int ReportValue(CImageControl* control, int id) {
  return std::atoi(control->FormatReport(id, "%d").c_str());
}

// The display pixel at an imager column and line: the inverse of
// DisplayToImage, whose factor of 4 applies only above image format 1. The
// navigation's own integer mapping divides by 4 whatever the format and
// refuses the corner just past the frame, which a macro of the whole frame
// ends at: a visible-channel macro would come back a quarter of its size.
bool AreaCornerToDisplay(const CGVARNavigation& n, int column, int line, int out[2]) {
  if (!n.valid) return false;
  // Applies to the offset from the first column or line, not to the whole number: with firstColumn
  // 1000 and factor 4, column 5000 goes into ImageToDisplay as 1000 + 4000 / 4 = 2000.
  const double factor = n.imageFormat > 1 ? 4.0 : 1.0;
  // NaN makes the check below refuse the corner if ImageToDisplay writes nothing.
  double x = std::nan(""), y = std::nan("");
  n.ImageToDisplay(n.firstColumn + std::trunc((double(column) - n.firstColumn) / factor),
                   n.firstLine + std::trunc((double(line) - n.firstLine) / factor), &x, &y);
  x = n.IsColumnReversed() ? std::floor(x) : std::ceil(x);
  y = n.IsLineReversed() ? std::floor(y) : std::ceil(y);
  // The limit of 1e9 keeps both numbers inside the range of int, so the conversions below are
  // defined; on refusal out is left as it was.
  if (!std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > 1e9 || std::fabs(y) > 1e9) return false;
  out[0] = int(x);
  out[1] = int(y);
  return true;
}

// A companion of the level 0 file or its document: the path with its last
// three characters replaced.
std::string Companion(const std::string& path, const std::string& ending) {
  // For example, a/b.gl0 with qvd gives a/b.qvd. A path under three characters gives an empty
  // string, which LoadLevel0Files takes as no document.
  return path.size() >= 3 ? path.substr(0, path.size() - 3) + ending : std::string();
}

}  // namespace

CSubSamplerDlg::CSubSamplerDlg(QWidget* parent) : QDialog(parent) {
  setObjectName("GVAR sub-sampler");
  BuildControls();
}

CSubSamplerDlg::~CSubSamplerDlg() { WriteRemembered(); }

void CSubSamplerDlg::BuildControls() {
  setWindowTitle("Sub-sample settings");
  auto* layout = new QHBoxLayout(this);
  auto* side = new QVBoxLayout;
  layout->addLayout(side);

  auto* file = new QHBoxLayout;
  file->addWidget(new QLabel("L0 file:"));
  m_level0Text = new QLabel;
  m_level0Text->setObjectName("L0 file");
  file->addWidget(m_level0Text, 1);
  auto* choose = new QPushButton("Choose...");
  file->addWidget(choose);
  connect(choose, &QPushButton::clicked, this, &CSubSamplerDlg::OnChoose);
  side->addLayout(file);

  auto* levelBox = new QGroupBox("Sub-sample level");
  auto* levelLayout = new QHBoxLayout(levelBox);
  m_levelSlider = new QSlider(Qt::Horizontal);
  m_levelSlider->setObjectName("Sub-sample level");
  m_levelSlider->setRange(1, kMaxLevel);
  m_levelSlider->setTickInterval(5);
  m_levelSlider->setTickPosition(QSlider::TicksBelow);
  m_levelText = new QLabel;
  levelLayout->addWidget(m_levelSlider, 1);
  levelLayout->addWidget(m_levelText);
  side->addWidget(levelBox);
  connect(m_levelSlider, &QSlider::valueChanged, this, &CSubSamplerDlg::OnLevel);

  auto* area = new QGroupBox("Area");
  auto* areaLayout = new QGridLayout(area);
  const char* names[4] = {"X:", "Y:", "Width:", "Height:"};
  QLabel** texts[4] = {&m_xText, &m_yText, &m_widthText, &m_heightText};
  for (int i = 0; i < 4; ++i) {
    areaLayout->addWidget(new QLabel(names[i]), i / 2, (i % 2) * 2);
    *texts[i] = new QLabel;
    (*texts[i])->setObjectName(names[i]);
    areaLayout->addWidget(*texts[i], i / 2, (i % 2) * 2 + 1);
  }
  m_selectMaximum = new QPushButton("Select maximum");
  m_selectNone = new QPushButton("Select none");
  areaLayout->addWidget(m_selectMaximum, 2, 0, 1, 2);
  areaLayout->addWidget(m_selectNone, 2, 2, 1, 2);
  side->addWidget(area);
  connect(m_selectMaximum, &QPushButton::clicked, this, &CSubSamplerDlg::OnSelectMaximum);
  connect(m_selectNone, &QPushButton::clicked, this, &CSubSamplerDlg::OnSelectNone);

  auto* channels = new QGroupBox("Channels");
  auto* channelLayout = new QGridLayout(channels);
  const char* boxes[4] = {"Red", "Green", "Blue", "Grey"};
  for (int i = 0; i < 4; ++i) {
    channelLayout->addWidget(new QLabel(QString(boxes[i]) + ":"), i, 0);
    m_channels[i] = new QComboBox;
    m_channels[i]->setObjectName(boxes[i]);
    channelLayout->addWidget(m_channels[i], i, 1);
    m_oversample[i] = new QLabel("!");
    m_oversample[i]->setObjectName(QString(boxes[i]) + " oversample");
    m_oversample[i]->setToolTip("The channel's resolution is coarser than the sub-sample level");
    m_oversample[i]->setVisible(false);
    channelLayout->addWidget(m_oversample[i], i, 2);
    // QComboBox sends activated for the user's choice and not for setCurrentIndex, so the two
    // handlers can set the other boxes without calling each other.
    connect(m_channels[i], &QComboBox::activated, this, [this, i] {
      if (i == kGrey)
        OnGreyChannel();
      else
        OnColourChannel(i);
    });
  }
  side->addWidget(channels);

  auto* options = new QGroupBox("Options");
  auto* optionLayout = new QVBoxLayout(options);
  m_repairBox = new QCheckBox("Repair bad lines");
  optionLayout->addWidget(m_repairBox);
  connect(m_repairBox, &QCheckBox::toggled, this, [this](bool on) { m_repair = on; });
  auto* enhancement = new QHBoxLayout;
  m_enhancementLabel = new QLabel("Enhancement:");
  m_enhancementBox = new QComboBox;
  m_enhancementBox->setObjectName("Enhancement:");
  for (const auto& name : GetEnhancementTypeNames()) m_enhancementBox->addItem(QString::fromStdString(name));
  enhancement->addWidget(m_enhancementLabel);
  enhancement->addWidget(m_enhancementBox, 1);
  optionLayout->addLayout(enhancement);
  connect(m_enhancementBox, &QComboBox::activated, this, [this](int index) { m_enhancement = index; });
  m_overlays = new QPushButton("Overlays...");
  optionLayout->addWidget(m_overlays);
  connect(m_overlays, &QPushButton::clicked, this, &CSubSamplerDlg::OnOverlays);
  side->addWidget(options);

  auto* cursor = new QGroupBox("Cursor position");
  auto* cursorLayout = new QGridLayout(cursor);
  cursorLayout->addWidget(new QLabel("Latitude:"), 0, 0);
  cursorLayout->addWidget(new QLabel("Longitude:"), 1, 0);
  m_latitude = new QLabel;
  m_latitude->setObjectName("Latitude:");
  m_longitude = new QLabel;
  m_longitude->setObjectName("Longitude:");
  cursorLayout->addWidget(m_latitude, 0, 1);
  cursorLayout->addWidget(m_longitude, 1, 1);
  side->addWidget(cursor);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  m_ok = buttons->button(QDialogButtonBox::Ok);
  m_ok->setText("OK");
  m_ok->setEnabled(false);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  side->addWidget(buttons);
  side->addStretch();

  m_preview = new CImageControl;
  m_preview->setObjectName("Preview");
  m_preview->setMinimumSize(360, 360);
  layout->addWidget(m_preview, 1);
  // The sub-sampled view belongs to the dialog's other form and stays hidden here.
  m_subSampled = new CImageControl;
  m_subSampled->setVisible(false);
  layout->addWidget(m_subSampled);

  for (CImageControl* control : {m_preview, m_subSampled}) {
    control->Initialise();
    control->SetBackgroundColour(kBackground, false);
  }
  m_preview->SetMouseMode(CImageControl::MouseSelect);
  // The control posts its selection and cursor to the dialog only for ids
  // that have a report window.
  for (int id = kSelectionFirst; id <= kCursorY; ++id) {
    auto* sink = new QLabel(this);
    sink->setVisible(false);
    m_preview->AddReport(sink, id, "%d", false);
  }
  m_preview->SetNotificationWindow(this);

  // Comes after the preview and the OK button exist, because setting the slider can run OnLevel,
  // which uses both. The lists are filled next, as the grey box needs entries before it can stand
  // on the visible channel.
  ReadRemembered();
  FillChannelLists();
  m_channels[kGrey]->setCurrentIndex(1);
}

// Called while the controls are built and again by SetRegistryKey, so a new key replaces the level
// and options already shown. A key that can't be opened leaves everything as it was.
void CSubSamplerDlg::ReadRemembered() {
  HKEY key = nullptr;
  if (RegistryOpenKey(HKEY_CURRENT_USER, m_registryKey + "\\GVAR sub-sampler", &key, nullptr, true) != 0) return;
  std::string path;
  DWORD level = 1, repair = 1, enhancement = 1;
  RegistryReadString(key, "Path", &path, m_level0Folder);
  RegistryReadDword(key, "Sub-sample level", &level, 1);
  RegistryReadDword(key, "Repair bad lines", &repair, 1);
  RegistryReadDword(key, "Enhancement", &enhancement, 1);
  RegCloseKey(key);
  m_rememberedFolder = !path.empty();
  if (m_rememberedFolder) m_level0Folder = path;
  m_level = std::clamp(int(level), 1, kMaxLevel);
  m_repair = repair != 0;
  m_enhancement = int(enhancement);
  m_levelSlider->setValue(m_level);
  // The slider sends no signal when its value stays the same, so the text is set here as well.
  m_levelText->setText(QString::fromStdString(Printf("1:%d", m_level)));
  m_repairBox->setChecked(m_repair);
  m_enhancementBox->setCurrentIndex(std::clamp(m_enhancement, 0, kEnhancementTypeCount - 1));
}

void CSubSamplerDlg::SetRegistryKey(const std::string& key) {
  m_registryKey = key;
  ReadRemembered();
}

void CSubSamplerDlg::WriteRemembered() {
  HKEY key = nullptr;
  if (RegistryOpenKey(HKEY_CURRENT_USER, m_registryKey + "\\GVAR sub-sampler", &key, nullptr, true) != 0) return;
  RegistryWriteString(key, "Path", m_level0Folder);
  RegistryWriteDword(key, "Sub-sample level", DWORD(m_level));
  RegistryWriteDword(key, "Repair bad lines", m_repair ? 1 : 0);
  RegistryWriteDword(key, "Enhancement", DWORD(m_enhancement));
  RegCloseKey(key);
}

void CSubSamplerDlg::SetOverlays(const COverlays& overlays, bool defaultsOnly) {
  m_defaultOverlays = overlays;
  if (!defaultsOnly) m_macro.overlays = overlays;
}

// Takes a copy of the record and the file path from it. If that file is gone, the operator may
// pick another, whose path then replaces the one in the copy; on No or Cancel the old path stays
// and m_filePresent remains false, so no preview is loaded. The caller's record isn't touched.
void CSubSamplerDlg::LoadMacroSettings(const GVAR_MACRO_RECORD& macro) {
  m_macro = macro;
  m_level0Path = m_macro.referenceLevel0File;
  GetFileNameFromPath(m_level0Path, &m_level0Name);
  m_level0Text->setText(QString::fromStdString(m_level0Path));
  m_filePresent = false;
  if (!m_level0Path.empty()) {
    m_filePresent = std::filesystem::is_regular_file(m_level0Path);
    std::string chosen;
    if (!m_filePresent &&
        QMessageBox::question(isVisible() ? this : parentWidget(), "Sub-sample settings",
                              "The level 0 file associated with this macro no longer exists.\n\n"
                              "Do you want to choose an alternative?",
                              QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes &&
        ChooseLevel0File(&chosen)) {
      m_level0Path = chosen;
      m_macro.referenceLevel0File = chosen;
      GetFileNameFromPath(chosen, &m_level0Name);
      m_level0Text->setText(QString::fromStdString(chosen));
      m_filePresent = true;
    }
  }
  m_recordLoaded = true;
  const bool document = CGvarmacros::IsDocumentOutput(&m_macro);
  if (!document) {
    // A CineSat set is always made from the visible channel.
    m_channels[kGrey]->setCurrentIndex(1);
    for (int i = kRed; i <= kBlue; ++i) m_channels[i]->setCurrentIndex(0);
  }
  m_enhancementBox->setVisible(document);
  m_enhancementLabel->setVisible(document);
  m_overlays->setVisible(document);
  // Before the first show the files wait for showEvent, because the zoom is worked out from the
  // preview's size, which the layout settles when the dialog is shown.
  if (m_initialised) LoadLevel0Files(true);
}

void CSubSamplerDlg::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  if (m_initialised) return;
  m_initialised = true;
  if (m_recordLoaded) LoadLevel0Files(true);
}

bool CSubSamplerDlg::IsEnhancementShown() const { return m_enhancementBox->isVisibleTo(this); }

bool CSubSamplerDlg::GetMacroSettings(GVAR_MACRO_RECORD* macro) const {
  GVAR_MACRO_SCAN scan;
  // Checked before anything is written, so a failure leaves the caller's record as it was.
  if (!macro || !GetMacroScan(&scan)) return false;
  if (m_recordLoaded) {
    // With a loaded record, the fields this dialog doesn't edit are taken from it too; just the
    // name stays the caller's.
    const std::string name = macro->name;
    *macro = m_macro;
    macro->name = name;
  }
  macro->firstPixel = scan.firstPixel;
  macro->lastPixel = scan.lastPixel;
  macro->firstLine = scan.firstLine;
  macro->lastLine = scan.lastLine;
  macro->width = scan.width;
  macro->height = scan.height;
  macro->referenceLevel0File = m_level0Path;
  macro->redChannel = scan.redChannel;
  macro->greenChannel = scan.greenChannel;
  macro->blueChannel = scan.blueChannel;
  macro->greyChannel = scan.greyChannel;
  macro->enhancementType = std::int16_t(m_enhancement);
  macro->repair = m_repair ? 1 : 0;
  // Changes nothing after the full copy above, but without a loaded record it is what passes on
  // the overlays.
  macro->overlays = m_macro.overlays;
  return true;
}

// Returns false and leaves *path alone when the operator cancels. While this dialog is hidden, as
// when LoadMacroSettings runs before the first show, the file dialog gets the parent window
// instead.
bool CSubSamplerDlg::ChooseLevel0File(std::string* path) {
  CBrenlowFileDialog dlg(true, QString(), QString(), "OK", "Cancel", "GVAR level 0 files (*.gl0)|*.gl0||",
                         isVisible() ? this : parentWidget(), 1);
  dlg.setWindowTitle("Select GVAR level 0 file");
  dlg.SetPreviewRegistryKey(m_registryKey + "\\GVAR sub-sampler");
  if (!m_level0Folder.empty()) dlg.setDirectory(QString::fromStdString(m_level0Folder));
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return false;
  *path = dlg.selectedFiles().first().toStdString();
  return !path->empty();
}

void CSubSamplerDlg::OnChoose() {
  std::string path;
  if (ChooseLevel0File(&path)) LoadLevel0File(path);
}

void CSubSamplerDlg::OnOverlays() {
  m_macro.overlays.m_overlayFolder = m_overlayFolder;
  COverlaysDlg dlg(this);
  dlg.SetOverlays(&m_macro.overlays, &m_defaultOverlays);
  dlg.ShowDefaultsButton(false);
  dlg.exec();
}

bool CSubSamplerDlg::LoadLevel0File(const std::string& path) {
  m_level0Path = path;
  m_macro.referenceLevel0File = path;
  GetFileNameFromPath(path, &m_level0Name);
  GetFolderFromPath(path, &m_level0Folder);
  m_level0Text->setText(QString::fromStdString(path));
  m_filePresent = std::filesystem::is_regular_file(path);
  return LoadLevel0Files(false);
}

// Clears the view first, so a frame that can't be read leaves no picture or usable navigation of
// the previous one. The document names the view image and may carry navigation; the info file
// gives the satellite and supplies navigation if the document had none. Channels, selection and
// options follow, from the macro or from what stood before. The result tells whether the image was
// shown and says nothing about the navigation.
bool CSubSamplerDlg::LoadLevel0Files(bool fromMacro) {
  const RECT previous = m_selection;
  m_hasNavigation = false;
  m_satellite = 8;
  m_preview->ClearSelection();
  m_preview->ClearImage();
  // A frame whose level 0 file is gone is not shown, even when its document is left.
  const std::string document = m_filePresent ? Companion(m_level0Path, "qvd") : std::string();
  bool shown = false, navigated = false;
  CImageDocumentHeader header;
  if (!document.empty() && header.Load(document, true)) {
    std::string viewName, viewExtension;
    GetFileNameFromPath(header.String(2), &viewName);
    GetExtension(viewName, &viewExtension);
    if (!viewExtension.empty() && m_preview->LoadImage(Companion(document, viewExtension), 0, true, nullptr, true)) {
      shown = true;
      const std::string metafile = Companion(document, "nmf");
      if (std::filesystem::is_regular_file(metafile)) m_preview->LoadOverlayMetafile(metafile, true, true, false);
      m_preview->SetOverlayOffset(0, 0, false);
      const SIZE image = m_preview->GetImageSize();
      const int clientWidth = std::max(1, m_preview->width()), clientHeight = std::max(1, m_preview->height());
      // The reduction is a whole number: an image of 1000 by 800 in a client area of 360 by 360
      // gives max(800 / 360 + 1, 1000 / 360 + 1) = 3 and so a zoom of 1/3.
      m_preview->SetZoom(1.0 / std::max(image.cy / clientHeight + 1, image.cx / clientWidth + 1), true, false);
    }
    if (const auto* navigation = dynamic_cast<const CGVARNavigation*>(header.GetNavigation())) {
      m_navigation = *navigation;
      navigated = true;
    }
  }
  DocumentInfoFile::Values info;
  if (!document.empty() && DocumentInfoFile::ReadFile(Companion(document, "inf"), &info)) {
    m_satellite = info.satellite;
    if (!navigated) {
      m_navigation = CGVARNavigation();
      DocumentInfoFile::MakeNavigation(info, &m_navigation);
      navigated = true;
    }
  }
  m_hasNavigation = navigated && m_navigation.valid != 0;

  const bool documentOutput = CGvarmacros::IsDocumentOutput(&m_macro);
  if (fromMacro || !documentOutput) {
    // Without document output grey is at least 1, so a macro with grey 0 comes out as the visible
    // channel; with it, 0 stays and means that the colour boxes count.
    const int grey =
        std::clamp<int>(documentOutput ? m_macro.greyChannel : std::max<int>(1, m_macro.greyChannel), 0, 5);
    m_channels[kGrey]->setCurrentIndex(grey);
    const int colours[3] = {m_macro.redChannel, m_macro.greenChannel, m_macro.blueChannel};
    for (int i = kRed; i <= kBlue; ++i) m_channels[i]->setCurrentIndex(grey > 0 ? 0 : std::clamp(colours[i], 0, 5));
  }
  FillChannelLists();

  if (fromMacro) {
    m_maximumSelection = false;
    if (m_hasNavigation) {
      // lastPixel and lastLine lie inside the area, while the selection ends one past it, hence
      // the + 1 below; OnSelectionChanged takes the 1 off again.
      int first[2] = {0, 0}, last[2] = {0, 0};
      if (AreaCornerToDisplay(m_navigation, m_macro.firstPixel, m_macro.firstLine, first) &&
          AreaCornerToDisplay(m_navigation, m_macro.lastPixel + 1, m_macro.lastLine + 1, last))
        m_preview->SetSelection(first[0], first[1], last[0], last[1]);
    }
    // The level is worked back from the macro's span and output width.
    const int level = LevelForArea(m_macro.firstPixel, m_macro.lastPixel, m_macro.width);
    m_levelSlider->setValue(std::clamp(level, 1, kMaxLevel));
    m_enhancement = m_macro.enhancementType;
    m_enhancementBox->setCurrentIndex(std::clamp(m_enhancement, 0, kEnhancementTypeCount - 1));
    m_repair = m_macro.repair != 0;
    m_repairBox->setChecked(m_repair);
  } else if (m_maximumSelection) {
    // A maximum selection is made anew, as the new image may differ in size; another selection is
    // put back as it was.
    OnSelectMaximum();
  } else if (previous.right > previous.left) {
    m_preview->SetSelection(previous);
  }
  // The control's own reports arrive later through the event loop, so the area and the OK button
  // are brought up to date here.
  OnSelectionChanged();
  m_preview->update();
  return shown;
}

void CSubSamplerDlg::customEvent(QEvent* e) {
  if (e->type() != CReportEvent::kType) return QDialog::customEvent(e);
  const int id = static_cast<CReportEvent*>(e)->ReportId();
  if (id >= kSelectionFirst && id <= kSelectionLast)
    OnSelectionChanged();
  else if (id == kCursorX || id == kCursorY)
    OnCursor();
}

void CSubSamplerDlg::SetAreaTexts(const std::string& x, const std::string& y, const std::string& w,
                                  const std::string& h) {
  m_xText->setText(QString::fromStdString(x));
  m_yText->setText(QString::fromStdString(y));
  m_widthText->setText(QString::fromStdString(w));
  m_heightText->setText(QString::fromStdString(h));
}

// Turns the selected rectangle into the image area that GetArea and GetMacroScan use. Without
// navigation no area can be worked out: the texts go blank, OK is disabled and m_hasNavigation
// keeps GetMacroScan from using the old numbers.
void CSubSamplerDlg::OnSelectionChanged() {
  m_selection = m_preview->GetSelection();
  const RECT& r = m_selection;
  SIZE minimum{}, maximum{};
  m_preview->GetSelectionSizeLimits(&minimum, &maximum);
  // Remembered for the next file the operator picks, where LoadLevel0Files then selects the
  // maximum again. Limits of 0 don't count as a maximum.
  m_maximumSelection = maximum.cx > 0 && maximum.cy > 0 && r.right - r.left >= maximum.cx &&
                       r.bottom - r.top >= maximum.cy;
  const bool usable = r.right - r.left >= 1 && r.bottom - r.top >= 1;
  if (!m_hasNavigation) {
    SetAreaTexts("", "", "", "");
    m_ok->setEnabled(false);
    return;
  }
  int first[2] = {0, 0}, last[2] = {0, 0};
  m_navigation.DisplayToImage(r.left, r.top, first);
  m_navigation.DisplayToImage(r.right, r.bottom, last);
  // The frame's edges bound the area. The selection's right and bottom edges lie just outside it,
  // so a column of 5000 from DisplayToImage means that 4999 is the last one inside.
  m_firstColumn = std::max(first[0], int(m_navigation.firstColumn));
  m_firstLine = std::max(first[1], int(m_navigation.firstLine));
  m_lastColumn = std::min(last[0] - 1, int(m_navigation.lastColumn));
  m_lastLine = std::min(last[1] - 1, int(m_navigation.lastLine));
  GVAR_MACRO_SCAN macro;
  const bool sized = usable && GetMacroScan(&macro);
  SetAreaTexts(Printf("%d", first[0]), Printf("%d", first[1]), Printf("%d", sized ? macro.width : 0),
               Printf("%d", sized ? macro.height : 0));
  m_ok->setEnabled(usable);
  m_preview->update();
}

void CSubSamplerDlg::OnCursor() {
  m_latitude->clear();
  m_longitude->clear();
  if (!m_hasNavigation) return;
  double latitude = 0.0, longitude = 0.0;
  if (!m_navigation.DisplayToLatLon(ReportValue(m_preview, kCursorX), ReportValue(m_preview, kCursorY), &latitude,
                                    &longitude))
    return;
  m_latitude->setText(QString::fromStdString(FormatLatitude(latitude)));
  m_longitude->setText(QString::fromStdString(FormatLongitude(longitude)));
}

void CSubSamplerDlg::OnSelectMaximum() {
  // Set even without an image, so that a file picked next gets the maximum selection, unless
  // OnSelectionChanged works the flag out anew before that.
  m_maximumSelection = true;
  if (!m_preview->HasImage()) return;
  const SIZE image = m_preview->GetImageSize();
  SIZE minimum{}, maximum{};
  m_preview->GetSelectionSizeLimits(&minimum, &maximum);
  RECT r = m_selection;
  r.right = image.cx;
  r.bottom = image.cy;
  // Moves the left edge back until at least the maximum width lies between it and the image's
  // right edge. In an image 1000 wide, a maximum of 600 takes left from 700 to 400; a maximum of
  // 1200 gives -200, which the limit below turns into 0.
  r.left = std::min(int(r.left), int(r.right - maximum.cx));
  r.top = std::min(int(r.top), int(r.bottom - maximum.cy));
  r.left = std::max(0, int(r.left));
  r.top = std::max(0, int(r.top));
  m_preview->SetSelection(r);
  OnSelectionChanged();
}

void CSubSamplerDlg::OnSelectNone() {
  m_preview->ClearSelection();
  OnSelectionChanged();
}

void CSubSamplerDlg::OnLevel(int level) {
  m_level = std::clamp(level, 1, kMaxLevel);
  m_levelText->setText(QString::fromStdString(Printf("1:%d", m_level)));
  OnSelectionChanged();
  UpdateOversampleSigns();
}

void CSubSamplerDlg::FillChannelLists() {
  const auto texts = ChannelTexts(m_satellite);
  m_resolutions = ChannelResolutions(m_satellite);
  m_filling = true;
  for (QComboBox* box : m_channels) {
    // Clearing the box would lose the choice. An empty box answers -1, which becomes 0, the (none)
    // entry.
    const int index = std::max(0, box->currentIndex());
    box->clear();
    for (const auto& text : texts) box->addItem(QString::fromStdString(text));
    box->setCurrentIndex(index);
  }
  m_filling = false;
  UpdateOversampleSigns();
}

// Switches between grey and the three colours. From grey 1, choosing Red 4 sets Green and Blue to
// 4 and grey to 0; choosing Green 2 after that changes Green alone, giving 4, 2, 4. Choosing
// (none) for one colour empties all three and puts grey back on 1.
void CSubSamplerDlg::OnColourChannel(int box) {
  if (m_channels[box]->currentIndex() == 0) {
    for (int i = kRed; i <= kBlue; ++i) m_channels[i]->setCurrentIndex(0);
    m_channels[kGrey]->setCurrentIndex(1);
  } else {
    m_channels[kGrey]->setCurrentIndex(0);
    for (int i = kRed; i <= kBlue; ++i)
      if (m_channels[i]->currentIndex() == 0) m_channels[i]->setCurrentIndex(m_channels[box]->currentIndex());
  }
  UpdateOversampleSigns();
}

void CSubSamplerDlg::OnGreyChannel() {
  // Grey (none) puts all three colours on the visible channel, so that a channel stays chosen;
  // another grey empties them.
  const int colour = m_channels[kGrey]->currentIndex() == 0 ? 1 : 0;
  for (int i = kRed; i <= kBlue; ++i) m_channels[i]->setCurrentIndex(colour);
  UpdateOversampleSigns();
}

void CSubSamplerDlg::UpdateOversampleSigns() {
  for (int i = 0; i < 4; ++i) {
    const int index = m_channels[i]->currentIndex();
    // At level 2 a 4 km channel gets the sign, at level 4 it doesn't. The index test leaves out
    // (none) and stays within m_resolutions.
    m_oversample[i]->setVisible(index > 0 && index < 6 && m_level < m_resolutions[index]);
  }
}

std::array<int, 4> CSubSamplerDlg::GetChannels() const {
  std::array<int, 4> c{};
  for (int i = 0; i < 4; ++i) c[i] = std::max(0, m_channels[i]->currentIndex());
  // Grey 3 gives 3, 3, 3, 3 although the colour boxes show (none); LoadLevel0Files sets those
  // boxes back to 0 when such a macro returns.
  if (c[kGrey] > 0) c[kRed] = c[kGreen] = c[kBlue] = c[kGrey];
  return c;
}

void CSubSamplerDlg::GetArea(int* firstColumn, int* firstLine, int* lastColumn, int* lastLine) const {
  if (firstColumn) *firstColumn = m_firstColumn;
  if (firstLine) *firstLine = m_firstLine;
  if (lastColumn) *lastColumn = m_lastColumn;
  if (lastLine) *lastLine = m_lastLine;
}

bool CSubSamplerDlg::GetMacroScan(GVAR_MACRO_SCAN* macro) const {
  if (!macro || !m_hasNavigation || m_lastColumn < m_firstColumn || m_lastLine < m_firstLine) return false;
  // A copy, because the limits and scale of the selection must not alter m_navigation, which still
  // maps the whole preview.
  CGVARNavigation area = m_navigation;
  area.firstColumn = m_firstColumn;
  area.lastColumn = m_lastColumn;
  area.firstLine = m_firstLine;
  area.lastLine = m_lastLine;
  area.SetScale(m_level);
  macro->referenceLevel0File = m_level0Path;
  macro->firstPixel = m_firstColumn;
  macro->lastPixel = m_lastColumn;
  macro->firstLine = m_firstLine;
  macro->lastLine = m_lastLine;
  macro->width = area.GetWidth();
  macro->height = area.GetHeight();
  const auto c = GetChannels();
  macro->redChannel = std::int16_t(c[kRed]);
  macro->greenChannel = std::int16_t(c[kGreen]);
  macro->blueChannel = std::int16_t(c[kBlue]);
  macro->greyChannel = std::int16_t(c[kGrey]);
  return macro->width > 0 && macro->height > 0;
}

// Estimates the level by division and corrects it by one if the area's end is missed by more than
// a level. Columns 1000 to 4999 at width 1000 give 3999 / 1000, cut to 3; 1000 * 3 + 1000 = 4000
// lies below 4999 - 3, so the level becomes 4. If the width exceeds the span, the quotient 0 is
// raised to 1, the check may lower it again and the last line brings it back to 1.
int CSubSamplerDlg::LevelForArea(int firstColumn, int lastColumn, int width) {
  if (width <= 0) return 1;
  const double span = double(lastColumn) - firstColumn;
  int level = std::max(1, int(std::trunc(span / width)));
  const double d = std::trunc(double(width) * level) + firstColumn;
  if (d < double(lastColumn) - level)
    ++level;
  else if (d > double(lastColumn) + level)
    --level;
  return std::max(1, level);
}

// The place in the list is the channel number written to the macro, so the order must stay, and
// the resolutions in the texts must agree with ChannelResolutions.
std::array<std::string, 6> CSubSamplerDlg::ChannelTexts(int satellite) {
  return {"(none)",
          "Visible (1km)",
          "Near infra-red (4km)",
          satellite > 11 ? "Water vapour (4km)" : "Water vapour (8km)",
          "Infra-red 1 (4km)",
          satellite == 12 || satellite == 13 ? "Infra-red 2 (8km)" : "Infra-red 2 (4km)"};
}

std::array<int, 6> CSubSamplerDlg::ChannelResolutions(int satellite) {
  // Kilometres by channel number: satellite 8 gives 1, 1, 4, 8, 4, 4 and satellite 12 gives 1, 1,
  // 4, 4, 4, 8. The first place belongs to (none), which UpdateOversampleSigns passes over.
  return {1, 1, 4, satellite > 11 ? 4 : 8, 4, satellite == 12 || satellite == 13 ? 8 : 4};
}

std::string CSubSamplerDlg::FormatLatitude(double latitude) { return Degrees(latitude, "N", "S"); }

std::string CSubSamplerDlg::FormatLongitude(double longitude) { return Degrees(longitude, "E", "W"); }
