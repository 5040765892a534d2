/*
 * Paints frames around edit and static widgets, gives a button hot and pressed states, and cuts a
 * bitmap strip into masked tiles. The paint events let the Qt base class draw first, then ask for
 * a themed border and fall back to a plain sunken panel. The border's handle is opened at first
 * use, kept for later paints and closed on a style change or at destruction. The button turns keys
 * into mouse presses and makes a double click count as two clicks.
 */
#include "ui/ThemedControl.h"

#include <QBitmap>
#include <QKeyEvent>
#include <QPainter>
#include <QRegion>
#include <QScrollBar>
#include <QStyle>
#include <qdrawutil.h>

namespace {

// Adds the size to the origin because QRect::right() and bottom() are one less than RECT needs: a
// width of 100 at 0 must give 100, not 99.
RECT ToRECT(const QRect& r) { return RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }

QScrollBar* VisibleBar(QWidget* window, Qt::Orientation o) {
  // Looks at direct children alone. isVisibleTo also accepts a bar whose window is not on the
  // screen yet; a disabled bar counts as absent.
  for (QScrollBar* bar : window->findChildren<QScrollBar*>(Qt::FindDirectChildrenOnly))
    if (bar->orientation() == o && bar->isVisibleTo(window) && bar->isEnabled()) return bar;
  return nullptr;
}

}  // namespace

CThemedControl::~CThemedControl() {
  // Closing needs m_helper, which still exists here because members are destroyed after this body
  // has run.
  CloseTheme();
  CloseScrollbarTheme();
}

bool CThemedControl::OpenTheme(QWidget* window, const char* classList, bool reuse) {
  // With reuse, an open handle is kept whatever window and class list are passed; another class
  // takes effect after CloseTheme or with reuse false.
  if (reuse && m_hTheme) return true;
  CloseTheme();
  if (CXThemeHelper::IsAvailable()) m_hTheme = m_helper.OpenThemeData(window, classList);
  return m_hTheme != nullptr;
}

bool CThemedControl::OpenScrollbarTheme(QWidget* window, const char* classList, bool reuse) {
  // A handle of its own lets the border and the size box be drawn with different classes in the
  // same paint.
  if (reuse && m_hScrollbarTheme) return true;
  CloseScrollbarTheme();
  if (CXThemeHelper::IsAvailable()) m_hScrollbarTheme = m_helper.OpenThemeData(window, classList);
  return m_hScrollbarTheme != nullptr;
}

void CThemedControl::CloseTheme() {
  if (!m_hTheme) return;
  m_helper.CloseThemeData(m_hTheme);
  // Cleared so that a second close does nothing and the next OpenTheme opens a new handle.
  m_hTheme = nullptr;
}

void CThemedControl::CloseScrollbarTheme() {
  if (!m_hScrollbarTheme) return;
  m_helper.CloseThemeData(m_hScrollbarTheme);
  m_hScrollbarTheme = nullptr;
}

bool CThemedControl::IsThemed() { return m_hTheme && m_helper.IsAppThemed() && m_helper.IsThemeActive(); }

bool CThemedControl::DrawThemedBorder(QWidget* window, QPainter* painter, const char* classList, int part,
                                      int state, bool drawSizeBox) {
  if (!window || !painter) return false;
  // False tells the caller to draw a classic frame instead.
  if (!OpenTheme(window, classList, true) || !IsThemed()) return false;
  const QRect windowRect = window->rect();
  // The contents rectangle holds the client area and the scroll bars beside it.
  const QRect extended = window->contentsRect();
  QScrollBar* hbar = VisibleBar(window, Qt::Horizontal);
  QScrollBar* vbar = VisibleBar(window, Qt::Vertical);
  // Starts at the contents' bottom right and moves in by the bars' thickness. Contents of 96 by 56
  // at (2, 2) give (98, 58); with two bars 16 thick the corner is (82, 42) and the size box 16 by
  // 16.
  QPoint corner(extended.left() + extended.width(), extended.top() + extended.height());
  if (hbar) corner.ry() -= hbar->height();
  if (vbar) corner.rx() -= vbar->width();
  bool drawn = false;
  if (windowRect != extended) {
    painter->save();
    // Confines painting to the margin ring, so the style's frame cannot cover the contents, which
    // are already painted.
    painter->setClipRegion(QRegion(windowRect).subtracted(QRegion(extended)));
    const RECT r = ToRECT(windowRect);
    drawn = m_helper.DrawThemeBackground(m_hTheme, painter, part, state, &r, nullptr);
    painter->restore();
  }
  // The box fills the gap where two bars meet, so both must be there. Its outcome does not affect
  // the result, which tells of the border alone.
  if (drawSizeBox && hbar && vbar && OpenScrollbarTheme(window, "Scrollbar", true)) {
    const RECT box{corner.x(), corner.y(), extended.left() + extended.width(), extended.top() + extended.height()};
    m_helper.DrawThemeBackground(m_hScrollbarTheme, painter, 10, 1, &box, nullptr);
  }
  return drawn;
}

void PaintControlFrame(CThemedControl* control, QWidget* window, QPainter* painter) {
  const QMargins m = window->contentsMargins();
  if (m.isNull()) return;
  if (control->DrawThemedBorder(window, painter, "Edit", 1, 6, false)) return;
  // The panel must fit the narrowest margin but needs at least one pixel: margins 2, 2, 2, 2 give
  // 2, and 0, 2, 2, 2 give 1.
  const int width = std::max(1, std::min({m.left(), m.top(), m.right(), m.bottom()}));
  qDrawShadePanel(painter, window->rect(), window->palette(), true, width);
}

// Themed button.

CThemedButton::CThemedButton(QWidget* parent) : QPushButton(parent) { setMouseTracking(true); }
CThemedButton::CThemedButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
  // Without tracking, Qt sends move events only while a button is held, and the hot state could
  // not follow the pointer.
  setMouseTracking(true);
}

void CThemedButton::keyPressEvent(QKeyEvent* e) {
  const int key = e->key();
  if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
    // Swallowed so that holding the key down stays a single press.
    if (e->isAutoRepeat()) {
      e->accept();
      return;
    }
    // A left press at (1, 1), just inside the button, sends the key through the same path as the
    // mouse; the key's release supplies the matching mouse release and so the click.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), mapToGlobal(QPointF(1, 1)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    mousePressEvent(&press);
    // The button's own key handling would click a second time.
    e->accept();
    return;
  }
  QPushButton::keyPressEvent(e);
}

void CThemedButton::keyReleaseEvent(QKeyEvent* e) {
  const int key = e->key();
  if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
    // Some platforms send repeated releases while a key is held; acting on them would click before
    // the key is really let go.
    if (e->isAutoRepeat()) {
      e->accept();
      return;
    }
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(1, 1), mapToGlobal(QPointF(1, 1)), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    mouseReleaseEvent(&release);
    e->accept();
    return;
  }
  QPushButton::keyReleaseEvent(e);
}

void CThemedButton::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) {
    m_pressed = true;
    update();
  }
  QPushButton::mousePressEvent(e);
}

void CThemedButton::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) {
    m_pressed = false;
    // The base class was not told of the second press, so its release handler would not click; the
    // signal is sent from here instead. The state is reset first, so a slot that opens a dialog
    // leaves the button shown as up.
    if (m_dblClickPending) {
      // The second press of a double-click counts as a click of its own.
      setDown(false);
      m_dblClickPending = false;
      update();
      emit clicked(isChecked());
      return;
    }
    update();
  }
  QPushButton::mouseReleaseEvent(e);
}

// Qt sends press, release, double click, release. The third event replaces the second press, so it
// is noted here and the last release turns it into a click.
void CThemedButton::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) {
    QPushButton::mouseDoubleClickEvent(e);
    return;
  }
  setDown(true);
  m_dblClickPending = true;
  e->accept();
}

void CThemedButton::SetHot(bool hot) {
  // Moves arrive often; repainting is limited to real changes.
  if (hot == m_hot) return;
  m_hot = hot;
  update();
}

void CThemedButton::mouseMoveEvent(QMouseEvent* e) {
  // While a button is held the widget keeps receiving moves from outside its area, so the position
  // has to be tested.
  SetHot(rect().contains(e->position().toPoint()));
  QPushButton::mouseMoveEvent(e);
}

void CThemedButton::enterEvent(QEnterEvent* e) {
  SetHot(true);
  QPushButton::enterEvent(e);
}

void CThemedButton::leaveEvent(QEvent* e) {
  SetHot(false);
  QPushButton::leaveEvent(e);
}

void CThemedButton::changeEvent(QEvent* e) {
  if (e->type() == QEvent::StyleChange) {
    // Drops the handle opened under the former style, which OpenTheme with reuse would otherwise
    // keep returning.
    CloseTheme();
    update();
  }
  QPushButton::changeEvent(e);
}

// Themed edit and static.

CThemedEdit::CThemedEdit(QWidget* parent) : QLineEdit(parent) {
  // The line edit's own frame is turned off, and the 2-pixel margins leave room for
  // PaintControlFrame, which draws nothing without margins.
  setFrame(false);
  setContentsMargins(2, 2, 2, 2);
}

void CThemedEdit::paintEvent(QPaintEvent* e) {
  QLineEdit::paintEvent(e);
  // Created after the base class has finished, since two painters cannot be active on one widget
  // at a time.
  QPainter p(this);
  PaintControlFrame(this, this, &p);
}

void CThemedEdit::changeEvent(QEvent* e) {
  if (e->type() == QEvent::StyleChange) CloseTheme();
  QLineEdit::changeEvent(e);
}

CThemedStatic::CThemedStatic(QWidget* parent, int frame) : QLabel(parent) {
  // A frame of 0 leaves no margins, so no border is painted.
  setContentsMargins(frame, frame, frame, frame);
}

void CThemedStatic::paintEvent(QPaintEvent* e) {
  QLabel::paintEvent(e);
  QPainter p(this);
  PaintControlFrame(this, this, &p);
}

void CThemedStatic::changeEvent(QEvent* e) {
  if (e->type() == QEvent::StyleChange) CloseTheme();
  QLabel::changeEvent(e);
}

// Image list.

bool CTCImageList::LoadBitmapResource(HMODULE module, int id) {
  // Cleared first so that a failed load does not leave the previous picture behind.
  m_loaded = QImage();
  std::vector<BYTE> packed;
  // Tests that the resource can be read; the bytes are not used, and the picture itself is loaded
  // from the resource's path below.
  if (!GdiLoadBitmapResource(module, id, &packed)) return false;
  m_loaded.load(QString::fromStdString(GdiBitmapResourcePath(module, id)));
  return !m_loaded.isNull();
}

bool CTCImageList::CreateFromBitmap(HMODULE module, int id, int width, int height, COLORREF mask) {
  m_images.clear();
  if (width < 1 || height < 1) return false;
  m_size = QSize(width, height);
  if (!LoadBitmapResource(module, id)) return false;
  // This format reads every pixel as opaque, as qRgb makes the key, so equal colours compare
  // equal.
  const QImage image = m_loaded.convertToFormat(QImage::Format_RGB32);
  const QRgb key = qRgb(GetRValue(mask), GetGValue(mask), GetBValue(mask));
  // Takes whole tiles from left to right and drops a narrower rest: a strip 50 wide with tiles of
  // 16 gives three, at 0, 16 and 32.
  for (int x = 0; x + width <= image.width(); x += width) {
    const QImage tile = image.copy(x, 0, width, std::min(height, image.height()));
    QPixmap pixmap = QPixmap::fromImage(tile);
    // Pixels in the mask colour become transparent.
    pixmap.setMask(QBitmap::fromImage(tile.createMaskFromColor(key, Qt::MaskInColor)));
    m_images.push_back(pixmap);
  }
  return true;
}
