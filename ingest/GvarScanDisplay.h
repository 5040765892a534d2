#pragma once
// What the scan thread needs of the control that shows a live image: it
// never calls a widget. The image control implements this and turns Refresh
// and ScrollTo into repaints queued on the UI thread.
class PLBmp;

class IGvarScanDisplay {
 public:
  virtual ~IGvarScanDisplay() = default;
  // The control's own lock over its image; true when taken within the time.
  virtual bool Lock(unsigned timeoutMs) = 0;
  virtual void Unlock() = 0;
  // Makes a new image (8-bit grey palette or 32-bit); may throw the image
  // library's PLTextException.
  virtual void CreateImage(int width, int height, int bitsPerPixel) = 0;
  virtual PLBmp* GetImage() = 0;
  virtual void ClearImage() = 0;
  virtual void Refresh() = 0;
  virtual void ScrollTo(int x, int y) = 0;
  // Height in rows of the visible part of the control.
  virtual int GetClientHeight() = 0;
};
