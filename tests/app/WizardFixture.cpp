#include "WizardFixture.h"

#include "Startup.h"

#include <QDir>

void WizardFixture::SetUp() {
  SetHidPlatform(&platform);
  SetLocaleEnvironmentHook([](const char* name) {
    return QLatin1String(name) == QLatin1String("LANG") ? QStringLiteral("en_US.UTF-8") : QString();
  });
  SetCompanionLauncher([this](const QString& program) {
    launched << program;
    return launchSucceeds;
  });
  ResetTerminationRequest();
}

void WizardFixture::TearDown() {
  DestroyPages();
  Settle();
  SetCompanionLauncher({});
  SetLocaleEnvironmentHook({});
  SetHidPlatform(nullptr);
  ResetTerminationRequest();
}

QString WizardFixture::ExeFolder() {
  QString folder = qEnvironmentVariable("DUET_BIN_DIR");
  if (folder.isEmpty()) folder = QCoreApplication::applicationDirPath() + QStringLiteral("/../bin");
  folder = QDir(folder).absolutePath();
  return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

QString WizardFixture::PlugReceiver(uint16_t usagePage) {
  const QString path = platform.PlugReceiver(usagePage);
  Settle();
  return path;
}

QString WizardFixture::PlugOtherInterface(uint16_t usagePage) {
  SimInterface other;
  other.identity.vendorId = 0x046D;
  other.identity.productId = 0x1234;
  other.identity.usagePage = usagePage;
  other.identity.usage = 0x0001;
  const QString path = platform.Plug(other);
  Settle();
  return path;
}

TMainForm* WizardFixture::MakeMain() {
  MainForm = new TMainForm(ExeFolder(), QStringLiteral("Jul 28 2017"),
                           ExeFolder() + QStringLiteral("duet-xls-reader"));
  dialogs.clear();
  ResetTerminationRequest();
  return MainForm;
}

TMousePairForm* WizardFixture::MakeMousePair() {
  return MousePairForm = new TMousePairForm;
}
TMouseCheckForm* WizardFixture::MakeMouseCheck() {
  return MouseCheckForm = new TMouseCheckForm;
}
TKeyboardPairForm* WizardFixture::MakeKeyboardPair() {
  return KeyboardPairForm = new TKeyboardPairForm;
}
TKeyboardCheckForm* WizardFixture::MakeKeyboardCheck() {
  return KeyboardCheckForm = new TKeyboardCheckForm;
}
TFinishForm* WizardFixture::MakeFinish() {
  return FinishForm = new TFinishForm;
}
TTestForm* WizardFixture::MakeConsole() {
  return TestForm = new TTestForm(MainForm);
}

void WizardFixture::StartWizard() {
  MainForm->show();
  Settle();
}

void WizardFixture::Settle() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

QStringList WizardFixture::Frames(const QString& path) {
  QStringList described;
  if (ReceiverModel* model = platform.Receiver(path)) {
    for (const auto& frame : model->ReceivedFrames()) described << DescribeFrame(frame);
  }
  return described;
}

void WizardFixture::ClearFrames() {
  for (const QString& path : platform.Paths()) {
    if (ReceiverModel* model = platform.Receiver(path)) model->ClearReceivedFrames();
  }
}

QWidget* WizardFixture::Child(QWidget* page, const char* name) {
  QWidget* child = page->findChild<QWidget*>(QLatin1String(name));
  EXPECT_NE(child, nullptr) << name;
  return child;
}
