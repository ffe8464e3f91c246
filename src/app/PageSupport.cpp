#include "PageSupport.h"

#include <QColor>
#include <QLabel>
#include <QPalette>
#include <QTimer>
#include <QWidget>

void MakeWizardPage(QWidget* page, bool mainPage) {
  Qt::WindowFlags flags = Qt::Window | Qt::FramelessWindowHint;
  if (!mainPage) flags |= Qt::Tool;
  page->setWindowFlags(flags);
  page->setFixedSize(426, 377);
}

void ApplyDesignLook(QWidget* page) {
  for (QWidget* widget : page->findChildren<QWidget*>()) {
    const QVariant pixels = widget->property("fontPixelSize");
    if (pixels.isValid()) {
      QFont font = widget->font();
      font.setPixelSize(pixels.toInt());
      widget->setFont(font);
    }
    const QVariant color = widget->property("fontColor");
    const QVariant fill = widget->property("backgroundColor");
    if (color.isValid() || fill.isValid()) {
      QPalette palette = widget->palette();
      if (color.isValid()) {
        const QColor text(color.toString());
        palette.setColor(QPalette::WindowText, text);
        palette.setColor(QPalette::ButtonText, text);
        palette.setColor(QPalette::Text, text);
      }
      if (fill.isValid()) {
        palette.setColor(QPalette::Window, QColor(fill.toString()));
        widget->setAutoFillBackground(true);
      }
      widget->setPalette(palette);
    }
  }
}

void FitAutoSizeLabels(QWidget* page) {
  for (QLabel* label : page->findChildren<QLabel*>()) {
    if (label->property("autoSize").toBool()) label->adjustSize();
  }
}

void EnableTimer(QTimer& timer) {
  if (!timer.isActive()) timer.start();
}
