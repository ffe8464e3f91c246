#include "Wizard.h"

#include "Keyboardcheck.h"
#include "Keyboardpair.h"
#include "Mousecheck.h"
#include "Mousepair.h"
#include "Pairfinish.h"
#include "Pairtest.h"
#include "Skin_windowshape.h"
#include "Startup.h"

Wizard::Wizard(const QString& exeFolder) : exeFolder_(exeFolder) {}

Wizard::~Wizard() {
  DestroyPages();
}

QString Wizard::FindSkinImage(const QString& name) const {
  return ::FindSkinImage(skinFolder, defaultSkinFolder, name);
}

void Wizard::CreatePages(const QString& buildDate) {
  PrefetchPageFiles(exeFolder_);
  MainForm = std::make_unique<TMainForm>(*this, buildDate);
  MousePairForm = std::make_unique<TMousePairForm>(*this);
  MouseCheckForm = std::make_unique<TMouseCheckForm>(*this);
  FinishForm = std::make_unique<TFinishForm>(*this);
  KeyboardPairForm = std::make_unique<TKeyboardPairForm>(*this);
  KeyboardCheckForm = std::make_unique<TKeyboardCheckForm>(*this);
  TestForm = std::make_unique<TTestForm>(MainForm.get());
}

void Wizard::EndPairingsUnderWay() {
  if (MousePairForm) MousePairForm->EndPairingUnderWay();
  if (KeyboardPairForm) KeyboardPairForm->EndPairingUnderWay();
  if (TestForm) TestForm->EndPairingsUnderWay();
}

void Wizard::DestroyPages() {
  TestForm.reset();
  KeyboardCheckForm.reset();
  KeyboardPairForm.reset();
  FinishForm.reset();
  MouseCheckForm.reset();
  MousePairForm.reset();
  MainForm.reset();
}
