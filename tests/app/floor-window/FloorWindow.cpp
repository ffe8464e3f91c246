// The floor for duet-sim's start-up figures: one empty frameless 426 x 377 window with the
// same Qt, quitting once it is shown and the event loop has gone idle.
#include <QApplication>
#include <QTimer>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window(nullptr, Qt::Window | Qt::FramelessWindowHint);
  window.setFixedSize(426, 377);
  window.show();
  if (app.arguments().contains(QStringLiteral("--quit-when-idle"))) {
    QTimer::singleShot(0, [] { QTimer::singleShot(0, qApp, &QCoreApplication::quit); });
  }
  return app.exec();
}
