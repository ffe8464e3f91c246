#include "THTMLabel.h"

THTMLabel::THTMLabel(QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::RichText);
  setWordWrap(true);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  setAutoFillBackground(false);
  // Links and selection are no part of an instruction text.
  setTextInteractionFlags(Qt::NoTextInteraction);
  // The instruction texts sit on the dark pages like every other caption there: white
  // unless the page or a <font color> says otherwise.
  QPalette light = palette();
  light.setColor(QPalette::WindowText, Qt::white);
  setPalette(light);
}

void THTMLabel::ClearHTML() {
  lines_.clear();
  clear();
}

void THTMLabel::AddHTML(const QString& line) {
  lines_ << line;
  setText(lines_.join(QString()));
}
