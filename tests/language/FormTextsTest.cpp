/*
 * Checks how table texts reach widgets. ExpandTextEscapes turns backslash and percent escapes into
 * characters, and the two form passes fill the text and tooltip of widgets found under a form by
 * object name. Each FormTexts test loads forms.xls with the English column into a fresh table,
 * builds widgets that carry a design text and hint, runs one pass for section Form, and compares.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QWidget>

#include "FormTexts.h"
#include "LanguageFixture.h"

namespace {

// Four backslashes make one line break; %R1 and %R2 give one or two carriage returns. %Bn gives n
// spaces for one digit and n-1 for two digits up to 35, so %B36 reads as %B3 and leaves "6".
TEST(ExpandTextEscapes, ReplacesInTableOrder) {
  const std::pair<QString, QString> cases[] = {
      {"a\\\\\\\\b", "a\nb"},
      {QString(8, '\\'), "\n\n"},
      {QString(5, '\\'), "\n\\"},
      {QString(3, '\\'), QString(3, '\\')},
      {"%R1", "\r"},
      {"%R12", "\r2"},
      {"%R2", "\r\r"},
      {"%R3", "%R3"},
      {"%B1|", " |"},
      {"%B9|", "         |"},
      {"%B10|", "         |"},  // one fewer than the number: the same as %B9
      {"%B12|", QString(11, ' ') + "|"},
      {"%B35|", QString(34, ' ') + "|"},
      {"%B36|", "   6|"},  // the escapes end at 35
      {"%b5", "%b5"},      // letter case matters
      {"%B", "%B"},
      {"%B0", "%B0"},
      {"%%B2", "%  "},
      {"", ""},
      {"@@", "@@"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(ExpandTextEscapes(in), out) << in.toStdString();
  }
}

// Subclasses of the plain classes; the passes leave them at their design text.
class HtmlLabelLike : public QLabel {
  Q_OBJECT
 public:
  using QLabel::QLabel;
};

class SkinnedRadioLike : public QRadioButton {
  Q_OBJECT
 public:
  using QRadioButton::QRadioButton;
};

// Creates W under parent with the given object name, gives label and button types the design text,
// and sets the tooltip "design hint", so an untouched widget shows both.
template <typename W>
W* Make(QWidget* parent, const char* name, const char* design = "design") {
  auto* widget = new W(parent);
  widget->setObjectName(name);
  if constexpr (std::is_base_of_v<QLabel, W> || std::is_base_of_v<QAbstractButton, W>) {
    widget->setText(design);
  }
  widget->setToolTip("design hint");
  return widget;
}

class FormTexts : public ::testing::Test {
 protected:
  void SetUp() override {
    folder.Add("forms.xls", "Duet.xls");
    // 0x0409 selects the English column, with no sub-section path and Duet as both prefix and
    // sheet.
    table.texts.LoadLanguageTable(folder.Path(), 0x0409, "", "Duet", "Duet");
    ASSERT_TRUE(table.texts.SheetRead());
    form.setObjectName("TestForm");
  }

  WorkbookFolder folder;
  TestTable table;
  QWidget form;
};

TEST_F(FormTexts, LabelPassFillsPlainLabelsOnly) {
  auto* title = Make<QLabel>(&form, "lb_Title");
  auto* shared = Make<QLabel>(&form, "lb_Shared");
  auto* empty = Make<QLabel>(&form, "lb_Empty");
  auto* marker = Make<QLabel>(&form, "lb_Marker");
  auto* escaped = Make<QLabel>(&form, "lb_Escaped");
  auto* markup = Make<QLabel>(&form, "lb_Markup");
  auto* unknown = Make<QLabel>(&form, "lb_Unknown");
  auto* panel = new QWidget(&form);
  // Two levels below the form, so the pass searches every descendant, not just direct children.
  auto* onPanel = Make<QLabel>(new QWidget(panel), "lb_OnPanel");
  auto* html = Make<HtmlLabelLike>(&form, "html_Label");
  auto* check = Make<QCheckBox>(&form, "cb_Check");
  auto* push = Make<QPushButton>(&form, "btn_Push");
  auto* radio = Make<QRadioButton>(&form, "rb_Choice");

  ApplyLabelTexts(table.texts, &form, "Form");

  // The key qualified with TestForm wins over the plain lb_Title key.
  EXPECT_EQ(title->text(), "qualified title");
  EXPECT_EQ(shared->text(), "shared");
  EXPECT_EQ(empty->text(), "");  // a found empty text is a text
  EXPECT_EQ(empty->toolTip(), "hint   x");
  EXPECT_EQ(marker->text(), "design");  // "@@" in a cell is no text
  // The carriage return of "%R1" shows as a line break.
  EXPECT_EQ(escaped->text(), "a\n\nb\n2   6");
  // A translator's markup characters show as typed.
  EXPECT_EQ(markup->text(), "<b>Q&A</b> \n\n&amp; x<y");
  EXPECT_EQ(markup->textFormat(), Qt::PlainText);
  EXPECT_EQ(unknown->text(), "design");
  EXPECT_EQ(unknown->toolTip(), "design hint");
  EXPECT_EQ(onPanel->text(), "on panel");
  EXPECT_EQ(html->text(), "design");
  EXPECT_EQ(check->text(), "design");
  EXPECT_EQ(push->text(), "design");
  EXPECT_EQ(radio->text(), "design");  // not this pass's class
  EXPECT_EQ(radio->toolTip(), "design hint");
}

TEST_F(FormTexts, RadioPassFillsPlainRadioButtonsOnly) {
  auto* choice = Make<QRadioButton>(&form, "rb_Choice");
  auto* sub = Make<SkinnedRadioLike>(&form, "rb_Sub");
  auto* label = Make<QLabel>(&form, "lb_Title");

  ApplyRadioButtonTexts(table.texts, &form, "Form");

  EXPECT_EQ(choice->text(), "choice");
  EXPECT_EQ(choice->toolTip(), "choose\nnow");
  EXPECT_EQ(sub->text(), "design");
  EXPECT_EQ(label->text(), "design");
}

// OtherForm has no qualified keys, so the plain keys of section Form fill its labels.
TEST_F(FormTexts, PlainKeysServeEveryFormOfTheSection) {
  QWidget other;
  other.setObjectName("OtherForm");
  auto* title = Make<QLabel>(&other, "lb_Title");
  auto* shared = Make<QLabel>(&other, "lb_Shared");
  ApplyLabelTexts(table.texts, &other, "Form");
  EXPECT_EQ(title->text(), "plain title");
  EXPECT_EQ(shared->text(), "shared");
}

// A table that was never loaded answers @@ for every key, so both passes keep the design text and
// hint.
TEST(FormTextsWithoutTable, LeaveDesignTexts) {
  TlanguageManagement texts;
  QWidget form;
  form.setObjectName("TestForm");
  auto* title = Make<QLabel>(&form, "lb_Title");
  ApplyLabelTexts(texts, &form, "Form");
  ApplyRadioButtonTexts(texts, &form, "Form");
  EXPECT_EQ(title->text(), "design");
  EXPECT_EQ(title->toolTip(), "design hint");
}

}  // namespace

#include "FormTextsTest.moc"
