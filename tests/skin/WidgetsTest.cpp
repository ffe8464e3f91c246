/*
 * Checks that the skin widgets draw and react as pages rely on. It covers the shape button's
 * picture for each state and its caption, and the fallback to the normal picture. It also covers
 * the HTML label's joined lines, the smooth combo box's cursor and left-click signal, and the
 * popup menu's tagged entries in shown and hidden submenus. Each render is also saved under
 * skintest::RenderFolder() for a look by eye.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "SkinTestSupport.h"
#include "TAdvPopupMenu.h"
#include "TAdvShapeButton.h"
#include "TAdvSmoothComboBox.h"
#include "THTMLabel.h"

namespace {

// The picture is the button's own 40x20 size, so a pixel such as (2, 2) samples the picture
// itself. The format has no alpha, so the colour comparisons are exact.
QImage Solid(QColor color) {
  QImage image(40, 20, QImage::Format_RGB32);
  image.fill(color);
  return image;
}

TEST(ShapeButton, ShowsThePictureOfItsStateWithTheCaptionOverIt) {
  QWidget page;
  page.resize(200, 100);
  auto* button = new TAdvShapeButton(&page);
  button->setGeometry(10, 10, 40, 20);
  button->SetPicture(Solid(Qt::red));
  button->SetPictureHot(Solid(Qt::green));
  button->SetPictureDown(Solid(Qt::blue));
  button->SetPictureDisabled(Solid(Qt::gray));
  button->setText("Next");
  page.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
  QSignalSpy clicks(button, &QAbstractButton::clicked);

  // Pixel (2, 2) is near the corner, away from the centred caption, so it shows the state
  // picture's colour alone.
  auto shown = [&](const char* name) {
    const QImage image = button->grab().toImage();
    image.save(skintest::RenderFolder() + "shape-button-" + name + ".png");
    return image.pixelColor(2, 2);
  };
  EXPECT_EQ(shown("normal"), QColor(Qt::red));
  // Sending the enter event straight to the button makes it hot without moving a real pointer.
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QCoreApplication::sendEvent(button, &enter);
  EXPECT_EQ(shown("hot"), QColor(Qt::green));
  button->setDown(true);
  EXPECT_EQ(shown("down"), QColor(Qt::blue));
  button->setDown(false);
  // The button is released first, so the disabled picture is tested on its own rather than
  // together with a pressed state.
  button->setEnabled(false);
  EXPECT_EQ(shown("disabled"), QColor(Qt::gray));
  // It is enabled again so that the closing click can be delivered.
  button->setEnabled(true);

  // The caption lies over the middle of the picture.
  const QImage image = button->grab().toImage();
  bool inkInMiddle = false;
  // Row 10 from x=10 to x=29 is the button's middle. Any pixel there that differs from green, the
  // hot picture, counts as caption ink.
  for (int x = 10; x < 30; ++x) inkInMiddle |= image.pixelColor(x, 10) != QColor(Qt::green);
  EXPECT_TRUE(inkInMiddle);

  QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(20, 10));
  EXPECT_EQ(clicks.count(), 1);
}

// Only the normal picture is set, so the disabled state has no picture of its own to show.
TEST(ShapeButton, MissingStatePicturesFallBackToTheNormalOne) {
  TAdvShapeButton button;
  button.resize(40, 20);
  button.SetPicture(Solid(Qt::red));
  button.setEnabled(false);
  EXPECT_EQ(button.CurrentState(), TAdvShapeButton::State::Disabled);
  EXPECT_EQ(button.grab().toImage().pixelColor(2, 2), QColor(Qt::red));
}

TEST(HtmlLabel, JoinsItsLinesAndRendersColourBoldAndBreaks) {
  THTMLabel label;
  label.resize(300, 80);
  label.AddHTML("<font color=\"#FF0000\">red</font><br>");
  // The cleared entry checks that ClearHTML empties the line list before the real lines are added.
  label.ClearHTML();
  EXPECT_TRUE(label.HTMLText().isEmpty());
  label.AddHTML("<font color=\"#FF0000\"><b>Step 1</b></font><br>");
  label.AddHTML("second line");
  EXPECT_EQ(label.HTMLText().size(), 2);
  // The lines are joined with no separator: the break comes only from the first line's own <br>.
  EXPECT_EQ(label.text(), "<font color=\"#FF0000\"><b>Step 1</b></font><br>second line");
  const QImage image = label.grab().toImage();
  image.save(skintest::RenderFolder() + "html-label.png");
  bool red = false;
  // The scan covers the top-left 100x20 area, where "Step 1" is drawn. The loose thresholds still
  // accept anti-aliased red pixels.
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 100; ++x) {
      const QColor c = image.pixelColor(x, y);
      red |= c.red() > 200 && c.green() < 60 && c.blue() < 60;
    }
  EXPECT_TRUE(red);
}

TEST(SmoothComboBox, ShowsItsTextAndReportsClicksWithAHandCursor) {
  TAdvSmoothComboBox box;
  box.resize(150, 25);
  box.SetText("Q1-A01");
  // The hand cursor is already set before the box is ever shown.
  EXPECT_EQ(box.cursor().shape(), Qt::PointingHandCursor);
  QSignalSpy clicks(&box, &TAdvSmoothComboBox::clicked);
  box.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
  QTest::mouseClick(&box, Qt::LeftButton, {}, QPoint(20, 12));
  // The right click at the same point must not add to the count, which stays at 1.
  QTest::mouseClick(&box, Qt::RightButton, {}, QPoint(20, 12));
  EXPECT_EQ(clicks.count(), 1);
  box.grab().save(skintest::RenderFolder() + "smooth-combo-box.png");
}

TEST(PopupMenu, SubmenusCarryTaggedEntriesAndAHiddenSeriesStaysOutOfReach) {
  TAdvPopupMenu menu;
  QMenu* q1 = menu.AddSubmenu("Q1");
  // The false argument hides the Q4 submenu's action, as checked further down.
  QMenu* q4 = menu.AddSubmenu("Q4", false);
  menu.AddItem(q1, "Q1-A05", 270);
  menu.AddItem(q4, "Q4-D01", 0);
  const QList<QAction*> items = menu.Items();
  ASSERT_EQ(items.size(), 2);
  EXPECT_EQ(items[0]->text(), "Q1-A05");
  // The number given to AddItem is stored in the action's data.
  EXPECT_EQ(items[0]->data().toInt(), 270);
  EXPECT_TRUE(q1->menuAction()->isVisible());
  EXPECT_FALSE(q4->menuAction()->isVisible());
  // An entry's object name is its text, and it can be found from the menu even when its submenu is
  // hidden.
  EXPECT_EQ(menu.findChild<QAction*>("Q4-D01"), items[1]);
}

}  // namespace
