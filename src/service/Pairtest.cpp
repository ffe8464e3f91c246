#include "Pairtest.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QShowEvent>

TTestForm* TestForm = nullptr;

TTestForm::TTestForm(TestFormHost* host, QWidget* parent)
    : QWidget(parent, Qt::Window), host_(host) {
  setObjectName(QStringLiteral("TestForm"));
  setWindowTitle(QStringLiteral("TestForm"));
  setFont(QFont(QStringLiteral("Tahoma")));
  resize(871, 445);
  FormCreate();
}

void TTestForm::FormCreate() {
  RefreshDeviceList();
}

void TTestForm::RefreshDeviceList() {}

void TTestForm::showEvent(QShowEvent* event) {
  // Centred once; later showings keep wherever the engineer left it.
  if (!placed_) {
    placed_ = true;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      QRect frame = frameGeometry();
      frame.moveCenter(screen->availableGeometry().center());
      move(frame.topLeft());
    }
  }
  QWidget::showEvent(event);
}

void TTestForm::closeEvent(QCloseEvent* event) {
  FormClose();
  QWidget::closeEvent(event);
}

void TTestForm::FormClose() {
  if (host_) host_->ReturnMainPage(pos());
}
