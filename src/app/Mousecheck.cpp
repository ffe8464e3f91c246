#include "Mousecheck.h"

#include <QMouseEvent>
#include <QRadioButton>
#include <QShowEvent>

#include "Keyboardpair.h"
#include "Mainunit.h"
#include "Mousepair.h"
#include "PageDrag.h"
#include "PageSupport.h"
#include "Pairfinish.h"
#include "Skin_radiobutton.h"
#include "Skin_windowshape.h"
#include "TAdvShapeButton.h"
#include "TAdvShaper.h"
#include "THTMLabel.h"
#include "ui_Mousecheck.h"

TCheckPage::TCheckPage(QWidget* parent) : QWidget(parent) {}

TCheckPage::~TCheckPage() = default;

void TCheckPage::FormCreate(const QString& section) {
  MakeWizardPage(this, false);
  ApplyDesignLook(this);
  auto* shaper = findChild<TAdvShaper*>(QStringLiteral("advsp_BackgroundImage"));
  auto* success = findChild<QRadioButton*>(QStringLiteral("rb_Success"));
  auto* fail = findChild<QRadioButton*>(QStringLiteral("rb_Fail"));
  auto* close = findChild<TAdvShapeButton*>(QStringLiteral("advspbtn_Close"));
  auto* next = findChild<TAdvShapeButton*>(QStringLiteral("advspbtn_Next"));
  auto* back = findChild<TAdvShapeButton*>(QStringLiteral("advspbtn_Back"));
  auto* steps = findChild<THTMLabel*>(QStringLiteral("htmlb_PairStep"));
  connect(next, &QAbstractButton::clicked, this, &TCheckPage::advspbtn_NextClick);
  connect(back, &QAbstractButton::clicked, this, &TCheckPage::advspbtn_BackClick);
  connect(close, &QAbstractButton::clicked, this, &TCheckPage::advspbtn_CloseClick);

  const SkinImageLookup find = [](const QString& name) { return MainForm->FindSkinImage(name); };
  const QString background = QLatin1String(kFormBackgroundImage);
  // Each skin step runs only while the ones before it could decode their pictures.
  [&] {
    if (!LoadSkinBackground(shaper, background, find)) return;
    skinSuccess = std::make_unique<TskinRadioButton>(success);
    if (!skinSuccess->SetSkinImages(find(QLatin1String(kRadioImage)), find(background), 12)) return;
    skinFail = std::make_unique<TskinRadioButton>(fail);
    if (!skinFail->SetSkinImages(find(QLatin1String(kRadioImage)), find(background), 12)) return;
    const QString closeImage = find(QLatin1String(kWindowCloseImage));
    if (!closeImage.isEmpty() && !SkinShapeButton(close, closeImage)) return;
    const QString button = find(QLatin1String(kButtonImage));
    if (!button.isEmpty() && SkinShapeButton(back, button)) SkinShapeButton(next, button);
  }();

  const TlanguageManagement& texts = MainForm->languageManagement;
  texts.ApplyLabelTexts(this, section);
  texts.ApplyRadioButtonTexts(this, section);
  steps->ClearHTML();
  steps->AddHTML(texts.GetText(section, QStringLiteral("htmlb_PairStep")));
  next->setText(texts.GetText(section, QStringLiteral("advspbtn_Next")));
  back->setText(texts.GetText(section, QStringLiteral("advspbtn_Back")));
  FitAutoSizeLabels(this);
}

void TCheckPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!event->spontaneous()) FormShow();
}

void TCheckPage::FormShow() {
  // The answer of an earlier visit stays selected.
  if (QWidget* pairing = PairingPage()) move(pairing->pos());
}

void TCheckPage::advspbtn_NextClick() {
  if (findChild<QRadioButton*>(QStringLiteral("rb_Success"))->isChecked()) {
    if (FinishForm) {
      FinishForm->show();
      FinishForm->raise();
      FinishForm->activateWindow();
    }
    close();
  } else if (findChild<QRadioButton*>(QStringLiteral("rb_Fail"))->isChecked()) {
    // Showing the pairing page starts a new pairing at the main page's place; it then stands
    // where this page was.
    if (QWidget* pairing = PairingPage()) {
      pairing->show();
      pairing->raise();
      pairing->activateWindow();
      pairing->move(pos());
    }
    close();
  }
}

void TCheckPage::advspbtn_BackClick() {
  MainForm->ReturnMainPage(pos());
  close();
}

void TCheckPage::advspbtn_CloseClick() {
  MainForm->close();
}

void TCheckPage::mousePressEvent(QMouseEvent* event) {
  DragPage(this, event);
}

TMouseCheckForm::TMouseCheckForm(QWidget* parent) : TCheckPage(parent), ui(new Ui::MouseCheckForm) {
  ui->setupUi(this);
  FormCreate(QStringLiteral("MouseCheck"));
}

TMouseCheckForm::~TMouseCheckForm() = default;

QWidget* TMouseCheckForm::PairingPage() const {
  return MousePairForm;
}
