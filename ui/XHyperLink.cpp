/*
 * Turns a label into a clickable link whose colour and underline are plain state, set by mouse
 * events and read back at paint time. Settings made before Attach are mostly just stored; Attach
 * then applies them, and later changes take effect at once. A mouse move starts a hover, and a
 * leave event or the polling timer ends it. A left release inside the label runs the click, which
 * opens the target and updates the visited state. The opener is shared by all links in the
 * process.
 */
#include "ui/XHyperLink.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>

#include "ui/DesktopOpen.h"

namespace {

CXHyperLink::Opener& CurrentOpener() {
  static CXHyperLink::Opener opener;
  return opener;
}

// COLORREF keeps red in its lowest byte, so 0xEE0000 gives QColor(0, 0, 238), a blue.
QColor ToQColor(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }

}  // namespace

CXHyperLink::CXHyperLink(QWidget* parent) : QLabel(parent) {
  m_hoverTimer.setInterval(100);
  connect(&m_hoverTimer, &QTimer::timeout, this, &CXHyperLink::OnHoverTick);
}

CXHyperLink::CXHyperLink(const QString& text, QWidget* parent) : CXHyperLink(parent) { setText(text); }

void CXHyperLink::SetOpener(Opener opener) { CurrentOpener() = std::move(opener); }

QFont CXHyperLink::NormalFont() const {
  QFont f = font();
  f.setUnderline(false);
  return f;
}

QFont CXHyperLink::UnderlinedFont() const {
  QFont f = font();
  f.setUnderline(true);
  return f;
}

void CXHyperLink::Attach() {
  if (m_target.empty()) m_target = text().toStdString();
  // The fit inside this call does nothing because m_attached is still false; FitToText below does
  // the sizing.
  if (text().isEmpty()) SetWindowTextRedraw(QString::fromStdString(m_target));
  m_attached = true;
  // Without tracking, move events arrive only while a button is held, and hovering would not
  // start.
  setMouseTracking(true);
  setCursor(Qt::PointingHandCursor);
  FitToText();
  const int mode = m_underlineMode;
  m_underlineMode = -2;  // forces the font choice below
  SetUnderlineMode(mode);
  EnableTooltip(m_showTooltip);
}

void CXHyperLink::EnableTooltip(bool on) {
  m_showTooltip = on;
  setToolTip(on ? QString::fromStdString(m_target) : QString());
}

void CXHyperLink::SetLinkColours(COLORREF link, COLORREF visited, COLORREF hover) {
  m_linkColour = link;
  m_visitedColour = visited;
  // RGB() leaves the top byte zero, so COLORREF(-1) cannot clash with a real colour. The palette
  // is read once here, so later palette changes do not alter the hover colour.
  if (hover == COLORREF(-1)) {
    const QColor h = palette().color(QPalette::Highlight);
    hover = RGB(BYTE(h.red()), BYTE(h.green()), BYTE(h.blue()));
  }
  m_hoverColour = hover;
  update();
}

void CXHyperLink::SetTarget(const std::string& target) {
  m_target = target;
  if (m_attached) {
    FitToText();
    if (m_showTooltip) setToolTip(QString::fromStdString(target));
  }
}

void CXHyperLink::SetUnderlineMode(int mode) {
  if (mode != m_underlineMode && m_attached) {
    m_underlined = mode == 1;
    update();
  }
  m_underlineMode = mode;
}

void CXHyperLink::SetVisited(bool visited) {
  m_visited = visited;
  update();
}

void CXHyperLink::SetBackgroundColour(COLORREF colour) {
  m_backColour = colour;
  update();
}

void CXHyperLink::SetWindowTextRedraw(const QString& text) {
  // Blanking and repainting at once wipes the old text before the new one is set.
  setText(QString());
  repaint();
  setText(text);
  FitToText();
}

void CXHyperLink::FitToText() {
  if (!m_attached || !m_fitToText) return;
  // Measured with the underlined font so the size holds in both underline states.
  const QFontMetrics fm(UnderlinedFont());
  const QMargins m = contentsMargins();
  const QSize textSize = fm.size(Qt::TextSingleLine, text());
  const int w = textSize.width() + m.left() + m.right() + 2 * margin();
  const int h = textSize.height() + m.top() + m.bottom() + 2 * margin();
  const QRect old = geometry();
  int left = old.left();
  int top = old.top();
  const Qt::Alignment a = alignment();
  // The alignment picks which edge or centre stays put. With left 10 and width 100, a 60 pixel
  // text starts at 30 when centred and at 50 when right-aligned, as QRect::right() is 109.
  if (a & Qt::AlignVCenter) top = old.top() + (old.height() - h) / 2;
  if (a & Qt::AlignHCenter)
    left = old.left() + (old.width() - w) / 2;
  else if (a & Qt::AlignRight)
    left = old.right() + 1 - w;
  setGeometry(left, top, w, h);
}

COLORREF CXHyperLink::GetTextColour() const {
  if (m_hovering) return m_hoverColour;
  return m_visited ? m_visitedColour : m_linkColour;
}

void CXHyperLink::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), m_backColour == COLORREF(-1) ? palette().color(QPalette::Button) : ToQColor(m_backColour));
  p.setFont(m_underlined ? UnderlinedFont() : NormalFont());
  p.setPen(ToQColor(GetTextColour()));
  p.drawText(contentsRect(), int(alignment() & ~Qt::AlignVertical_Mask) | Qt::AlignVCenter | Qt::TextSingleLine,
             text());
}

void CXHyperLink::mouseMoveEvent(QMouseEvent* e) {
  if (!m_hovering && rect().contains(e->position().toPoint())) {
    m_hovering = true;
    if (m_underlineMode == -1) m_underlined = true;
    update();
    m_hoverTimer.start();
  }
  QLabel::mouseMoveEvent(e);
}

void CXHyperLink::OnHoverTick() {
  // Polled every 100 ms while hovering, for when the cursor goes without a leave event.
  if (!rect().contains(mapFromGlobal(QCursor::pos())) || !underMouse()) EndHover();
}

void CXHyperLink::leaveEvent(QEvent* e) {
  EndHover();
  QLabel::leaveEvent(e);
}

void CXHyperLink::EndHover() {
  if (!m_hovering) return;
  m_hovering = false;
  m_hoverTimer.stop();
  // Mode 1 keeps its underline when the hover ends.
  if (m_underlineMode != 1) m_underlined = false;
  update();
}

void CXHyperLink::mouseReleaseEvent(QMouseEvent* e) {
  QLabel::mouseReleaseEvent(e);
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) OnClicked();
}

void CXHyperLink::OnClicked() {
  m_hovering = false;
  // Above 32 means success, so with opening switched off a click still marks the link visited.
  int result = 33;
  // An opener that fails after it was taken for a success undoes the visit.
  const bool wasVisited = m_visited;
  auto refused = [this, wasVisited] {
    SetVisited(wasVisited);
    QApplication::beep();
  };
  if (m_openOnClick) result = OpenLink(m_target, m_newWindow, this, refused);
  const bool opened = result > 32;
  if (opened)
    SetVisited(true);
  else
    QApplication::beep();
  if (m_notifyParent && parentWidget()) emit LinkClicked();
}

int CXHyperLink::OpenLink(const std::string& target, bool newWindow, QObject* context,
                          std::function<void()> lateFailure) {
  // 36 exceeds 32, so an empty target counts as opened without calling an opener.
  if (target.empty()) return 36;
  bool ok = false;
  if (CurrentOpener())
    ok = CurrentOpener()(target, newWindow);
  else
    ok = OpenWithDesktop(QUrl(QString::fromStdString(target)), context, std::move(lateFailure));
  return ok ? 42 : 2;
}
