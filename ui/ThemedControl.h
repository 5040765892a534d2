#pragma once
// The themed mix-in and the themed building blocks. Qt widgets have no
// non-client area: a control's frame is the band between its rectangle and
// its contents rectangle (its contents margins), and the themed border is
// painted there at the end of the control's own paint.
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <vector>

#include "ui/ThemeHelper.h"

class CThemedControl {
 public:
  CThemedControl() = default;
  virtual ~CThemedControl();
  CThemedControl(const CThemedControl&) = delete;
  CThemedControl& operator=(const CThemedControl&) = delete;

  bool OpenTheme(QWidget* window, const char* classList, bool reuse);
  bool OpenScrollbarTheme(QWidget* window, const char* classList, bool reuse);
  void CloseTheme();
  void CloseScrollbarTheme();
  bool IsThemed();
  // Paints the frame band of `window` with `painter` (a painter on that
  // window). False when nothing was drawn: the caller then paints classically.
  bool DrawThemedBorder(QWidget* window, QPainter* painter, const char* classList, int part, int state,
                        bool drawSizeBox);

  HTHEME GetTheme() const { return m_hTheme; }
  HTHEME GetScrollbarTheme() const { return m_hScrollbarTheme; }
  CXThemeHelper& ThemeHelper() { return m_helper; }

 protected:
  CXThemeHelper m_helper;
  HTHEME m_hTheme = nullptr;
  HTHEME m_hScrollbarTheme = nullptr;
};

// A frame band of `width` pixels, painted themed or else as a sunken panel.
void PaintControlFrame(CThemedControl* control, QWidget* window, QPainter* painter);

class CThemedButton : public QPushButton, public CThemedControl {
  Q_OBJECT
 public:
  explicit CThemedButton(QWidget* parent = nullptr);
  explicit CThemedButton(const QString& text, QWidget* parent = nullptr);
  bool IsHot() const { return m_hot; }
  bool IsPressed() const { return m_pressed; }

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void changeEvent(QEvent* e) override;

 private:
  void SetHot(bool hot);
  bool m_hot = false;
  bool m_pressed = false;
  bool m_dblClickPending = false;
};

class CThemedEdit : public QLineEdit, public CThemedControl {
  Q_OBJECT
 public:
  explicit CThemedEdit(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* e) override;
  void changeEvent(QEvent* e) override;
};

class CThemedStatic : public QLabel, public CThemedControl {
  Q_OBJECT
 public:
  // `frame` pixels of frame band; 0 for a plain static.
  explicit CThemedStatic(QWidget* parent = nullptr, int frame = 0);

 protected:
  void paintEvent(QPaintEvent* e) override;
  void changeEvent(QEvent* e) override;
};

// Images of one size cut from a 32-bit bitmap, with a mask colour.
class CTCImageList {
 public:
  // From the module's bitmap resource `id` (see GdiLoadBitmapResource).
  bool CreateFromBitmap(HMODULE module, int id, int width, int height, COLORREF mask);
  bool LoadBitmapResource(HMODULE module, int id);
  int GetImageCount() const { return int(m_images.size()); }
  const QPixmap& GetImage(int i) const { return m_images.at(i); }
  QSize GetImageSize() const { return m_size; }

 private:
  QImage m_loaded;
  QSize m_size;
  std::vector<QPixmap> m_images;
};
