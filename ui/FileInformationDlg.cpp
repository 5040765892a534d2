/*
 * Shows a file's details and previews it in one of two controls. The owner sets the folder and the
 * registry key, then calls Open, which reads the preview tick, starts both controls and fixes the
 * panel's width. After that SetDetails fills the texts, ShowDetails swaps them with the "(not
 * available)" line, and ShowPreview remembers a path and loads it through RefreshPreview. Where
 * there is no picture to show, ClearPreview empties both controls. The tick is written back when
 * the panel is destroyed.
 */
#include "ui/FileInformationDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/AnimationControl.h"
#include "ui/ElidedLabel.h"
#include "ui/FilePreviewSetting.h"
#include "ui/ImageControl.h"

namespace {

// The widest detail text the panel makes room for: a time whose zone offset
// is unknown.
constexpr const char* kWidestDetail = "23:59:59 (GMT offset unknown)";

}  // namespace

CFileInformationDlg::CFileInformationDlg(QWidget* parent) : QWidget(parent) {
  setObjectName("fileInformation");
  const char* labels[] = {"Date:", "Time:", "Size:", "Satellite:", "Format:", "Type:"};
  const char* names[] = {"date", "time", "size", "satellite", "format", "type"};
  auto* grid = new QGridLayout;
  for (int i = 0; i < 6; ++i) {
    m_labels[i] = new QLabel(labels[i], this);
    m_texts[i] = new CElidedLabel(QString(), this);
    m_texts[i]->setObjectName(names[i]);
    grid->addWidget(m_labels[i], i, 0);
    grid->addWidget(m_texts[i], i, 1);
  }
  grid->setColumnStretch(1, 1);
  m_grid = grid;
  m_notAvailable = new QLabel("(not available)", this);
  m_notAvailable->setObjectName("notAvailable");
  m_notAvailable->setAlignment(Qt::AlignCenter);
  m_preview = new QCheckBox("Preview:", this);
  m_preview->setObjectName("preview");
  m_image = new CImageControl(this);
  m_image->setObjectName("previewImage");
  m_image->setMinimumSize(200, 200);
  m_animation = new CAnimationControl(this);
  m_animation->setObjectName("previewAnimation");
  m_animation->setMinimumSize(200, 200);
  auto* views = new QGridLayout;
  // Both controls share one cell and so lie on top of each other; RefreshPreview and ClearPreview
  // see to it that at most one is visible.
  views->addWidget(m_image, 0, 0);
  views->addWidget(m_animation, 0, 0);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addWidget(m_notAvailable);
  layout->addWidget(m_preview);
  layout->addLayout(views, 1);
  connect(m_preview, &QCheckBox::toggled, this, &CFileInformationDlg::OnPreviewTicked);
}

CFileInformationDlg::~CFileInformationDlg() { SaveSetting(); }

void CFileInformationDlg::SaveSetting() {
  // Before Open the box does not yet hold the stored setting, so saving then would overwrite the
  // user's choice with an unticked box.
  if (m_opened && !m_saved && !m_registryKey.empty()) {
    m_saved = true;
    CFilePreviewSetting::Write(m_registryKey, m_preview->isChecked());
  }
}

void CFileInformationDlg::Open() {
  if (m_opened) return;
  // The folder is handed on further down, so SetTempFolder has no effect on the animation control
  // once Open has run.
  if (m_tempFolder.empty()) m_tempFolder = QDir::tempPath().toStdString();
  {
    // Without the blocker, ticking the box would run OnPreviewTicked and reach the controls before
    // they are initialised.
    const QSignalBlocker block(m_preview);
    m_preview->setChecked(CFilePreviewSetting::Read(m_registryKey));
  }
  m_image->Initialise();
  m_image->SetBackgroundColour(0x404040, false);
  m_image->SetStretchMode(HALFTONE);
  m_animation->SetWorkingFolder(m_tempFolder);
  m_animation->SetFirstFrameOnly(true);
  m_animation->Initialise();
  m_animation->ShowTimeStamp(false, false);
  m_animation->SetFitMode(CAnimationControl::fitToControl);
  m_opened = true;
  FixSize();
  ShowDetails(false);
}

// The room the details take when they appear, from the start: the dialog's
// file list and buttons beside the panel keep their places.
void CFileInformationDlg::FixSize() {
  // Applies the style first, since a style sheet may change the fonts measured below.
  ensurePolished();
  int labels = 0;
  for (QLabel* label : m_labels) labels = std::max(labels, label->sizeHint().width());
  const int spacing = std::max(m_grid->horizontalSpacing(), style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing));
  const QMargins margins = layout()->contentsMargins();
  const int details = margins.left() + labels + spacing +
                      m_texts[1]->fontMetrics().horizontalAdvance(kWidestDetail) + margins.right();
  setFixedWidth(std::max(layout()->sizeHint().width(), details));
  setMinimumHeight(layout()->minimumSize().height());
}

void CFileInformationDlg::SetDetails(const CFileDetails& d) {
  // The order must match the labels in the constructor and the list in GetDetails, as the index
  // alone ties a text to its row.
  const std::string* texts[] = {&d.date, &d.time, &d.size, &d.satellite, &d.format, &d.type};
  for (int i = 0; i < 6; ++i) m_texts[i]->setText(QString::fromStdString(*texts[i]));
}

CFileDetails CFileInformationDlg::GetDetails() const {
  CFileDetails d;
  std::string* texts[] = {&d.date, &d.time, &d.size, &d.satellite, &d.format, &d.type};
  for (int i = 0; i < 6; ++i) *texts[i] = m_texts[i]->text().toStdString();
  return d;
}

void CFileInformationDlg::ShowDetails(bool show) {
  m_notAvailable->setVisible(!show);
  if (!show) {
    // With the path forgotten, choosing the same file again loads it anew instead of stopping at
    // ShowPreview's comparison.
    m_previewPath.clear();
    m_previewIsAnimation = false;
    ClearPreview();
  }
  for (int i = 0; i < 6; ++i) {
    m_labels[i]->setVisible(show);
    m_texts[i]->setVisible(show);
  }
  m_preview->setVisible(show);
  update();
}

// isVisibleTo answers as if the panel were on screen, so the result is right even before the
// dialog is shown.
bool CFileInformationDlg::AreDetailsShown() const { return !m_notAvailable->isVisibleTo(this); }

void CFileInformationDlg::ShowPreview(const std::string& path, bool animation) {
  if (path == m_previewPath) return;
  // Kept even while the preview is unticked, so that ticking the box later can load this file.
  m_previewPath = path;
  m_previewIsAnimation = animation;
  RefreshPreview();
}

void CFileInformationDlg::RefreshPreview() {
  // A document without a view, or the preview switched off: no picture,
  // least of all the previous file's.
  if (m_previewPath.empty() || !m_preview->isChecked()) {
    ClearPreview();
    return;
  }
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // Counts attempts, failed ones included.
  ++m_loads;
  m_image->ClearImage();
  m_animation->Unload(false);
  bool ok = false;
  if (m_previewIsAnimation) {
    ok = m_animation->LoadAnimation(m_previewPath, false, false, nullptr, false);
  } else {
    // The image view is a bitmap file, shown at its own depth.
    ok = m_image->LoadImage(m_previewPath, 0, true, nullptr, true) && m_image->ResizeImageToFit();
  }
  QApplication::restoreOverrideCursor();
  if (!ok) {
    ClearPreview();
    return;
  }
  m_image->setVisible(!m_previewIsAnimation);
  m_animation->setVisible(m_previewIsAnimation);
  m_animation->update();
  m_image->update();
}

void CFileInformationDlg::ClearPreview() {
  m_image->ClearImage();
  m_image->update();
  // With a path but no picture the empty image control stays and keeps its place; with no path it
  // goes too.
  m_image->setVisible(!m_previewPath.empty());
  m_animation->Unload(true);
  m_animation->setVisible(false);
}

void CFileInformationDlg::OnPreviewTicked(bool on) {
  if (on)
    RefreshPreview();
  else
    ClearPreview();
}
