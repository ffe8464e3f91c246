#include "WizardPage.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QColor>
#include <QKeyEvent>
#include <QLabel>
#include <QPalette>
#include <QShowEvent>

#include "FormTexts.h"
#include "PageDrag.h"
#include "PageOpacity.h"
#include "Skin_radiobutton.h"
#include "Skin_windowshape.h"
#include "TAdvShapeButton.h"
#include "TAdvSmoothComboBox.h"
#include "THTMLabel.h"
#include "Wizard.h"

namespace {

// Qt shows a plain QWidget to screen readers in the role Client, window or not, which
// AT-SPI calls a filler: a screen reader announces no window there, so going to the next
// page said nothing of where the user now was. A page shows as the window it is: the main
// page, which has the taskbar entry, as a frame; the pages that take over in front of it as
// dialogs, as a wizard's steps are. Each is named by the title it shows.
class PageAccessible : public QAccessibleWidget {
 public:
  explicit PageAccessible(TWizardPage* page) : QAccessibleWidget(page) {}

  QAccessible::Role role() const override {
    return widget()->windowType() == Qt::Tool ? QAccessible::Dialog : QAccessible::Window;
  }
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) {
      if (QString title = static_cast<TWizardPage*>(widget())->Title(); !title.isEmpty())
        return title;
    }
    return QAccessibleWidget::text(t);
  }
};

QAccessibleInterface* PageAccessibleFactory(const QString& className, QObject* object) {
  if (className == QLatin1String("TWizardPage") && object && object->isWidgetType())
    return new PageAccessible(static_cast<TWizardPage*>(object));
  return nullptr;
}

}  // namespace

TWizardPage::TWizardPage(Wizard& wizard, QWidget* parent) : QWidget(parent), wizard_(wizard) {
  static const bool installed = [] {
    QAccessible::installFactory(PageAccessibleFactory);
    return true;
  }();
  (void)installed;
}

TWizardPage::~TWizardPage() = default;

void TWizardPage::PreparePage(bool mainPage) {
  Qt::WindowFlags flags = Qt::Window | Qt::FramelessWindowHint;
  if (!mainPage) flags |= Qt::Tool;
  setWindowFlags(flags);
  // Tells the pages apart on X11 (WM_WINDOW_ROLE): window rules and the tests that drive
  // the pages as a user would find each page by its name.
  setWindowRole(objectName());
  setFixedSize(426, 377);
  ApplyDesignLook(this);
  // Plain labels show their texts as written; only the HTML labels read markup.
  for (QLabel* label : findChildren<QLabel*>()) {
    if (label->metaObject() == &QLabel::staticMetaObject) label->setTextFormat(Qt::PlainText);
  }
}

void TWizardPage::DressSkin(const PageSkin& skin) {
  const SkinImageLookup find = [this](const QString& name) { return wizard_.FindSkinImage(name); };
  const QString background = QLatin1String(skin.backgroundImage);
  if (!LoadSkinBackground(skin.background, background, find)) return;
  for (const auto& [radio, member] : skin.radioButtons) {
    *member = std::make_unique<TskinRadioButton>(radio);
    if (!(*member)->SetSkinImages(find(QLatin1String(kRadioImage)), find(background), 12)) return;
  }
  const QString close = find(QLatin1String(kWindowCloseImage));
  if (!close.isEmpty() && !SkinShapeButton(skin.closeButton, close)) return;
  const QString button = find(QLatin1String(kButtonImage));
  if (!button.isEmpty()) {
    for (TAdvShapeButton* shaped : skin.buttons) {
      if (!SkinShapeButton(shaped, button)) return;
    }
  }
  // The long button takes a frame of its picture, whatever its design width.
  const QString length = find(QLatin1String(kLengthButtonImage));
  if (skin.lengthButton && !length.isEmpty()) SkinShapeButton(skin.lengthButton, length);
}

void TWizardPage::DressTexts(const PageTexts& texts) {
  const TlanguageManagement& table = wizard_.languageManagement;
  ApplyLabelTexts(table, this, texts.section);
  if (texts.radioButtonPass) ApplyRadioButtonTexts(table, this, texts.section);
  for (const auto& [key, component] : texts.keys) {
    const QString text = table.GetText(texts.section, QLatin1String(key));
    if (auto* html = qobject_cast<THTMLabel*>(component)) {
      html->ClearHTML();
      html->AddHTML(text);
    } else if (auto* box = qobject_cast<TAdvSmoothComboBox*>(component)) {
      box->SetText(text);
    } else if (auto* button = qobject_cast<QAbstractButton*>(component)) {
      button->setText(DisplayedText(text));
    }
  }
  FitAutoSizeLabels(this);
  NameImageControls();
}

void TWizardPage::NameImageControls() {
  const TlanguageManagement& table = wizard_.languageManagement;
  const auto text = [&table](const char* key) {
    const QString found = table.GetText(QStringLiteral("Accessible"), QLatin1String(key));
    return found == QLatin1String("@@") ? QString::fromLatin1(key) : found;
  };
  // The close button shows only a cross: a screen reader needs its name.
  if (auto* close = findChild<TAdvShapeButton*>(QStringLiteral("advspbtn_Close")))
    close->setAccessibleName(text("Close"));
  // The model picture says what it is; its description names the model it shows
  // (ModelItemClick).
  if (auto* picture = findChild<QLabel*>(QStringLiteral("im_SetMousePicture")))
    picture->setAccessibleName(text("MousePicture"));
}

void TWizardPage::keyPressEvent(QKeyEvent* event) {
  // Enter reaches the page only when the control in focus did not take it (radio buttons
  // and labels do not): it presses the page's main button.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    for (const char* name : {"advspbtn_Next", "advspbtn_Finish"}) {
      auto* main = findChild<QAbstractButton*>(QLatin1String(name));
      if (main && main->isVisible() && main->isEnabled()) {
        main->animateClick();
        return;
      }
    }
  }
  QWidget::keyPressEvent(event);
}

void TWizardPage::advspbtn_CloseClick() {
  if (wizard_.mainPage) wizard_.mainPage->close();
}

void TWizardPage::ShowInFront(QWidget* page) {
  if (!page) return;
  page->show();
  page->raise();
  page->activateWindow();
}

void TWizardPage::ReturnToMainPage() {
  if (wizard_.mainPage) wizard_.mainPage->ComeBackAt(pos());
  close();
}

void TWizardPage::ComeBackAt(const QPoint& topLeft) {
  move(topLeft);
  SetPageTransparent(this, false);
  raise();
  activateWindow();
}

QString TWizardPage::Title() const {
  // lb_Title, or on the finish page whichever of its two titles FormShow left in sight.
  for (const QLabel* label : findChildren<QLabel*>()) {
    if (label->objectName().endsWith(QLatin1String("Title")) && !label->isHidden())
      return label->text().simplified();
  }
  return QString();
}

void TWizardPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (event->spontaneous()) return;
  FormShow();
  // The finish page's title follows the kind just paired: a screen reader that kept the
  // name of an earlier showing hears the new one.
  if (QAccessible::isActive()) {
    QAccessibleEvent changed(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&changed);
  }
}

void TWizardPage::mousePressEvent(QMouseEvent* event) {
  DragPage(this, event);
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
