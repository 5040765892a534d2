#pragma once
// A one-line text that its row cuts instead of widening the window (a status
// line, a read-out): a text too long for it is shown cut in the middle, where
// a path is least telling, and whole on hover.
#include <QLabel>

class CElidedLabel : public QLabel {
  Q_OBJECT
 public:
  explicit CElidedLabel(const QString& text = QString(), QWidget* parent = nullptr);

  // Whether the text is wider than the room the label has.
  bool IsCut() const;

 protected:
  bool event(QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
};
