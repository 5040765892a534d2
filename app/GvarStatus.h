#pragma once
// The Status page: block counts and line widths of the current frame, the
// image and navigation texts of the main window, the bad/missing block
// report, the 24-hour data-quality chart and the receiver status dialog.
// It keeps no data of its own: everything is read from the window and the
// main scanner when it refreshes.
#include <QImage>
#include <QWidget>
#include <array>

class CTessmirDlg;
class CTessmirApp;
class QLabel;
class QPlainTextEdit;
class QPushButton;

class CGvarStatus : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kChartWidth = 145;
  static constexpr int kChartHeight = 51;
  static constexpr int kBlockRows = 16;

  CGvarStatus(CTessmirDlg& window, QWidget* parent = nullptr);

  void Update(bool newImage, bool scrollReport);
  void OnReceiverStatus();

  // The quality chart: one bar per hour, the oldest at the left; a gauge
  // value of 0 (no block missing) is a full bar, 100 a bar of one pixel.
  static void DrawQualityChart(const std::array<double, 24>& history, QImage* image);
  const QImage& QualityImage() const { return m_qualityImage; }

 protected:
  // Shown again: everything is refreshed, the report keeps its scroll position.
  void showEvent(QShowEvent* event) override;

 private:
  CTessmirDlg& m_window;
  CTessmirApp& m_app;
  QImage m_qualityImage;

  QLabel* m_time = nullptr;
  std::array<QLabel*, kBlockRows> m_counts{};  // null for the rows not shown
  std::array<QLabel*, 10> m_pixels{};          // block ids 1 to 10
  QLabel* m_totalGoodLines = nullptr;
  QLabel* m_spacecraft = nullptr;
  QLabel* m_lines = nullptr;
  QLabel* m_imagePixels = nullptr;
  QLabel* m_quality = nullptr;
  QPlainTextEdit* m_report = nullptr;
  QPushButton* m_receiverStatus = nullptr;
  QLabel* m_subSatellite = nullptr;
  QLabel* m_gridBias = nullptr;
};
