#pragma once
// A device context that records instead of drawing. The drawing layer keeps
// the context's state as for any other context and hands each call to the
// recorder in the order made; the enhanced-metafile recorder is one.
#include <memory>

#include "platform/gdi/Gdi.h"

class IGdiRecorder {
 public:
  virtual ~IGdiRecorder() = default;
  // Pens, brushes and fonts, stock or made by the caller.
  virtual void SelectObject(HGDIOBJ object) = 0;
  // Called before the object is freed, while the recording may still name it.
  virtual void DeleteObject(HGDIOBJ object) = 0;
  virtual void SetMapMode(int mode) = 0;
  virtual void SetBkMode(int mode) = 0;
  virtual void SetTextColor(COLORREF colour) = 0;
  virtual void SetBkColor(COLORREF colour) = 0;
  virtual void SetTextAlign(UINT align) = 0;
  virtual void SetStretchBltMode(int mode) = 0;
  virtual void SelectClipRgn(const GdiRegion* region) = 0;  // null removes the clip
  virtual void MoveTo(int x, int y) = 0;
  virtual void LineTo(int x, int y) = 0;
  virtual void Polyline(const POINT* points, int count) = 0;
  virtual void Rectangle(const RECT& box) = 0;
  virtual void Ellipse(const RECT& box) = 0;
  virtual void SetPixel(int x, int y, COLORREF colour) = 0;
  virtual void BeginPath() = 0;
  virtual void EndPath() = 0;
  virtual void AbortPath() = 0;
  virtual void CloseFigure() = 0;
  virtual void StrokePath() = 0;
  virtual void FillPath() = 0;
  virtual void StrokeAndFillPath() = 0;
};

// A context that hands its calls to the recorder it owns; DeleteDC frees both.
HDC GdiCreateRecordingDC(std::unique_ptr<IGdiRecorder> recorder);
// Null for a context that does not record.
IGdiRecorder* GdiRecorderOf(HDC hdc);
