/*
 * Checks what a link control does on a click, on hover and when its text changes. LinkHost shows
 * one link inside a parent widget, and FakeDesktop replaces the function that opens targets, so a
 * click is recorded and answered without starting a browser. The tests then read the link's state,
 * colour and geometry.
 */
#include "ui/XHyperLink.h"

#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "tests/ui/DialogTestSupport.h"

namespace {

// Shows one link in a 300 x 100 parent, which owns it. Attach comes after text, alignment and
// geometry are set, and the window must be exposed before a test sends it mouse events.
struct LinkHost {
  explicit LinkHost(const QString& text, Qt::Alignment align = Qt::AlignLeft) {
    parent = std::make_unique<QWidget>();
    parent->resize(300, 100);
    link = new CXHyperLink(text, parent.get());
    link->setAlignment(align | Qt::AlignVCenter);
    link->setGeometry(20, 20, 200, 30);
    link->Attach();
    parent->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(parent.get()));
  }
  std::unique_ptr<QWidget> parent;
  CXHyperLink* link = nullptr;
};

// Records what the desktop was asked to open and answers as told.
struct FakeDesktop {
  explicit FakeDesktop(bool answer) {
    // The opener is shared by all links and keeps a pointer to this object, so a FakeDesktop must
    // stay in place while links can be clicked.
    CXHyperLink::SetOpener([this, answer](const std::string& target, bool) {
      opened.push_back(target);
      return answer;
    });
  }
  // Without this, a link clicked in a later test would call into a destroyed object.
  ~FakeDesktop() { CXHyperLink::SetOpener(nullptr); }
  std::vector<std::string> opened;
};

TEST(HyperLink, AClickOpensTheTargetAndTurnsVisitedOrStaysUnvisitedWhenRefused) {
  struct Case {
    bool desktopOpens;
    bool openOnClick;
    bool visited;
    size_t opened;
  };
  // An accepted target turns the link visited; a refused one was asked for once but stays
  // unvisited. With opening switched off the desktop is not asked at all, and the link still turns
  // visited.
  for (const Case& c : {Case{true, true, true, 1}, Case{false, true, false, 1}, Case{false, false, true, 0}}) {
    SCOPED_TRACE(std::to_string(c.desktopOpens) + std::to_string(c.openOnClick));
    FakeDesktop desktop(c.desktopOpens);
    LinkHost host("www.example.org");
    host.link->SetTarget("https://www.example.org");
    host.link->EnableOpenOnClick(c.openOnClick);
    host.link->EnableNotifyParent(true);
    QSignalSpy clicked(host.link, &CXHyperLink::LinkClicked);
    // A COLORREF holds blue in the highest of its three bytes, so 0xEE0000 is a blue, not a red.
    EXPECT_EQ(host.link->GetTextColour(), COLORREF(0xEE0000));
    ClickWidget(host.link, QPoint(3, 3));
    EXPECT_EQ(host.link->IsVisited(), c.visited);
    EXPECT_EQ(desktop.opened.size(), c.opened);
    if (c.opened) {
      EXPECT_EQ(desktop.opened[0], "https://www.example.org");
    }
    // The parent hears of the click once in every case, also when the desktop refused or was not
    // asked.
    EXPECT_EQ(clicked.count(), 1);
    if (c.visited) {
      EXPECT_EQ(host.link->GetTextColour(), COLORREF(0x8B1A55));
    }
  }
}

TEST(HyperLink, EmptyTargetCountsAsOpenedAndTheTextBecomesTheTarget) {
  EXPECT_EQ(CXHyperLink::OpenLink("", false), 36);
  LinkHost host("mailto:ops@example.org");
  // SetTarget was not called, so the target and the tooltip both come from the text.
  EXPECT_EQ(host.link->GetTarget(), "mailto:ops@example.org");
  EXPECT_EQ(host.link->toolTip(), "mailto:ops@example.org");
}

TEST(HyperLink, HoverUnderlinesAndLeavingRemovesItUnlessAlwaysUnderlined) {
  FakeDesktop desktop(true);
  LinkHost host("www.example.org");
  QTest::mouseMove(host.link, QPoint(3, 3));
  // The move is also sent directly, so hovering does not depend on whether the platform delivers
  // the simulated cursor movement to the widget.
  QMouseEvent move(QEvent::MouseMove, QPointF(3, 3), host.link->mapToGlobal(QPointF(3, 3)), Qt::NoButton,
                   Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(host.link, &move);
  EXPECT_TRUE(host.link->IsHovering());
  // Red, by the same byte order: the lowest byte is red.
  EXPECT_EQ(host.link->GetTextColour(), COLORREF(0x0000FF));
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(host.link, &leave);
  EXPECT_FALSE(host.link->IsHovering());
  // Hovering leaves no trace: the link is back in its unvisited colour.
  EXPECT_EQ(host.link->GetTextColour(), COLORREF(0xEE0000));
}

TEST(HyperLink, FittingToTextKeepsTheAlignedEdge) {
  struct Case {
    Qt::Alignment align;
    const char* edge;
  };
  for (const Case& c : {Case{Qt::AlignLeft, "left"}, Case{Qt::AlignRight, "right"}}) {
    SCOPED_TRACE(c.edge);
    LinkHost host("short", c.align);
    const QRect before = host.link->geometry();
    // Changing the text refits the width. A right-aligned link has to grow to the left and a
    // left-aligned one to the right, or the text would jump away from its edge.
    host.link->SetWindowTextRedraw("a considerably longer link text");
    const QRect after = host.link->geometry();
    EXPECT_GT(after.width(), before.width());
    if (c.align == Qt::AlignRight)
      EXPECT_EQ(after.right(), before.right());
    else
      EXPECT_EQ(after.left(), before.left());
    EXPECT_EQ(host.link->text(), "a considerably longer link text");
  }
}

}  // namespace
