#pragma once
// Shared pieces of the control tests: a shown image control of a given
// view size, real mouse events, and reading the painted pixels.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>
#include <QToolTip>
#include <QWheelEvent>
#include <QWidget>
#include <memory>

#include "ui/ImageControl.h"

// A dialog holding one image control whose view (without scroll bars) is
// viewWidth x viewHeight.
struct ControlHost {
  ControlHost(int viewWidth, int viewHeight, bool show = true) {
    dialog = std::make_unique<QWidget>();
    dialog->resize(viewWidth + 40, viewHeight + 40);
    control = new CImageControl(dialog.get());
    const QMargins m = control->contentsMargins();
    control->setGeometry(10, 10, viewWidth + m.left() + m.right(), viewHeight + m.top() + m.bottom());
    if (show) {
      dialog->show();
      EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    }
    control->Initialise();
  }
  // A report window of the dialog registered for `id`.
  QLineEdit* Report(int id, const char* format = "%d") {
    auto* edit = new QLineEdit(dialog.get());
    control->AddReport(edit, id, format, true);
    return edit;
  }
  std::unique_ptr<QWidget> dialog;
  CImageControl* control = nullptr;
};

inline QPoint ViewPoint(CImageControl* c, int x, int y) {
  const RECT v = c->GetViewRect();
  return QPoint(v.left + x, v.top + y);
}

inline void SendMouse(QWidget* w, QEvent::Type type, QPoint p, Qt::MouseButton button, Qt::MouseButtons buttons,
                      Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QMouseEvent e(type, QPointF(p), w->mapToGlobal(QPointF(p)), button, buttons, mods);
  QApplication::sendEvent(w, &e);
}
inline void Move(QWidget* w, QPoint p, Qt::MouseButtons buttons = Qt::NoButton) {
  SendMouse(w, QEvent::MouseMove, p, Qt::NoButton, buttons);
}
inline void Press(QWidget* w, QPoint p, Qt::MouseButton b = Qt::LeftButton) {
  SendMouse(w, QEvent::MouseButtonPress, p, b, b);
}
inline void Release(QWidget* w, QPoint p, Qt::MouseButton b = Qt::LeftButton) {
  SendMouse(w, QEvent::MouseButtonRelease, p, b, Qt::NoButton);
}
inline void Wheel(QWidget* w, QPoint p, int delta) {
  QWheelEvent e(QPointF(p), w->mapToGlobal(QPointF(p)), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                Qt::NoScrollPhase, false);
  QApplication::sendEvent(w, &e);
}

inline QImage Rendered(QWidget* w) { return w->grab().toImage().convertToFormat(QImage::Format_RGB32); }

// Fills an 8-bit grey image so that each block x block square has its own
// grey level; the palette entry i is grey i.
inline void FillBlocks(PLBmp* bmp, int block) {
  PLBYTE** lines = bmp->GetLineArray();
  for (int y = 0; y < bmp->GetHeight(); ++y)
    for (int x = 0; x < bmp->GetWidth(); ++x) lines[y][x] = PLBYTE(((x / block) * 37 + (y / block) * 11) % 251);
}

// Rests the mouse on a widget as the operator does; the tooltip that comes
// up, or nothing when none does.
inline QString HoverText(QWidget* w, QPoint at = QPoint(-1, -1)) {
  QToolTip::hideText();
  (void)QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 2000);
  if (at.x() < 0) at = w->rect().center();
  QTest::mouseMove(w, at);
  (void)QTest::qWaitFor([] { return QToolTip::isVisible(); }, 2000);
  return QToolTip::isVisible() ? QToolTip::text() : QString();
}
