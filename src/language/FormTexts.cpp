// The form passes live apart from the table so that programs without windows (duet-texts)
// need not load the widget libraries.
#include <QLabel>
#include <QRadioButton>
#include <QWidget>

#include "Language_management.h"

namespace {

// What GetText gives for an absent text; it holds no escape, so ExpandTextEscapes leaves it
// unchanged and the checks below still recognise it.
const QString kNotFound = QStringLiteral("@@");

}  // namespace

void TlanguageManagement::ApplyLabelTexts(QWidget* form, const QString& section) const {
  ApplyTexts(form, section, &QLabel::staticMetaObject);
}

void TlanguageManagement::ApplyRadioButtonTexts(QWidget* form, const QString& section) const {
  ApplyTexts(form, section, &QRadioButton::staticMetaObject);
}

// Walks every descendant of `form`, not just its direct children, and sets caption and hint from
// `section`, leaving a widget's own text alone where none is found.
void TlanguageManagement::ApplyTexts(QWidget* form, const QString& section,
                                     const void* metaObject) const {
  if (!form) return;
  const QString formName = form->objectName();
  const auto lookup = [&](const QString& name, const char* what) {
    // The form-qualified key comes first, e.g. "MainForm->Title->Caption", then the bare
    // "Title->Caption", which is not tied to any one form.
    QString text = GetText(section, formName + QStringLiteral("->") + name + QLatin1String(what));
    if (text == kNotFound) text = GetText(section, name + QLatin1String(what));
    return ExpandTextEscapes(text);
  };
  for (QWidget* widget : form->findChildren<QWidget*>()) {
    // Exact class only: our HTML label and other subclasses set their own texts.
    if (widget->metaObject() != metaObject) continue;
    const QString name = widget->objectName();
    const QString caption = lookup(name, "->Caption");
    if (caption != kNotFound) {
      if (auto* label = qobject_cast<QLabel*>(widget)) {
        label->setText(caption);
      } else if (auto* radio = qobject_cast<QRadioButton*>(widget)) {
        radio->setText(caption);
      }
    }
    const QString hint = lookup(name, "->Hint");
    if (hint != kNotFound) widget->setToolTip(hint);
  }
}

QString ExpandTextEscapes(const QString& text) {
  QString result = text;
  result.replace(QStringLiteral("\\\\\\\\"), QStringLiteral("\n"));
  result.replace(QStringLiteral("%R1"), QStringLiteral("\r"));
  result.replace(QStringLiteral("%R2"), QStringLiteral("\r\r"));
  // Two-digit codes go first so that %B12 is not taken as %B1 followed by 2; they give one space
  // fewer than their number, %B10 giving nine, while %B1 to %B9 give as many as they say.
  for (int n = 10; n <= 35; ++n) {
    result.replace(QStringLiteral("%B") + QString::number(n), QString(n - 1, QLatin1Char(' ')));
  }
  for (int n = 1; n <= 9; ++n) {
    result.replace(QStringLiteral("%B") + QString::number(n), QString(n, QLatin1Char(' ')));
  }
  return result;
}
