// The main page: build caption, start-up checks, receiver changes, Next, the password and
// the model menu.
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QRadioButton>
#include <QTemporaryDir>

#include "Startup.h"
#include "TAdvPopupMenu.h"
#include "TAdvShapeButton.h"
#include "TAdvSmoothComboBox.h"
#include "WizardFixture.h"

namespace {

// Each case feeds a compiler date in its "Mmm dd yyyy" form, where a one-digit day is padded with
// a space. The caption writes the date as yyyymmdd with zeros. For example, "Sep  9 2030" gives
// month 09 and day " 9", which becomes 09, so the result is 20300909.
TEST(BuildCaption, TakesTheCompilerDateApart) {
  struct Case {
    const char* date;
    const char* caption;
  };
  const Case cases[] = {
      {"Jul 28 2017", "Duet - 20170728"},
      {"Jan  5 2024", "Duet - 20240105"},
      {"Dec 31 1999", "Duet - 19991231"},
      {"Sep  9 2030", "Duet - 20300909"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BuildCaption(QLatin1String(c.date)), QLatin1String(c.caption)) << c.date;
  }
}

// MonthOfName is expected to give 1 both for January and for any name it does not know.
// WordEndPosition gives the index just past the word and the one space after it. It gives 0 when
// the word is the whole text or only a prefix of the first word.
TEST(BuildCaption, MonthAndWordEnd) {
  EXPECT_EQ(MonthOfName(QStringLiteral("Jan")), 1);
  EXPECT_EQ(MonthOfName(QStringLiteral("Dec")), 12);
  EXPECT_EQ(MonthOfName(QStringLiteral("dec")), 1);  // letter case counts
  EXPECT_EQ(MonthOfName(QStringLiteral("Foo")), 1);
  // In "Jul 28 2017", "Jul" takes indices 0 to 2 and the space is at 3, so 28 starts at 4.
  EXPECT_EQ(WordEndPosition(QStringLiteral("Jul 28 2017"), QStringLiteral("Jul")), 4);
  EXPECT_EQ(WordEndPosition(QStringLiteral("5 2024"), QStringLiteral("5")), 2);
  EXPECT_EQ(WordEndPosition(QStringLiteral("Jul"), QStringLiteral("Jul")), 0);
  EXPECT_EQ(WordEndPosition(QStringLiteral("Jul 28"), QStringLiteral("Ju")), 0);
}

// The companion path is the folder followed by "Halcyon_Relay/Halcyon_Relay", so the folder must
// already end in a slash. Starting it reports only whether the program could be launched.
TEST(Companion, StartsByAbsolutePathOnly) {
  EXPECT_EQ(CompanionProgramPath(QStringLiteral("/opt/duet/")),
            QStringLiteral("/opt/duet/Halcyon_Relay/Halcyon_Relay"));
  EXPECT_TRUE(StartCompanionProgram(QStringLiteral("/bin/true")));
  EXPECT_FALSE(StartCompanionProgram(QStringLiteral("/nonexistent/Halcyon_Relay/Halcyon_Relay")));
}

class MainPage : public WizardFixture {
 protected:
  // Expected texts come from the MainUnit section of the wizard's language table, not from fixed
  // wording, so these checks follow whichever language is loaded.
  QString Text(const char* key) {
    return wizard->languageManagement.GetText(QStringLiteral("MainUnit"), QLatin1String(key));
  }
  QLabel* ArrivalLabel() { return static_cast<QLabel*>(Child(MainForm, "lb_DeviceArrival")); }
  QRadioButton* Radio(const char* name) {
    return static_cast<QRadioButton*>(Child(MainForm, name));
  }
  // Looks up a model by its visible text in the menu's flat item list. If the name is absent, it
  // records a non-fatal failure and returns nullptr.
  QAction* Entry(const char* name) {
    for (QAction* item : MainForm->advpm_Model->Items())
      if (item->text() == QLatin1String(name)) return item;
    ADD_FAILURE() << name;
    return nullptr;
  }
  // The user's way to the mouse pairing page: a model chosen, then Next.
  void ChooseAMouseAndPressNext() {
    Entry("Q1-A01")->trigger();
    MainForm->advspbtn_NextClick();
  }
};

// Receivers are plugged before the main page is built. Each row gives the expected message key,
// whether the program ends, and whether the companion was launched. An FFA0 receiver, alone or
// twice, ends the program silently after launching the companion. Any mixed pair ends it with
// Tips2.
TEST_F(MainPage, StartUpChecks) {
  struct Case {
    std::vector<uint16_t> receivers;
    const char* message;  // key, or nullptr for none
    bool ends;
    bool companion;
  };
  const Case cases[] = {
      {{}, "Tips3", true, false},
      {{0xFF02}, nullptr, false, false},
      {{0xFF01}, nullptr, false, false},
      {{0xFFA0}, nullptr, true, true},
      {{0xFFA0, 0xFFA0}, nullptr, true, true},
      {{0xFFA0, 0xFF02}, "Tips2", true, false},
      {{0xFF02, 0xFF03}, "Tips2", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.receivers.size());
    for (uint16_t page : c.receivers) PlugReceiver(page);
    MakeMain();
    StartWizard();
    if (c.message) {
      ASSERT_EQ(dialogs.calls().size(), 1u);
      EXPECT_EQ(dialogs.calls()[0].text, Text(c.message));
      EXPECT_EQ(dialogs.calls()[0].caption, Text("Tips"));
    } else {
      EXPECT_TRUE(dialogs.calls().empty());
    }
    EXPECT_EQ(TerminationRequested(), c.ends);
    EXPECT_EQ(MainForm->isVisible(), !c.ends);
    EXPECT_EQ(launched.size(), c.companion ? 1 : 0);
    if (c.companion) {
      EXPECT_EQ(launched[0], ExeFolder() + QStringLiteral("Halcyon_Relay/Halcyon_Relay"));
    }

    // The fixture is torn down and rebuilt by hand between rows. Interfaces, recorded dialogs and
    // launches would otherwise carry into the next row of this single test.
    TearDown();
    for (const QString& path : platform.Paths()) platform.Unplug(path);
    dialogs.clear();
    launched.clear();
    SetUp();
  }
}

// Pair flags start at 0x18. Going by the expected frames, each read and write of address 25 clears
// one bit: 0x18 becomes 0x10, then 0x00. Address 32 is read last.
TEST_F(MainPage, OneReceiverFillsTheRecordAndResetsIt) {
  const QString path = PlugReceiver(0xFF03);
  Model(path)->SetMemory(kPairFlagsAddress, 0x18);
  MakeMain();
  EXPECT_EQ(wizard->pairInformation.devicePath, path);
  EXPECT_EQ(wizard->pairInformation.usagePage, QStringLiteral("FF03"));
  EXPECT_EQ(wizard->pairInformation.mouseID, Model(path)->MouseId());
  EXPECT_EQ(Frames(path), QStringList({"stop 1", "stop 2", "read 25", "write 25=10", "read 25",
                                       "write 25=00", "read 32"}));
  EXPECT_EQ(ArrivalLabel()->text(), Text("DeviceArrival"));
  EXPECT_EQ(ArrivalLabel()->palette().color(QPalette::WindowText), QColor(255, 255, 255));
  // The fixture builds the main page from the date "Jul 28 2017", hence this title.
  EXPECT_EQ(MainForm->windowTitle(), QStringLiteral("Duet - 20170728"));
}

TEST_F(MainPage, FirstGenerationReceiverOnlyReadsTheMouseId) {
  const QString path = PlugReceiver(0xFF01);
  MakeMain();
  EXPECT_EQ(wizard->pairInformation.usagePage, QStringLiteral("FF01"));
  // A first-generation receiver gets no stops and no flag writes, only the read at 32.
  EXPECT_EQ(Frames(path), QStringList({"read 32"}));
}

TEST_F(MainPage, FailedIdReadLeavesTheBaselineUnknown) {
  const QString path = PlugReceiver(0xFF02);
  // Command 7 is the read command, as in the test tool's frame decoding. With no answer to it, the
  // mouse ID stays an empty optional instead of a guessed value.
  Model(path)->InjectFault(7, ReceiverFault::NoAnswer);
  MakeMain();
  EXPECT_FALSE(wizard->pairInformation.mouseID.has_value());
}

TEST_F(MainPage, UnplugKeepsTheRecordAndGreysTheLabel) {
  const QString path = PlugReceiver(0xFF02);
  MakeMain();
  StartWizard();
  // An unplug greys the label to 128,128,128 but keeps the device path and usage page. A later
  // arrival replaces them.
  platform.Unplug(path);
  Settle();
  EXPECT_EQ(ArrivalLabel()->text(), Text("DeviceRemove"));
  EXPECT_EQ(ArrivalLabel()->palette().color(QPalette::WindowText), QColor(128, 128, 128));
  EXPECT_EQ(wizard->pairInformation.devicePath, path);
  EXPECT_EQ(wizard->pairInformation.usagePage, QStringLiteral("FF02"));
  EXPECT_TRUE(dialogs.calls().empty());
  EXPECT_FALSE(TerminationRequested());

  const QString again = PlugReceiver(0xFF01);
  EXPECT_EQ(wizard->pairInformation.devicePath, again);
  EXPECT_EQ(ArrivalLabel()->text(), Text("DeviceArrival"));
}

TEST_F(MainPage, ReceiverOfTheOtherKindOrASecondReceiverEndsTheProgram) {
  // With the receiver already present, a second FF01 receiver counts as a second receiver and
  // gives Tips2. An FFA0 receiver is of the other kind and gives Tips1.
  const std::pair<uint16_t, const char*> cases[] = {{0xFFA0, "Tips1"}, {0xFF01, "Tips2"}};
  for (const auto& [page, key] : cases) {
    const QString path = PlugReceiver(0xFF02);
    MakeMain();
    MakeMousePair();
    StartWizard();
    // Frames are cleared so that only what follows the second plug is checked, and nothing is
    // expected.
    ClearFrames();
    PlugReceiver(page);
    ASSERT_EQ(dialogs.calls().size(), 1u) << key;
    EXPECT_EQ(dialogs.calls()[0].text, Text(key));
    // Here the caption is a fixed string, unlike the start-up checks, which look up the "Tips"
    // key.
    EXPECT_EQ(dialogs.calls()[0].caption, QStringLiteral("提示"));
    EXPECT_TRUE(TerminationRequested());
    EXPECT_TRUE(Frames(path).isEmpty()) << "nothing is sent on the way out";

    TearDown();
    for (const QString& p : platform.Paths()) platform.Unplug(p);
    dialogs.clear();
    SetUp();
  }
}

TEST_F(MainPage, DeviceChangesWhilePairingAbandonThePairing) {
  const QString path = PlugReceiver(0xFF02);
  MakeMain();
  MakeMousePair();
  MakeKeyboardPair();
  StartWizard();
  ChooseAMouseAndPressNext();
  ASSERT_TRUE(MousePairForm->isVisible());
  ASSERT_TRUE(IsPageTransparent(MainForm));
  dialogs.clear();

  // Any arrival counts, while at most one receiver interface is present.
  PlugOtherInterface(0x0001);
  EXPECT_FALSE(MousePairForm->isVisible());
  EXPECT_FALSE(IsPageTransparent(MainForm));
  ASSERT_EQ(dialogs.messages(), QStringList({Text("Tips4")}));
  EXPECT_EQ(dialogs.calls()[0].caption, Text("Tips"));

  // The keyboard page likewise, here when its receiver goes away.
  dialogs.clear();
  Radio("rb_KeyboardPair")->click();
  MainForm->advspbtn_NextClick();
  ASSERT_TRUE(KeyboardPairForm->isVisible());
  platform.Unplug(path);
  Settle();
  EXPECT_FALSE(KeyboardPairForm->isVisible());
  // The pairing page's timer must be stopped too, or status polls would keep going out after the
  // page is gone.
  EXPECT_FALSE(KeyboardPairForm->tm_GetPairStatus.isActive());
  EXPECT_EQ(dialogs.messages(), QStringList({Text("Tips4")}));
}

TEST_F(MainPage, ProgramEndedInsideTheAbandonMessageSendsNothingMore) {
  const QString path = PlugReceiver(0xFF02);
  MakeMain();
  MakeMousePair();
  StartWizard();
  ChooseAMouseAndPressNext();
  dialogs.clear();
  // While "Tips4" is up, a receiver of the other kind arrives and ends the program.
  dialogs.RunInsideNextModal([this] { PlugReceiver(0xFFA0); });
  PlugOtherInterface(0x0001);
  EXPECT_EQ(dialogs.messages(), QStringList({Text("Tips4"), Text("Tips1")}));
  EXPECT_TRUE(TerminationRequested());
  // Back's stops and flag write are the last frames: no reset of the receiver after them.
  const QStringList frames = Frames(path);
  // The last four frames are expected to be Back's two stops, the read of 25 and the write of 25.
  // mid checks the first three of them, and last() checks the write.
  ASSERT_GE(frames.size(), 4);
  EXPECT_EQ(frames.mid(frames.size() - 4, 3), QStringList({"stop 1", "stop 2", "read 25"}))
      << frames.join(QStringLiteral(", ")).toStdString();
  EXPECT_TRUE(frames.last().startsWith(QStringLiteral("write 25=")));
}

// The abandon message runs its own event loop: a change handled inside it is the newer
// one, and the page must show it once the message is closed, not what was plugged before.
TEST_F(MainPage, ReceiverGoneWhileTheAbandonMessageIsUpLeavesTheLabelGrey) {
  const QString path = PlugReceiver(0xFF02);
  MakeMain();
  MakeMousePair();
  StartWizard();
  ChooseAMouseAndPressNext();
  dialogs.clear();
  // Settle inside the message lets the unplug be handled before the message closes. The label must
  // then show that removal, not the earlier arrival.
  dialogs.RunInsideNextModal([this, path] {
    platform.Unplug(path);
    Settle();
  });
  PlugOtherInterface(0x0001);
  EXPECT_EQ(dialogs.messages(), QStringList({Text("Tips4")}));
  EXPECT_FALSE(MousePairForm->isVisible());
  EXPECT_EQ(ArrivalLabel()->text(), Text("DeviceRemove"));
  EXPECT_EQ(ArrivalLabel()->palette().color(QPalette::WindowText), QColor(128, 128, 128));
}

// Flags are zeroed first, so the reset's two writes both carry 00. A second receiver interface
// arriving while pairing repeats the start-up frames. It leaves the page, its timer and the record
// as they were, and shows no message.
TEST_F(MainPage, SecondInterfaceWhilePairingOnlyResetsTheReceiver) {
  const QString path = PlugReceiver(0xFF02);
  MakeMain();
  MakeMousePair();
  Model(path)->SetMemory(kPairFlagsAddress, 0);
  StartWizard();
  ChooseAMouseAndPressNext();
  dialogs.clear();
  ClearFrames();
  PlugOtherInterface(0xFF03);
  EXPECT_TRUE(MousePairForm->isVisible());
  EXPECT_TRUE(MousePairForm->tm_GetPairStatus.isActive());
  EXPECT_TRUE(dialogs.calls().empty());
  EXPECT_EQ(wizard->pairInformation.devicePath, path);
  EXPECT_EQ(Frames(path), QStringList({"stop 1", "stop 2", "read 25", "write 25=00", "read 25",
                                       "write 25=00", "read 32"}));
}

// With two receiver interfaces, the record gets no device path. Next still opens the mouse page,
// but its status timer is not started because there is no receiver to poll.
TEST_F(MainPage, TwoReceiverInterfacesAtStartLeaveTheRecordEmpty) {
  PlugReceiver(0xFF02);
  PlugOtherInterface(0xFF01);
  MakeMain();
  MakeMousePair();
  StartWizard();
  EXPECT_FALSE(TerminationRequested());
  EXPECT_TRUE(wizard->pairInformation.devicePath.isEmpty());
  ChooseAMouseAndPressNext();
  EXPECT_TRUE(MousePairForm->isVisible());
  EXPECT_FALSE(MousePairForm->tm_GetPairStatus.isActive());
}

TEST_F(MainPage, ReceiverWithoutPermissionIsReportedOnce) {
  const QString path = PlugReceiver(0xFF02);
  // A receiver that cannot be opened is reported once, naming its path and a udev rule, and the
  // program keeps running.
  platform.Interface(path)->permissionDenied = true;
  MakeMain();
  StartWizard();
  ASSERT_EQ(dialogs.calls().size(), 1u);
  EXPECT_TRUE(dialogs.calls()[0].text.contains(path));
  EXPECT_TRUE(dialogs.calls()[0].text.contains(QStringLiteral("udev rule")));
  EXPECT_FALSE(TerminationRequested());

  // The second arrival runs detection again, and the dialog count must stay at one.
  PlugOtherInterface(0x0001);  // detected again: not repeated
  EXPECT_EQ(dialogs.calls().size(), 1u);
}

// Setting launchSucceeds to false makes the companion's launch fail. The message must name the
// full companion path, and the program still ends.
TEST_F(MainPage, CompanionThatCannotStartIsNamed) {
  PlugReceiver(0xFFA0);
  launchSucceeds = false;
  MakeMain();
  StartWizard();
  ASSERT_EQ(dialogs.calls().size(), 1u);
  EXPECT_TRUE(dialogs.calls()[0].text.contains(ExeFolder() + "Halcyon_Relay/Halcyon_Relay"));
  EXPECT_TRUE(TerminationRequested());
}

// Next does nothing until a pairing kind is chosen, and a mouse also needs a model. The page shown
// next opens at the main page's current position. The main page stays visible but transparent,
// with opacity 0, until Back.
TEST_F(MainPage, NextRules) {
  PlugReceiver(0xFF02);
  MakeMain();
  MakeMousePair();
  MakeKeyboardPair();
  StartWizard();

  MainForm->advspbtn_NextClick();  // nothing chosen
  Radio("rb_MousePair")->click();
  MainForm->advspbtn_NextClick();  // mouse without a model
  EXPECT_FALSE(MousePairForm->isVisible());
  EXPECT_FALSE(KeyboardPairForm->isVisible());
  EXPECT_FALSE(IsPageTransparent(MainForm));

  Radio("rb_KeyboardPair")->click();
  MainForm->move(120, 80);  // dragged before Next
  MainForm->advspbtn_NextClick();
  EXPECT_TRUE(KeyboardPairForm->isVisible());
  EXPECT_EQ(KeyboardPairForm->pos(), QPoint(120, 80));
  EXPECT_TRUE(MainForm->isVisible());
  EXPECT_TRUE(IsPageTransparent(MainForm));
  EXPECT_EQ(MainForm->windowOpacity(), 0.0);
  // These positions are the keyboard page's battery label layout.
  EXPECT_EQ(Child(KeyboardPairForm, "lb_TakeBattery")->x(), 70);
  EXPECT_EQ(Child(KeyboardPairForm, "lb_SetBattery")->x(), 250);
  KeyboardPairForm->advspbtn_BackClick();
  EXPECT_FALSE(IsPageTransparent(MainForm));

  // Choosing model Q2-B01 changes the mouse page's layout: the hold label moves to 40,230 with
  // point size 7, and the battery label sits at y 228 with point size 8.
  Entry("Q2-B01")->trigger();
  MainForm->advspbtn_NextClick();
  EXPECT_TRUE(MousePairForm->isVisible());
  QWidget* hold = Child(MousePairForm, "lb_HoldMR");
  EXPECT_EQ(hold->pos(), QPoint(40, 230));
  EXPECT_EQ(hold->font().pointSize(), 7);
  EXPECT_EQ(Child(MousePairForm, "lb_SetBattery")->y(), 228);
  EXPECT_EQ(Child(MousePairForm, "lb_SetBattery")->font().pointSize(), 8);
}

TEST_F(MainPage, Password) {
  PlugReceiver(0xFF02);
  MakeMain();
  MakeConsole();
  StartWizard();
  // A leading space and an extra digit both fail, so the answer must match exactly. The empty
  // entry queues no input, so the prompt gets no scripted answer.
  const char* wrong[] = {"963", " 964", "9640", ""};
  for (const char* answer : wrong) {
    if (*answer) dialogs.QueueInput(QLatin1String(answer));
    MainForm->lb_DeviceArrivalClick();
    EXPECT_FALSE(TestForm->isVisible()) << answer;
    EXPECT_FALSE(IsPageTransparent(MainForm));
  }
  ASSERT_FALSE(dialogs.calls().empty());
  EXPECT_EQ(dialogs.calls()[0].caption, QStringLiteral("測試用"));
  EXPECT_EQ(dialogs.calls()[0].text, QStringLiteral("請輸入密碼"));

  dialogs.QueueInput(QStringLiteral("964"));
  MainForm->lb_DeviceArrivalClick();
  EXPECT_TRUE(TestForm->isVisible());
  EXPECT_TRUE(IsPageTransparent(MainForm));
  EXPECT_TRUE(MainForm->isVisible());

  // Closing the console moves the main page to where the console was left, and makes the main page
  // opaque again.
  TestForm->move(300, 200);
  TestForm->close();
  EXPECT_FALSE(IsPageTransparent(MainForm));
  EXPECT_EQ(MainForm->pos(), QPoint(300, 200));
}

TEST_F(MainPage, ModelMenu) {
  PlugReceiver(0xFF02);
  MakeMain();
  StartWizard();
  const QList<QAction*> items = MainForm->advpm_Model->Items();
  // The 19 models sit under 4 series submenus. The fourth series is hidden.
  ASSERT_EQ(items.size(), 19);
  const QList<QAction*> series = MainForm->advpm_Model->actions();
  ASSERT_EQ(series.size(), 4);
  EXPECT_TRUE(series[0]->isVisible());
  EXPECT_FALSE(series[3]->isVisible());  // Q4 cannot be opened

  // Picking a model while keyboard is chosen switches back to mouse and shows the picture. Each
  // model sets its own sensor angle.
  Radio("rb_KeyboardPair")->click();
  QWidget* picture = Child(MainForm, "im_SetMousePicture");
  EXPECT_FALSE(picture->isVisible());
  const std::pair<const char*, int> angles[] = {{"Q1-A05", 270}, {"Q1-A09", 90}, {"Q3-C01", 0}};
  for (const auto& [name, angle] : angles) {
    Entry(name)->trigger();
    EXPECT_EQ(wizard->pairInformation.sensorAngle, angle) << name;
    EXPECT_EQ(static_cast<TAdvSmoothComboBox*>(Child(MainForm, "advcb_Model"))->Text(),
              QLatin1String(name));
  }
  EXPECT_TRUE(Radio("rb_MousePair")->isChecked());
  EXPECT_TRUE(picture->isVisible());

  // The keyboard choice hides the picture but keeps the model.
  Radio("rb_KeyboardPair")->click();
  EXPECT_FALSE(picture->isVisible());
  // The 0 is the angle of Q3-C01, the last model picked. The keyboard choice leaves it unchanged.
  EXPECT_EQ(wizard->pairInformation.sensorAngle, 0);
}

TEST_F(MainPage, UnreadablePictureIsReportedAndTheChoiceStands) {
  PlugReceiver(0xFF02);
  MakeMain();
  StartWizard();
  QAction* item = Entry("Q1-A05");
  // The picture is looked up as Form/Model/<visible name>.png, so the missing file raises an
  // Exception-kind dialog. The angle is still Q1-A05's 270 after the rename, so it does not come
  // from the shown name.
  item->setText(QStringLiteral("No&Such"));  // "&" is dropped from the name
  item->trigger();
  ASSERT_EQ(dialogs.calls().size(), 1u);
  EXPECT_EQ(dialogs.calls()[0].kind, ScriptedDialogs::Call::Exception);
  EXPECT_TRUE(dialogs.calls()[0].text.contains(QStringLiteral("Form/Model/NoSuch.png")));
  EXPECT_EQ(static_cast<TAdvSmoothComboBox*>(Child(MainForm, "advcb_Model"))->Text(),
            QStringLiteral("NoSuch"));
  EXPECT_EQ(wizard->pairInformation.sensorAngle, 270);
  EXPECT_TRUE(Radio("rb_MousePair")->isChecked());
}

TEST_F(MainPage, DeviceChangesReachOnlyTheConsoleWhileItIsShown) {
  const QString path = PlugReceiver(0xFF02);
  MakeMain();
  MakeConsole();
  StartWizard();
  dialogs.QueueInput(QStringLiteral("964"));
  // The correct password opens the console. After that, the unplug must leave the main page's
  // label as it was.
  MainForm->lb_DeviceArrivalClick();
  ClearFrames();
  platform.Unplug(path);
  Settle();
  EXPECT_EQ(ArrivalLabel()->text(), Text("DeviceArrival"));  // the main page did not look
}

TEST_F(MainPage, CloseEndsTheProgramSendingNothing) {
  const QString path = PlugReceiver(0xFF02);
  MakeMain();
  StartWizard();
  ClearFrames();
  // Close ends the program and hides the page. No frame goes to the receiver, so a pairing left
  // running is not stopped here.
  static_cast<QAbstractButton*>(Child(MainForm, "advspbtn_Close"))->click();
  EXPECT_TRUE(TerminationRequested());
  EXPECT_FALSE(MainForm->isVisible());
  EXPECT_TRUE(Frames(path).isEmpty());
}

TEST_F(MainPage, TerminationAskedBeforeTheLoopTakesEffectOnceItRuns) {
  PlugReceiver(0xFF02);
  MakeMain();
  // Termination is asked for before RunWizard starts its loop. RunWizard still returns 0, and the
  // main page is never shown.
  RequestTermination();  // as a missing workbook does while the pages are built
  EXPECT_EQ(RunWizard(*static_cast<QApplication*>(QCoreApplication::instance()), *wizard), 0);
  EXPECT_FALSE(MainForm->isVisible());
  EXPECT_TRUE(dialogs.calls().empty());
}

TEST_F(MainPage, MissingWorkbookIsToldAndEndsTheProgram) {
  PlugReceiver(0xFF02);
  QTemporaryDir noForms;
  ASSERT_TRUE(noForms.isValid());
  // The folder is given with a trailing slash, because paths under it are joined by plain
  // concatenation. An empty temporary folder holds no forms, so the workbook cannot be found.
  wizard = std::make_unique<Wizard>(noForms.path() + QLatin1Char('/'));
  wizard->MainForm = std::make_unique<TMainForm>(*wizard, QStringLiteral("Jul 28 2017"),
                                                 ExeFolder() + QStringLiteral("duet-xls-reader"));
  MainForm = wizard->MainForm.get();
  // The message is reported while the main page is being built, under the application's own name.
  // Termination is requested, so the later RunWizard returns 0 without showing the page.
  ASSERT_EQ(dialogs.messages(), QStringList{"XLS File Not Found!! Closing..."});
  EXPECT_EQ(dialogs.calls()[0].caption, QCoreApplication::applicationName());
  EXPECT_TRUE(TerminationRequested());
  EXPECT_EQ(RunWizard(*static_cast<QApplication*>(QCoreApplication::instance()), *wizard), 0);
  EXPECT_FALSE(MainForm->isVisible());
}

}  // namespace
