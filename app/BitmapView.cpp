/*
 * Copies a shared bitmap into a Qt image, draws it centred and scaled to fit, and turns mouse
 * positions back into bitmap pixels. Painting takes the bitmap's lock just for the copy and then
 * draws from that copy. It also records the size of the frame it drew, and the mouse mapping works
 * from that size, so moving the mouse takes no lock and finds no pixel before the first frame is
 * painted.
 */
#include "app/BitmapView.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <cstring>

#include "imaging/PLBmp.h"

QImage BitmapToImage(const PLBmp& bitmap) {
  const int width = bitmap.GetWidth(), height = bitmap.GetHeight(), bits = bitmap.GetBitsPerPixel();
  PLBYTE** lines = bitmap.GetLineArray();
  if (width <= 0 || height <= 0 || lines == nullptr) return QImage();
  QImage image;
  std::size_t rowBytes = 0;
  if (bits == 8) {
    image = QImage(width, height, QImage::Format_Indexed8);
    QVector<QRgb> table(256);
    const PLPixel32* palette = bitmap.GetPalette();
    for (int i = 0; i < 256; ++i) {
      if (palette && i < bitmap.GetNumColors()) {
        const PLBYTE* e = reinterpret_cast<const PLBYTE*>(&palette[i]);
        // The palette entry is read as bytes in the order blue, green, red. Indexes beyond the
        // palette get a grey ramp instead.
        table[i] = qRgb(e[2], e[1], e[0]);
      } else {
        table[i] = qRgb(i, i, i);
      }
    }
    image.setColorTable(table);
    rowBytes = static_cast<std::size_t>(width);
  } else if (bits == 32) {
    image = QImage(width, height, QImage::Format_RGB32);
    rowBytes = static_cast<std::size_t>(width) * 4;
  } else if (bits == 24) {
    image = QImage(width, height, QImage::Format_BGR888);
    rowBytes = static_cast<std::size_t>(width) * 3;
  } else {
    return QImage();
  }
  if (image.isNull()) return image;
  // Qt pads each scan line to a multiple of four bytes, so rows are copied one at a time: a 24-bit
  // row 5 pixels wide has 15 bytes in a 16-byte line.
  for (int y = 0; y < height; ++y) std::memcpy(image.scanLine(y), lines[y], rowBytes);
  return image;
}

CBitmapView::CBitmapView(QWidget* parent) : QWidget(parent) {
  setMouseTracking(true);
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, p.color(QPalette::Mid));
  setPalette(p);
}

void CBitmapView::SetBitmap(PLBmp* bitmap) {
  m_bitmap = bitmap;
  update();
}

QRect CBitmapView::TargetRect(int width, int height) const {
  if (width <= 0 || height <= 0) return QRect();
  // For example, a 400x200 bitmap in a 200x200 widget is fitted to 200x100 and placed at (0, 50).
  const QSize fitted = QSize(width, height).scaled(size(), Qt::KeepAspectRatio);
  return QRect(QPoint((this->width() - fitted.width()) / 2, (this->height() - fitted.height()) / 2), fitted);
}

bool CBitmapView::WidgetToBitmap(const QPoint& position, int* x, int* y) const {
  if (m_bitmap == nullptr || m_lastSize.isEmpty()) return false;
  const QRect target = TargetRect(m_lastSize.width(), m_lastSize.height());
  if (!target.contains(position) || target.width() <= 0 || target.height() <= 0) return false;
  *x = (position.x() - target.x()) * m_lastSize.width() / target.width();
  *y = (position.y() - target.y()) * m_lastSize.height() / target.height();
  return true;
}

void CBitmapView::paintEvent(QPaintEvent*) {
  if (m_bitmap == nullptr) return;
  QImage image;
  // A short wait: the scan thread holds the lock only while it draws a line.
  if (m_bitmap->Lock(50)) {
    image = BitmapToImage(*m_bitmap);
    m_bitmap->Unlock();
  }
  // A lock not gained in time or a pixel depth that cannot be converted leaves just the background
  // for this paint.
  if (image.isNull()) return;
  m_lastSize = image.size();
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(TargetRect(image.width(), image.height()), image);
}

void CBitmapView::mouseMoveEvent(QMouseEvent* event) {
  int x = -1, y = -1;
  if (!WidgetToBitmap(event->position().toPoint(), &x, &y)) x = y = -1;
  emit CursorMoved(x, y);
}

void CBitmapView::leaveEvent(QEvent*) { emit CursorMoved(-1, -1); }
