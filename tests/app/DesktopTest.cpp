// What a desktop asks of the pages beyond their logic: the platform they run on, presses
// that controls keep, the keyboard, and the names a screen reader reads.
#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

#include "Startup.h"
#include "TAdvPopupMenu.h"
#include "TAdvShapeButton.h"
#include "WizardFixture.h"

namespace {

TEST(QtPlatform, WaylandSessionsRunOnXWaylandUnlessTheUserChose) {
  struct Case {
    const char* qpa;
    const char* wayland;
    const char* session;
    const char* display;
    const char* chosen;
  };
  const Case cases[] = {
      {"", "wayland-0", "wayland", ":0", "xcb"},  // Wayland session with XWayland
      {"", "wayland-0", "", ":0", "xcb"},         // only the compositor's socket says so
      {"", "", "wayland", ":0", "xcb"},           // only the session type says so
      {"", "", "Wayland", ":1", "xcb"},
      {"", "wayland-0", "wayland", "", ""},           // no X server: Qt's own choice
      {"wayland", "wayland-0", "wayland", ":0", ""},  // the user's choice wins
      {"offscreen", "wayland-0", "wayland", ":0", ""},
      {"", "", "x11", ":0", ""},  // X11 session
      {"", "", "", ":0", ""},
      {"", "", "tty", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseQtPlatform(QLatin1String(c.qpa), QLatin1String(c.wayland),
                               QLatin1String(c.session), QLatin1String(c.display)),
              QLatin1String(c.chosen))
        << c.qpa << "|" << c.wayland << "|" << c.session << "|" << c.display;
  }
}

// What the programs check as their own once Qt has taken its options, one dash or two, with
// their values: Qt's are never a usage error, and nothing else is taken for one of them.
TEST(QtPlatform, QtsOwnOptionsAreLeftToQt) {
  const struct {
    QStringList given;
    QStringList left;
  } cases[] = {
      {{"-platform", "offscreen", "--bogus"}, {"--bogus"}},
      {{"--display", ":1", "-reverse", "-style=fusion", "--stylesheet", "a.qss"}, {}},
      {{"-session", "1234", "-qwindowtitle", "--help", "--version"}, {"--version"}},
      {{"-nograb", "walk", "-qmljsdebugger=port:1"}, {"walk"}},
      {{"-style"}, {"-style"}},  // no value: not Qt's to take
      {{"-sync", "-platform=xcb", "-reverse=1", "--", "-x"},
       {"-sync", "-platform=xcb", "-reverse=1", "--", "-x"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WithoutQtOptions(c.given), c.left) << c.given.join(u' ').toStdString();
  }
}

class Desktop : public WizardFixture {
 protected:
  template <typename W = QWidget>
  W* Part(QWidget* page, const char* name) {
    return static_cast<W*>(Child(page, name));
  }
  static bool Dragging(QWidget* page) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return page->findChild<QObject*>(QStringLiteral("duetPageFollower")) != nullptr;
  }
  static void Press(QWidget* widget, Qt::Key key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
    QTest::qWait(250);  // a button's click is animated
  }
};

TEST_F(Desktop, StatusLabelKeepsItsPressOnlyThePageSurfaceDrags) {
  PlugReceiver(0xFF02);
  MakeMain();
  MakeConsole();
  StartWizard();
  QWidget* label = Part(MainForm, "lb_DeviceArrival");

  // A click on the label opens the prompt and starts no drag on the way.
  dialogs.QueueInput(QStringLiteral("964"));
  QTest::mousePress(label, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_FALSE(Dragging(MainForm));
  QTest::mouseRelease(label, Qt::LeftButton, {}, QPoint(5, 5));
  ASSERT_EQ(dialogs.calls().size(), 1u);
  EXPECT_EQ(dialogs.calls()[0].caption, QStringLiteral("測試用"));
  EXPECT_TRUE(TestForm->isVisible());
  TestForm->close();

  // A label without a click handler is part of the surface: a press there drags.
  QTest::mousePress(Part(MainForm, "lb_Tips"), Qt::LeftButton, {}, QPoint(3, 3));
  EXPECT_TRUE(Dragging(MainForm));
  QTest::mouseRelease(Part(MainForm, "lb_Tips"), Qt::LeftButton, {}, QPoint(3, 3));
  Settle();
  EXPECT_FALSE(Dragging(MainForm));
  // A press on a button is the button's.
  QTest::mousePress(Part(MainForm, "advspbtn_Next"), Qt::LeftButton, {}, QPoint(3, 3));
  EXPECT_FALSE(Dragging(MainForm));
  QTest::mouseRelease(Part(MainForm, "advspbtn_Next"), Qt::LeftButton, {}, QPoint(3, 3));
}

TEST_F(Desktop, EnterPressesTheMainButtonUnlessTheFocusWasMovedToAnother) {
  PlugReceiver(0xFF02);
  MakeMain();
  MakeKeyboardPair();
  MakeKeyboardCheck();
  MakeFinish();
  StartWizard();

  // Main page: Space on the keyboard choice, Enter for Next.
  auto* keyboard = Part<QRadioButton>(MainForm, "rb_KeyboardPair");
  keyboard->setFocus();
  Press(keyboard, Qt::Key_Space);
  EXPECT_TRUE(keyboard->isChecked());
  Press(keyboard, Qt::Key_Return);
  EXPECT_TRUE(KeyboardPairForm->isVisible());
  KeyboardPairForm->advspbtn_BackClick();

  // Finish page: after Tab to Back, Enter is Back. The focus the page starts with on Back
  // is no choice of the user's: Enter is then Finish.
  FinishForm->show();
  QApplication::setActiveWindow(FinishForm);
  auto* back = Part<TAdvShapeButton>(FinishForm, "advspbtn_Back");
  back->clearFocus();
  back->setFocus(Qt::TabFocusReason);
  Press(back, Qt::Key_Enter);
  EXPECT_FALSE(TerminationRequested());
  EXPECT_FALSE(FinishForm->isVisible());

  FinishForm->show();
  QApplication::setActiveWindow(FinishForm);
  back->clearFocus();
  back->setFocus(Qt::OtherFocusReason);
  Press(back, Qt::Key_Return);
  EXPECT_TRUE(TerminationRequested());
}

TEST_F(Desktop, ScreenReadersReadNamesAndRolesInThePagesLanguage) {
  PlugReceiver(0xFF02);
  MakeMain();
  StartWizard();
  const auto name = [](QWidget* widget) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    return face ? face->text(QAccessible::Name) : QStringLiteral("<no interface>");
  };
  const auto role = [](QWidget* widget) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    return face ? face->role() : QAccessible::NoRole;
  };
  struct Expectation {
    const char* widget;
    const char* name;
    QAccessible::Role role;
  };
  const Expectation expected[] = {
      {"advspbtn_Next", "Next", QAccessible::Button},
      {"advspbtn_Close", "Close", QAccessible::Button},
      {"rb_MousePair", "Mouse", QAccessible::RadioButton},
      {"rb_KeyboardPair", "Keyboard (no model)", QAccessible::RadioButton},
      {"advcb_Model", "Select model", QAccessible::ComboBox},
  };
  for (const Expectation& e : expected) {
    QWidget* widget = Part(MainForm, e.widget);
    EXPECT_EQ(name(widget), QLatin1String(e.name)) << e.widget;
    EXPECT_EQ(role(widget), e.role) << e.widget;
  }

  // The model box and the picture then say which model was chosen.
  MainForm->advpm_Model->Items().first()->trigger();
  EXPECT_EQ(name(Part(MainForm, "advcb_Model")), QStringLiteral("Q1-A01"));
  QAccessibleInterface* picture =
      QAccessible::queryAccessibleInterface(Part(MainForm, "im_SetMousePicture"));
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->role(), QAccessible::Graphic);
  EXPECT_EQ(picture->text(QAccessible::Name), QStringLiteral("Mouse model"));
  EXPECT_EQ(picture->text(QAccessible::Description), QStringLiteral("Q1-A01"));
}

// A screen reader announces a window when it becomes active, by its role and its name: each
// page is a window (the main page a frame, the steps in front of it dialogs, which AT-SPI
// calls them) named by the title it shows, and the console a frame named by its title.
// Qt's own choice for a plain QWidget is a client area, which AT-SPI calls a filler.
TEST_F(Desktop, ScreenReadersMeetEachPageAsAWindowNamedByItsTitle) {
  PlugReceiver(0xFF02);
  MakeMain();
  MakeWizardPages();
  MakeConsole();
  const auto role = [](QWidget* page) {
    return QAccessible::queryAccessibleInterface(page)->role();
  };
  const auto name = [](QWidget* page) {
    return QAccessible::queryAccessibleInterface(page)->text(QAccessible::Name);
  };
  const struct {
    QWidget* page;
    QAccessible::Role role;
    const char* name;
  } expected[] = {
      {MainForm, QAccessible::Window, "2.4G Wireless Pairing"},
      {MousePairForm, QAccessible::Dialog, "Pair a mouse"},
      {MouseCheckForm, QAccessible::Dialog, "Check the mouse"},
      {KeyboardPairForm, QAccessible::Dialog, "Pair a keyboard"},
      {KeyboardCheckForm, QAccessible::Dialog, "Check the keyboard"},
      {TestForm, QAccessible::Window, "TestForm"},
  };
  for (const auto& e : expected) {
    EXPECT_EQ(role(e.page), e.role) << e.name;
    EXPECT_EQ(name(e.page), QString::fromUtf8(e.name));
  }
  // The finish page is named by the title it shows, which follows the kind just paired.
  Part<QRadioButton>(MainForm, "rb_MousePair")->setChecked(true);
  FinishForm->show();
  EXPECT_EQ(role(FinishForm), QAccessible::Dialog);
  EXPECT_EQ(name(FinishForm), QStringLiteral("Mouse paired"));
  FinishForm->hide();
  Part<QRadioButton>(MainForm, "rb_KeyboardPair")->setChecked(true);
  FinishForm->show();
  EXPECT_EQ(name(FinishForm), QStringLiteral("Keyboard paired"));
}

TEST_F(Desktop, UndecodableSkinPictureIsReportedAndThePageStillGetsItsTexts) {
  PlugReceiver(0xFF02);
  MakeMain();
  QTemporaryDir skin;
  ASSERT_TRUE(skin.isValid());
  QFile broken(skin.filePath(QStringLiteral("Button.png")));
  ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
  broken.write("not a picture");
  broken.close();
  wizard->skinFolder = skin.path() + QLatin1Char('/');
  wizard->defaultSkinFolder = wizard->skinFolder;
  dialogs.clear();

  MakeFinish();
  ASSERT_EQ(dialogs.calls().size(), 1u);
  EXPECT_EQ(dialogs.calls()[0].kind, ScriptedDialogs::Call::Exception);
  EXPECT_TRUE(dialogs.calls()[0].text.contains(QStringLiteral("Button.png")));
  // The later skin step did not run; the texts did, so the page reads in its language.
  EXPECT_EQ(Part<TAdvShapeButton>(FinishForm, "advspbtn_Back")->text(), QStringLiteral("Back"));
  EXPECT_EQ(Part<TAdvShapeButton>(FinishForm, "advspbtn_Finish")->text(), QStringLiteral("Finish"));
  EXPECT_EQ(QAccessible::queryAccessibleInterface(Part(FinishForm, "advspbtn_Close"))
                ->text(QAccessible::Name),
            QStringLiteral("Close"));
}

}  // namespace
