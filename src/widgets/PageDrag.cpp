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
  // Where the X server has the window, from the press itself: screen position less the
  // position within the window.
  const QPoint pointer = event->globalPosition().toPoint();
  const QPoint origin = pointer - event->scenePosition().toPoint();
  if (QWindow* window = page->windowHandle()) {
    // Qt tells the window manager where the drag starts from its own idea of the window's
    // place. A window manager that placed the page itself while Qt moved it can leave that
    // idea behind (seen with openbox at the first showing), and the page would then jump
    // by the difference as the drag starts. Bring it up to date first.
    if (window->position() != origin) window->setPosition(origin);
    if (window->startSystemMove()) return true;
  }
  // No window manager move: the page follows the pointer itself, never both.
  new PageFollower(page, pointer - page->frameGeometry().topLeft());
  return true;
}
