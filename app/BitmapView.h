#pragma once
// Shows a bitmap that a worker may be drawing into, scaled to fit; the
// bitmap's own lock is taken only while a frame is painted.
#include <QWidget>

class PLBmp;

class CBitmapView : public QWidget {
  Q_OBJECT
 public:
  explicit CBitmapView(QWidget* parent = nullptr);
  void SetBitmap(PLBmp* bitmap);
  PLBmp* Bitmap() const { return m_bitmap; }
  // The bitmap pixel under a widget position; false outside the image.
  bool WidgetToBitmap(const QPoint& position, int* x, int* y) const;

 signals:
  // Bitmap coordinates under the mouse, or (-1, -1) when it left the image.
  void CursorMoved(int x, int y);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QRect TargetRect(int width, int height) const;

  PLBmp* m_bitmap = nullptr;
  QSize m_lastSize;
};

// A copy of the bitmap as a Qt image (8-bit through its palette); null for
// an empty bitmap. The caller holds the bitmap's lock.
class QImage;
QImage BitmapToImage(const PLBmp& bitmap);
