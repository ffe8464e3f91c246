#include "Pairfinish.h"

#include <QMouseEvent>
#include <QShowEvent>

#include "Keyboardcheck.h"
#include "Mainunit.h"
#include "Mousecheck.h"
#include "PageDrag.h"
#include "PageSupport.h"
#include "Skin_windowshape.h"
#include "ui_Pairfinish.h"

namespace {
const QString kSection = QStringLiteral("PairFinish");
}

TFinishForm::TFinishForm(QWidget* parent) : QWidget(parent), ui(new Ui::FinishForm) {
  ui->setupUi(this);
  MakeWizardPage(this, false);
  ApplyDesignLook(this);
  connect(ui->advspbtn_Back, &QAbstractButton::clicked, this, &TFinishForm::advspbtn_BackClick);
  connect(ui->advspbtn_Finish, &QAbstractButton::clicked, this, &TFinishForm::advspbtn_FinishClick);
  connect(ui->advspbtn_Close, &QAbstractButton::clicked, this, &TFinishForm::advspbtn_CloseClick);
  FormCreate();
}

TFinishForm::~TFinishForm() = default;

void TFinishForm::FormCreate() {
  const SkinImageLookup find = [](const QString& name) { return MainForm->FindSkinImage(name); };
  [&] {
    if (!LoadSkinBackground(ui->advsp_BackgroundImage, QLatin1String(kFormBackgroundImage), find))
      return;
    const QString close = find(QLatin1String(kWindowCloseImage));
    if (!close.isEmpty() && !SkinShapeButton(ui->advspbtn_Close, close)) return;
    const QString button = find(QLatin1String(kButtonImage));
    if (!button.isEmpty() && !SkinShapeButton(ui->advspbtn_Back, button)) return;
    // The long button takes a frame of its picture, whatever its design width.
    const QString length = find(QLatin1String(kLengthButtonImage));
    if (!length.isEmpty()) SkinShapeButton(ui->advspbtn_Finish, length);
  }();
  const TlanguageManagement& texts = MainForm->languageManagement;
  texts.ApplyLabelTexts(this, kSection);
  ui->htmlb_Mouse->ClearHTML();
  ui->htmlb_Mouse->AddHTML(texts.GetText(kSection, QStringLiteral("htmlb_Mouse")));
  ui->htmlb_Keyboard->ClearHTML();
  ui->htmlb_Keyboard->AddHTML(texts.GetText(kSection, QStringLiteral("htmlb_Keyboard")));
  ui->advspbtn_Finish->setText(texts.GetText(kSection, QStringLiteral("advspbtn_Finish")));
  ui->advspbtn_Back->setText(texts.GetText(kSection, QStringLiteral("advspbtn_Back")));
  FitAutoSizeLabels(this);
}

void TFinishForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!event->spontaneous()) FormShow();
}

void TFinishForm::FormShow() {
  const auto* keyboardChoice =
      MainForm->findChild<QAbstractButton*>(QStringLiteral("rb_KeyboardPair"));
  const auto* mouseChoice = MainForm->findChild<QAbstractButton*>(QStringLiteral("rb_MousePair"));
  if (keyboardChoice->isChecked()) {
    if (KeyboardCheckForm) move(KeyboardCheckForm->pos());
    ui->lb_MouseTitle->hide();
    ui->htmlb_Mouse->hide();
    ui->lb_KeyboardTitle->show();
    ui->htmlb_Keyboard->show();
  }
  if (mouseChoice->isChecked()) {
    if (MouseCheckForm) move(MouseCheckForm->pos());
    ui->lb_MouseTitle->show();
    ui->htmlb_Mouse->show();
    ui->lb_KeyboardTitle->hide();
    ui->htmlb_Keyboard->hide();
  }
}

void TFinishForm::advspbtn_BackClick() {
  MainForm->ReturnMainPage(pos());
  close();
}

void TFinishForm::advspbtn_FinishClick() {
  MainForm->close();
}

void TFinishForm::advspbtn_CloseClick() {
  MainForm->close();
}

void TFinishForm::mousePressEvent(QMouseEvent* event) {
  DragPage(this, event);
}
