// What the page tests share: a simulated platform with receivers, scripted dialogs, an
// English locale, a recorded companion launch, and the pages a test asks for (each test
// builds only those it needs; the main page always, since every page reaches it).
#pragma once

#include "ReceiverFrames.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <ostream>

#include "Companion.h"
#include "Dialogs.h"
#include "Keyboardcheck.h"
#include "Keyboardpair.h"
#include "Language_subroutines.h"
#include "Mainunit.h"
#include "Mousecheck.h"
#include "Mousepair.h"
#include "PageOpacity.h"
#include "Pairfinish.h"
#include "Pairtest.h"
#include "ScriptedDialogs.h"
#include "SimHidPlatform.h"
#include "Wizard.h"

// Readable failures.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

class WizardFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The folder Form/ is read from: the build's program folder.
  static QString ExeFolder();

  // Plugs a receiver before or after the pages exist; returns its path.
  QString PlugReceiver(uint16_t usagePage);
  // An interface on a receiver usage page that is not a 0x2402 receiver.
  QString PlugOtherInterface(uint16_t usagePage);
  ReceiverModel* Model(const QString& path) { return platform.Receiver(path); }

  // Pages: the main page first; the others on demand. Creating the main page runs its
  // first receiver detection; the dialogs it may have shown are cleared.
  TMainForm* MakeMain();
  TMousePairForm* MakeMousePair();
  TMouseCheckForm* MakeMouseCheck();
  TKeyboardPairForm* MakeKeyboardPair();
  TKeyboardCheckForm* MakeKeyboardCheck();
  TFinishForm* MakeFinish();
  TTestForm* MakeConsole();
  // The six pages of the wizard in the program's order of creation, without the console.
  void MakeWizardPages();
  // Shows the main page as the event loop does and lets its start-up checks run.
  void StartWizard();
  // Runs the event loop until the receivers' channels have carried out everything handed
  // to them and their results have come back to the pages.
  void Settle();

  // Frames the receiver at `path` saw since the last ClearFrames, described. Both wait for
  // the receivers' channels to come to rest first.
  QStringList Frames(const QString& path);
  void ClearFrames();

  QWidget* Child(QWidget* page, const char* name);

  SimHidPlatform platform;
  ScriptedDialogs dialogs;
  QStringList launched;  // companion programs started
  bool launchSucceeds = true;

  // The wizard the pages are made in, and its pages under their instance names (null until
  // made).
  std::unique_ptr<Wizard> wizard = std::make_unique<Wizard>(ExeFolder());
  TMainForm* MainForm = nullptr;
  TMousePairForm* MousePairForm = nullptr;
  TMouseCheckForm* MouseCheckForm = nullptr;
  TFinishForm* FinishForm = nullptr;
  TKeyboardPairForm* KeyboardPairForm = nullptr;
  TKeyboardCheckForm* KeyboardCheckForm = nullptr;
  TTestForm* TestForm = nullptr;
};
