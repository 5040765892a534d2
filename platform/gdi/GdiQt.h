#pragma once
// The Qt side of the drawing layer, for code that may use QtGui (platform/gdi
// and the widgets): views of bitmaps and device contexts over a painter.
#include <QImage>
#include <QPainter>

#include "platform/gdi/Gdi.h"

// A QImage over the bitmap's own memory (no copy); palette bitmaps get an
// opaque colour table. Null for a null bitmap. Not for painting on 8 bits or
// fewer (QPainter cannot); device contexts handle that.
QImage GdiBitmapView(HBITMAP bitmap);

// A device context that draws with a painter the caller owns (a widget's
// painter during its paint event). Delete it with DeleteDC before the painter ends.
HDC GdiCreateDCForPainter(QPainter* painter);

QColor GdiColour(COLORREF c);

// The smooth shrink of `from` in a palette (opaque colours) or 24-bit source
// into `to` of a 32-bit target given by its rows, pixel for pixel what the
// painter's smooth drawImage with CompositionMode_Source draws there. False,
// with nothing drawn, where it does not apply (other formats, a rectangle
// that is not smaller in both directions or lies outside either picture):
// the caller then draws with the painter.
bool GdiShrinkHalftone(const QImage& source, const QRect& from, uchar* target, int targetStride,
                       const QSize& targetSize, const QRect& to);

// The painter a context draws with, begun on its bitmap when needed and
// carrying the context's clip; null when the context cannot paint (no
// bitmap, or a recording context).
QPainter* GdiPainterOf(HDC hdc);
// The pen as the drawing layer paints it: widths of 0 and 1 are one pixel
// with flat ends, wider pens have round ends and joins; dash lengths are
// given to Qt in pen widths.
QPen GdiQtPen(const GdiPen& pen);
