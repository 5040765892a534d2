/*
 * Paints a label's text cut in the middle when it is wider than the label, and offers the whole
 * text as a tooltip. Both rest on IsCut, worked out afresh at each paint and hover, so nothing has
 * to be updated when the text or the width changes.
 */
#include "ui/ElidedLabel.h"

#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

CElidedLabel::CElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  // With Ignored the layout disregards the text's width, so a long text cannot widen the window.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

bool CElidedLabel::IsCut() const { return fontMetrics().horizontalAdvance(text()) > contentsRect().width(); }

bool CElidedLabel::event(QEvent* e) {
  if (e->type() == QEvent::ToolTip && toolTip().isEmpty()) {
    // The whole text, asked for when the hover begins: the text changes as
    // often as the workers write it.
    auto* help = static_cast<QHelpEvent*>(e);
    if (IsCut())
      QToolTip::showText(help->globalPos(), text(), this);
    else
      QToolTip::hideText();
    return true;
  }
  return QLabel::event(e);
}

void CElidedLabel::paintEvent(QPaintEvent* e) {
  if (!IsCut()) {
    QLabel::paintEvent(e);
    return;
  }
  QPainter painter(this);
  const QRect room = contentsRect();
  const QString shown = fontMetrics().elidedText(text(), Qt::ElideMiddle, room.width());
  style()->drawItemText(&painter, room, int(QStyle::visualAlignment(layoutDirection(), alignment())), palette(),
                        isEnabled(), shown, foregroundRole());
}
