/*
 * Builds the status page once in the constructor and refills its labels, report and chart on
 * demand from the main window and the application's scanner. Update is the refresh path: the
 * window's texts come first, then the line widths and block counts from the scanner, and for a new
 * image the report and the chart as well. Showing the page runs the same path. The chart is
 * painted into an image that the page owns and then handed to a label as a pixmap, so a repaint
 * needs both steps.
 */
#include "app/GvarStatus.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/ReceiverStatusDlg.h"
#include "app/TessmirApp.h"
#include "app/TessmirDlg.h"

namespace {

constexpr QRgb kWhite = qRgb(255, 255, 255);
constexpr QRgb kBar = qRgb(100, 100, 100);
constexpr QRgb kBarBackground = qRgb(240, 240, 240);

QLabel* Value(QWidget* parent, const QString& name) {
  QLabel* label = new QLabel(parent);
  label->setObjectName(name);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  label->setMinimumWidth(48);
  return label;
}

// Wrapped within the page's width: a long text never widens the window.
QLabel* TextValue(QWidget* parent, const char* name) {
  QLabel* label = new QLabel(parent);
  label->setObjectName(name);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  label->setWordWrap(true);
  label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  return label;
}

QString Blank(const std::string& text) { return " " + QString::fromStdString(text); }

}  // namespace

CGvarStatus::CGvarStatus(CTessmirDlg& window, QWidget* parent)
    : QWidget(parent), m_window(window), m_app(window.App()) {
  setObjectName("statusPage");
  QVBoxLayout* page = new QVBoxLayout(this);

  // Block ids shown, with their row names; ids 12 to 14 are counted but not shown.
  struct Row {
    int id;
    const char* name;
  };
  static const Row kRows[] = {{0, "Doc"},   {1, "IR1"},   {2, "IR2"},   {3, "VIS1"},  {4, "VIS2"},
                              {5, "VIS3"},  {6, "VIS4"},  {7, "VIS5"},  {8, "VIS6"},  {9, "VIS7"},
                              {10, "VIS8"}, {11, "SAD"},  {15, "Idle"}};
  QGroupBox* blocks = new QGroupBox("Blocks", this);
  QGridLayout* grid = new QGridLayout(blocks);
  grid->addWidget(new QLabel("Time:", blocks), 0, 0);
  m_time = TextValue(blocks, "time");
  grid->addWidget(m_time, 0, 1, 1, 2);
  grid->addWidget(new QLabel("Type:", blocks), 1, 0);
  grid->addWidget(new QLabel("Count:", blocks), 1, 1, Qt::AlignRight);
  grid->addWidget(new QLabel("Pixels:", blocks), 1, 2, Qt::AlignRight);
  int line = 2;
  for (const Row& row : kRows) {
    grid->addWidget(new QLabel(row.name, blocks), line, 0);
    // Indexed by block id, not by row: Idle sits in the thirteenth block row but in slot 15. Slots
    // 12 to 14 stay null, which Update has to test for.
    m_counts[row.id] = Value(blocks, QString("count%1").arg(row.id));
    grid->addWidget(m_counts[row.id], line, 1);
    // Only ids 1 to 10 have a width, stored one slot lower: IR1 (id 1) uses m_pixels[0] and VIS8
    // (id 10) uses m_pixels[9].
    if (row.id >= 1 && row.id <= 10) {
      m_pixels[row.id - 1] = Value(blocks, QString("pixels%1").arg(row.id));
      grid->addWidget(m_pixels[row.id - 1], line, 2);
    }
    ++line;
  }
  // line is 15 here: two heading rows and thirteen block rows lie above.
  grid->addWidget(new QLabel("Total good lines:", blocks), line, 0, 1, 2);
  m_totalGoodLines = Value(blocks, "totalGoodLines");
  grid->addWidget(m_totalGoodLines, line, 2);

  QVBoxLayout* right = new QVBoxLayout;
  QGroupBox* image = new QGroupBox("Image", this);
  QGridLayout* imageGrid = new QGridLayout(image);
  m_spacecraft = TextValue(image, "spacecraft");
  m_lines = TextValue(image, "lines");
  m_imagePixels = TextValue(image, "imagePixels");
  imageGrid->addWidget(new QLabel("Spacecraft:", image), 0, 0);
  imageGrid->addWidget(m_spacecraft, 0, 1);
  imageGrid->addWidget(new QLabel("Lines:", image), 1, 0);
  imageGrid->addWidget(m_lines, 1, 1);
  imageGrid->addWidget(new QLabel("Pixels:", image), 2, 0);
  imageGrid->addWidget(m_imagePixels, 2, 1);
  imageGrid->setColumnStretch(1, 1);
  right->addWidget(image);

  QGroupBox* quality = new QGroupBox("Data quality", this);
  QGridLayout* qualityGrid = new QGridLayout(quality);
  // DrawQualityChart accepts only 32-bit images of at least this size; with another format the
  // chart would stay white.
  m_qualityImage = QImage(kChartWidth, kChartHeight, QImage::Format_RGB32);
  m_qualityImage.fill(kWhite);
  m_quality = new QLabel(quality);
  m_quality->setObjectName("qualityChart");
  m_quality->setToolTip("(quality)");
  m_quality->setFixedSize(kChartWidth, kChartHeight);
  m_quality->setPixmap(QPixmap::fromImage(m_qualityImage));
  qualityGrid->addWidget(m_quality, 0, 0, 1, 3, Qt::AlignHCenter);
  qualityGrid->addWidget(new QLabel("T+24", quality), 1, 0, Qt::AlignLeft);
  qualityGrid->addWidget(new QLabel("hours", quality), 1, 1, Qt::AlignHCenter);
  qualityGrid->addWidget(new QLabel("T+1", quality), 1, 2, Qt::AlignRight);
  right->addWidget(quality);
  right->addStretch(1);

  QHBoxLayout* top = new QHBoxLayout;
  top->addWidget(blocks);
  top->addLayout(right, 1);
  page->addLayout(top);

  page->addWidget(new QLabel("Bad/missing block report:", this));
  m_report = new QPlainTextEdit(this);
  m_report->setObjectName("blockReport");
  m_report->setReadOnly(true);
  page->addWidget(m_report, 1);
  m_receiverStatus = new QPushButton("Receiver status...", this);
  m_receiverStatus->setObjectName("receiverStatus");
  // Keeps the Enter key from pressing this button when the page lies in a dialog.
  m_receiverStatus->setAutoDefault(false);
  page->addWidget(m_receiverStatus, 0, Qt::AlignRight);
  connect(m_receiverStatus, &QPushButton::clicked, this, [this] { OnReceiverStatus(); });

  QGroupBox* navigation = new QGroupBox("Navigation", this);
  QGridLayout* navigationGrid = new QGridLayout(navigation);
  m_subSatellite = TextValue(navigation, "subSatellite");
  m_gridBias = TextValue(navigation, "gridBias");
  navigationGrid->addWidget(new QLabel("Sub-satellite point:", navigation), 0, 0);
  navigationGrid->addWidget(m_subSatellite, 0, 1);
  navigationGrid->addWidget(new QLabel("Grid bias:", navigation), 1, 0);
  navigationGrid->addWidget(m_gridBias, 1, 1);
  navigationGrid->setColumnStretch(1, 1);
  page->addWidget(navigation);

  // The report has its text from the start; the value labels stay empty until the first Update.
  QString report = QString::fromStdString(m_window.BlockReport());
  report.replace("\r\n", "\n");
  m_report->setPlainText(report);
}

// The labels are refreshed on each call. The report and the chart follow only with newImage, and
// scrollReport has an effect only together with it.
void CGvarStatus::Update(bool newImage, bool scrollReport) {
  m_spacecraft->setText(Blank(m_window.SpacecraftText()));
  m_lines->setText(Blank(m_window.LineRangeText()));
  m_imagePixels->setText(Blank(m_window.PixelRangeText()));
  m_subSatellite->setText(Blank(m_window.SubSatelliteText()));
  m_gridBias->setText(Blank(m_window.GridBiasText()));
  m_time->setText(Blank(m_window.ImageTimeText()));

  CGvarscan& scanner = m_app.m_scanner;
  std::array<DWORD, 31> widths{};
  const bool haveWidths = scanner.GetLineDocumentationTable(&widths);
  // widths[i] belongs to block id i + 1, so the first 10 of the 31 entries are shown. Without a
  // table the cells are emptied rather than left with old numbers.
  for (std::size_t i = 0; i < m_pixels.size(); ++i)
    m_pixels[i]->setText(haveWidths ? QString("%1 ").arg(widths[i]) : QString());

  std::array<DWORD, 32> counters{};
  // Without counters the counts and the total are cleared and the refresh ends here, so the report
  // and the chart keep what they last showed.
  if (!scanner.GetBlockIdCounters(&counters)) {
    for (QLabel* count : m_counts)
      if (count) count->clear();
    m_totalGoodLines->clear();
    return;
  }
  DWORD total = 0;
  for (int id = 0; id < kBlockRows; ++id) {
    if (m_counts[id]) m_counts[id]->setText(QString("%1 ").arg(counters[id]));
    // The total is the largest count of ids 0 to 10 times 8, not a sum: 100 Doc blocks and 98 IR1
    // blocks give max(800, 784) = 800. SAD and Idle blocks do not take part.
    if (id <= 10) total = std::max<DWORD>(total, 8 * counters[id]);
  }
  // With nothing counted yet the last total stays.
  if (total > 0) m_totalGoodLines->setText(QString("%1 ").arg(total));

  if (!newImage) return;
  QString report = QString::fromStdString(m_window.BlockReport());
  report.replace("\r\n", "\n");
  m_report->setPlainText(report);
  if (scrollReport) {
    // ensureCursorVisible follows the text cursor, so the cursor has to be at the end before the
    // last lines can come into view.
    QTextCursor end = m_report->textCursor();
    end.movePosition(QTextCursor::End);
    m_report->setTextCursor(end);
    m_report->ensureCursorVisible();
  }
  if (m_qualityImage.isNull()) return;
  DrawQualityChart(m_window.QualityHistory().Values(), &m_qualityImage);
  m_quality->setPixmap(QPixmap::fromImage(m_qualityImage));
}

void CGvarStatus::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  Update(true, false);
}

// Each bar is 5 columns wide with a white column between neighbours: bar 0 covers columns 1 to 5,
// bar 23 covers 139 to 143, and 24 * 6 + 1 gives the width of 145. A null, smaller or not 32-bit
// image is left untouched; in a larger one only the top left 145 x 51 pixels change.
void CGvarStatus::DrawQualityChart(const std::array<double, 24>& history, QImage* image) {
  if (image == nullptr || image->depth() != 32 || image->width() < kChartWidth || image->height() < kChartHeight)
    return;
  for (int row = 0; row < kChartHeight; ++row) {
    QRgb* pixels = reinterpret_cast<QRgb*>(image->scanLine(row));
    std::fill(pixels, pixels + kChartWidth, kWhite);
    // Rows 0 and 50 stay white as the upper and lower edge.
    if (row < 1 || row > 49) continue;
    for (int bar = 0; bar < 24; ++bar) {
      // A damaged value must still give a bar within the chart.
      const double value = std::isfinite(history[bar]) ? std::clamp(history[bar], 0.0, 100.0) : 100.0;
      // Value 0 gives height 49, rows 1 to 49. Value 50 gives 49 - 24 = 25, rows 25 to 49. Value
      // 100 gives 0, which the clamp raises to 1, so row 49 still shows the bar.
      const int height = std::clamp(49 - static_cast<int>(value * 0.49), 1, 49);
      const QRgb colour = row >= 50 - height ? kBar : kBarBackground;
      std::fill(pixels + 6 * bar + 1, pixels + 6 * bar + 6, colour);
    }
  }
}

// The dialog is set up before exec, which blocks until it is closed. It is given a plain pointer
// to the settings, which the application object still holds.
void CGvarStatus::OnReceiverStatus() {
  CReceiverStatusDlg dialog(this);
  dialog.SetReceiverType(static_cast<int>(m_app.m_receiverType));
  dialog.SetSettings(m_app.m_receiverSettings.get());
  dialog.SetMode(3);
  dialog.exec();
}
