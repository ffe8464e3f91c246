// The wizard's pages made and ended: the one file that knows every page. The Wizard lives
// and dies with its pages, so its constructor and destructor are here too.
#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "Keyboardcheck.h"
#include "Keyboardpair.h"
#include "Mainunit.h"
#include "Mousecheck.h"
#include "Mousepair.h"
#include "Pairfinish.h"
#include "Pairtest.h"
#include "Startup.h"
#include "Wizard.h"

Wizard::Wizard(const QString& exeFolder) : exeFolder_(exeFolder) {}

Wizard::~Wizard() {
  DestroyPages();
}

void Wizard::CreatePages(const QString& buildDate) {
  PrefetchPageFiles(exeFolder_);
  MainForm = std::make_unique<TMainForm>(*this, buildDate);
  MousePairForm = std::make_unique<TMousePairForm>(*this);
  MouseCheckForm = std::make_unique<TMouseCheckForm>(*this);
  FinishForm = std::make_unique<TFinishForm>(*this);
  KeyboardPairForm = std::make_unique<TKeyboardPairForm>(*this);
  KeyboardCheckForm = std::make_unique<TKeyboardCheckForm>(*this);
  TestForm = std::make_unique<TTestForm>(MainForm.get(), channels);
}

int Wizard::EndProgram(int status) {
  // The windows leave the screen first, at once; taking the pages apart takes longer.
  for (QWidget* window : QApplication::topLevelWidgets()) window->hide();
  QCoreApplication::processEvents();
  DestroyPages();
  if (channels.Finish(kEndLimit)) return status;
  std::fprintf(stderr,
               "%s: a receiver did not answer for %lld s; what it was still owed was not sent\n",
               qPrintable(QCoreApplication::applicationName()),
               static_cast<long long>(kEndLimit.count() / 1000));
  std::fflush(nullptr);
  // The worker may still be in a transfer: nothing after this may run beside it.
  std::_Exit(status);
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
