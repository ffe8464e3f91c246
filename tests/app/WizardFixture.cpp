/*
 * Sets up and tears down what the wizard page tests share: SetUp installs the simulated HID
 * platform, an English locale hook and a companion launcher that only records, and TearDown
 * removes them after replacing the wizard. Pages are created into the fixture's Wizard, which owns
 * them, while the fixture keeps raw pointers to them for the tests. Plugging, creating the main
 * page, showing it and reading or clearing frames each call Settle, so the receivers' channels are
 * at rest before a test looks at frames, dialogs or pages. MakeMain must run before MakeConsole,
 * which takes MainForm as it stands.
 */
#include "WizardFixture.h"

#include <QDir>

void WizardFixture::SetUp() {
  SetHidPlatform(&platform);
  // Only LANG gets a value; every other variable name reads as unset, so the pages see the same
  // English locale on any machine.
  SetLocaleEnvironmentHook([](const char* name) {
    return QLatin1String(name) == QLatin1String("LANG") ? QStringLiteral("en_US.UTF-8") : QString();
  });
  // Each launch is recorded and reports launchSucceeds, so a test sets that field to false
  // beforehand to make the launch fail.
  SetCompanionLauncher([this](const QString& program) {
    launched << program;
    return launchSucceeds;
  });
  ResetTerminationRequest();
}

void WizardFixture::TearDown() {
  // Replacing the wizard destroys the old one and every page it owns here, while the platform and
  // hooks are still installed; the raw page pointers below would dangle otherwise.
  wizard = std::make_unique<Wizard>(ExeFolder());
  MainForm = nullptr;
  MousePairForm = nullptr;
  MouseCheckForm = nullptr;
  FinishForm = nullptr;
  KeyboardPairForm = nullptr;
  KeyboardCheckForm = nullptr;
  TestForm = nullptr;
  Settle();
  // Hooks are removed only after the pages are gone and the new wizard's channels have settled.
  SetCompanionLauncher({});
  SetLocaleEnvironmentHook({});
  SetHidPlatform(nullptr);
  ResetTerminationRequest();
}

QString WizardFixture::ExeFolder() {
  QString folder = qEnvironmentVariable("DUET_BIN_DIR");
  // Without DUET_BIN_DIR the folder is taken as "bin" beside the test program's folder, e.g.
  // "/build/tests" gives "/build/tests/../bin".
  if (folder.isEmpty()) folder = QCoreApplication::applicationDirPath() + QStringLiteral("/../bin");
  folder = QDir(folder).absolutePath();
  // The trailing slash lets callers append a file name directly, as MakeMain does with the reader
  // program.
  return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

QString WizardFixture::PlugReceiver(uint16_t usagePage) {
  QString path = platform.PlugReceiver(usagePage);
  Settle();
  return path;
}

QString WizardFixture::PlugOtherInterface(uint16_t usagePage) {
  // A fixed vendor and product with usage 1 on the given page, so it differs from the receivers
  // PlugReceiver makes.
  SimInterface other;
  other.identity.vendorId = 0x046D;
  other.identity.productId = 0x1234;
  other.identity.usagePage = usagePage;
  other.identity.usage = 0x0001;
  QString path = platform.Plug(other);
  Settle();
  return path;
}

TMainForm* WizardFixture::MakeMain() {
  wizard->MainForm = std::make_unique<TMainForm>(*wizard, QStringLiteral("Jul 28 2017"),
                                                 ExeFolder() + QStringLiteral("duet-xls-reader"));
  MainForm = wizard->MainForm.get();
  // Clearing dialogs and the termination request afterwards means a test sees only what happens
  // after the main page exists.
  Settle();  // its first receiver reset
  dialogs.clear();
  ResetTerminationRequest();
  return MainForm;
}

void WizardFixture::MakeWizardPages() {
  MakeMain();
  MakeMousePair();
  MakeMouseCheck();
  MakeFinish();
  MakeKeyboardPair();
  MakeKeyboardCheck();
}

TMousePairForm* WizardFixture::MakeMousePair() {
  wizard->MousePairForm = std::make_unique<TMousePairForm>(*wizard);
  return MousePairForm = wizard->MousePairForm.get();
}
TMouseCheckForm* WizardFixture::MakeMouseCheck() {
  wizard->MouseCheckForm = std::make_unique<TMouseCheckForm>(*wizard);
  return MouseCheckForm = wizard->MouseCheckForm.get();
}
TKeyboardPairForm* WizardFixture::MakeKeyboardPair() {
  wizard->KeyboardPairForm = std::make_unique<TKeyboardPairForm>(*wizard);
  return KeyboardPairForm = wizard->KeyboardPairForm.get();
}
TKeyboardCheckForm* WizardFixture::MakeKeyboardCheck() {
  wizard->KeyboardCheckForm = std::make_unique<TKeyboardCheckForm>(*wizard);
  return KeyboardCheckForm = wizard->KeyboardCheckForm.get();
}
TFinishForm* WizardFixture::MakeFinish() {
  wizard->FinishForm = std::make_unique<TFinishForm>(*wizard);
  return FinishForm = wizard->FinishForm.get();
}
TTestForm* WizardFixture::MakeConsole() {
  // Receives whatever MainForm holds, null when MakeMain has not run.
  wizard->TestForm = std::make_unique<TTestForm>(MainForm, wizard->channels);
  return TestForm = wizard->TestForm.get();
}

void WizardFixture::StartWizard() {
  MainForm->show();
  Settle();
}

void WizardFixture::Settle() {
  // A failure is recorded without stopping the test, so later checks still run and report.
  if (!wizard->channels.Settle(std::chrono::seconds(20))) {
    ADD_FAILURE() << "the receivers' channels did not come to rest";
  }
}

QStringList WizardFixture::Frames(const QString& path) {
  Settle();  // what was handed to the receivers' channels has gone out
  QStringList described;
  // An unknown path yields an empty list.
  if (ReceiverModel* model = platform.Receiver(path)) {
    for (const auto& frame : model->ReceivedFrames()) described << DescribeFrame(frame);
  }
  return described;
}

void WizardFixture::ClearFrames() {
  Settle();  // frames handed in before belong to what came before
  for (const QString& path : platform.Paths()) {
    if (ReceiverModel* model = platform.Receiver(path)) model->ClearReceivedFrames();
  }
}

QWidget* WizardFixture::Child(QWidget* page, const char* name) {
  QWidget* child = page->findChild<QWidget*>(QLatin1String(name));
  // Non-fatal: a missing child is reported with its name and null is returned.
  EXPECT_NE(child, nullptr) << name;
  return child;
}
