/*
 * Fills the captions and tool tips of a form's plain labels and radio buttons from one section of
 * the language table. Both public passes run ApplyTexts, which looks each widget's key up first
 * under the form's object name, then without it. DisplayedText turns carriage returns into line
 * breaks for any text shown.
 */
#include "FormTexts.h"

#include <QLabel>
#include <QRadioButton>
#include <QWidget>

#include "Language_management.h"

namespace {

// A first lookup that yields this falls back to the key without the form name; a final result
// equal to it leaves the widget as it is.
const QString kNotFound = QStringLiteral("@@");

void ApplyTexts(const TlanguageManagement& texts, QWidget* form, const QString& section,
                const QMetaObject* metaObject) {
  if (!form) return;
  const QString formName = form->objectName();
  const auto lookup = [&](const QString& name, const char* what) {
    QString text =
        texts.GetText(section, formName + QStringLiteral("->") + name + QLatin1String(what));
    if (text == kNotFound) text = texts.GetText(section, name + QLatin1String(what));
    return ExpandTextEscapes(text);
  };
  // Searches the whole subtree, so widgets nested in group boxes or panels are filled too.
  for (QWidget* widget : form->findChildren<QWidget*>()) {
    // Exact class only: our HTML label and other subclasses set their own texts.
    if (widget->metaObject() != metaObject) continue;
    const QString name = widget->objectName();
    const QString caption = lookup(name, "->Caption");
    if (caption != kNotFound) {
      if (auto* label = qobject_cast<QLabel*>(widget)) {
        SetPlainLabelText(label, caption);
      } else if (auto* radio = qobject_cast<QRadioButton*>(widget)) {
        radio->setText(DisplayedText(caption));
      }
    }
    const QString hint = lookup(name, "->Hint");
    if (hint != kNotFound) widget->setToolTip(hint);
  }
}

}  // namespace

QString DisplayedText(const QString& text) {
  QString shown = text;
  // CR LF goes first, so "a\r\nb" becomes "a\nb"; replacing lone CRs first would give "a\n\nb",
  // two breaks.
  shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return shown;
}

void SetPlainLabelText(QLabel* label, const QString& text) {
  if (!label) return;
  // A translator's "<" or "&" is text; only the HTML labels read markup.
  label->setTextFormat(Qt::PlainText);
  label->setText(DisplayedText(text));
}

void ApplyLabelTexts(const TlanguageManagement& texts, QWidget* form, const QString& section) {
  ApplyTexts(texts, form, section, &QLabel::staticMetaObject);
}

void ApplyRadioButtonTexts(const TlanguageManagement& texts, QWidget* form,
                           const QString& section) {
  ApplyTexts(texts, form, section, &QRadioButton::staticMetaObject);
}
