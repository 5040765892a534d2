#pragma once
// A static text that acts as a hyperlink: link colours, underline while the
// cursor hovers, a hand cursor and a tooltip with the target; a click opens
// the target through the desktop's URL handler and marks the link visited.
#include <QLabel>
#include <QTimer>
#include <functional>
#include <string>

#include "platform/gdi/Gdi.h"

class CXHyperLink : public QLabel {
  Q_OBJECT
 public:
  explicit CXHyperLink(QWidget* parent = nullptr);
  CXHyperLink(const QString& text, QWidget* parent);

  // The subclassing step: call once the text (or the target) is set. An empty
  // target takes the text and an empty text the target; the fonts are made and
  // the control sized to its text.
  void Attach();

  // hover == COLORREF(-1) means the highlight colour of the palette.
  void SetLinkColours(COLORREF link, COLORREF visited, COLORREF hover);
  void SetTarget(const std::string& target);
  const std::string& GetTarget() const { return m_target; }
  // -1 underline while hovering, 0 never, 1 always.
  void SetUnderlineMode(int mode);
  int GetUnderlineMode() const { return m_underlineMode; }
  void SetVisited(bool visited);
  bool IsVisited() const { return m_visited; }
  bool IsHovering() const { return m_hovering; }
  // COLORREF(-1): the button-face colour.
  void SetBackgroundColour(COLORREF colour);
  void SetWindowTextRedraw(const QString& text);
  void SetFitToText(bool fit) { m_fitToText = fit; }
  void EnableOpenOnClick(bool on) { m_openOnClick = on; }
  void EnableNotifyParent(bool on) { m_notifyParent = on; }
  void EnableTooltip(bool on);
  void SetOpenInNewWindow(bool on) { m_newWindow = on; }
  void FitToText();

  // The colour the text is drawn in now.
  COLORREF GetTextColour() const;

  // Opens a target through the desktop; above 32 when it was opened, 36 for
  // an empty target (counted as opened), 2 when the desktop refused it. An
  // opener taken for a success that fails later calls `lateFailure` (see
  // OpenWithDesktop).
  static int OpenLink(const std::string& target, bool newWindow, QObject* context = nullptr,
                      std::function<void()> lateFailure = {});
  // Replaces the desktop's URL handler (tests); null restores it.
  using Opener = std::function<bool(const std::string& target, bool newWindow)>;
  static void SetOpener(Opener opener);

 signals:
  // Sent when notify parent is set, after every click.
  void LinkClicked();

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void leaveEvent(QEvent* e) override;

 private:
  void OnClicked();
  void OnHoverTick();
  void EndHover();
  QFont NormalFont() const;
  QFont UnderlinedFont() const;

  COLORREF m_linkColour = 0xEE0000;
  COLORREF m_visitedColour = 0x8B1A55;
  COLORREF m_hoverColour = 0x0000FF;
  COLORREF m_backColour = COLORREF(-1);
  bool m_hovering = false;
  bool m_visited = false;
  int m_underlineMode = -1;
  bool m_fitToText = true;
  std::string m_target;
  bool m_openOnClick = true;
  bool m_notifyParent = false;
  bool m_showTooltip = true;
  bool m_newWindow = false;
  bool m_attached = false;
  bool m_underlined = false;
  QTimer m_hoverTimer;
};
