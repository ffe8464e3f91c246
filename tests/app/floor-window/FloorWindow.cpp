// The floor for duet-sim's start-up figures: one frameless 426 x 377 window with the same
// Qt, showing one label of Latin and CJK text in the pages' font (so the floor pays for
// loading the fonts as the pages do), quitting once it is shown and the loop has gone idle.
#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QTimer>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // The pages' face, mapped to the installed faces the same way.
  QFont::insertSubstitutions(QStringLiteral("微軟正黑體"), {QStringLiteral("WenQuanYi Micro Hei"),
                                                            QStringLiteral("DejaVu Sans")});
  QWidget window(nullptr, Qt::Window | Qt::FramelessWindowHint);
  window.setFixedSize(426, 377);
  QLabel label(QStringLiteral("2.4G Wireless Pairing 2.4G 無線配對程式"), &window);
  QFont font(QStringLiteral("微軟正黑體"));
  font.setPixelSize(16);
  label.setFont(font);
  label.move(32, 17);
  label.adjustSize();
  window.show();
  if (app.arguments().contains(QStringLiteral("--quit-when-idle"))) {
    QTimer::singleShot(0, [] { QTimer::singleShot(0, qApp, &QCoreApplication::quit); });
  }
  return app.exec();
}
