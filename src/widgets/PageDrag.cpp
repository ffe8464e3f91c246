#include "PageDrag.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>

namespace {

// Moves the page with the mouse until the left button is released. It watches the whole
// application because the moves go to whichever widget took the press, not to the page.
class PageFollower : public QObject {
 public:
  static constexpr const char* kName = "duetPageFollower";

  PageFollower(QWidget* page, QPoint offset) : QObject(page), page_(page), offset_(offset) {
    setObjectName(kName);
    qApp->installEventFilter(this);
  }
  ~PageFollower() override { qApp->removeEventFilter(this); }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MouseMove) {
      auto* move = static_cast<QMouseEvent*>(event);
      if (move->buttons() & Qt::LeftButton) {
        page_->move(move->globalPosition().toPoint() - offset_);
      } else {
        deleteLater();
      }
    } else if (event->type() == QEvent::MouseButtonRelease &&
               static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
      deleteLater();
    }
    return false;
  }

 private:
  QWidget* page_;
  QPoint offset_;
};

}  // namespace

bool DragPage(QWidget* page, QMouseEvent* event) {
  if (!page || !event || event->button() != Qt::LeftButton) return false;
  page = page->window();
  // A press that arrives while a fallback drag still runs starts it afresh.
  for (QObject* old : page->findChildren<QObject*>(PageFollower::kName, Qt::FindDirectChildrenOnly))
    delete old;
  if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();
  if (QWindow* window = page->windowHandle(); window && window->startSystemMove()) return true;
  new PageFollower(page, event->globalPosition().toPoint() - page->frameGeometry().topLeft());
  return true;
}
