// What every wizard page does the same way: its window kind and design look, FormShow at
// every showing, dragging by its surface, Close ending the program, showing another page in
// front, the way back to the main page, and the one chain that dresses a page with its skin
// and its texts when it is created.
#pragma once

#include <QString>
#include <QWidget>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

class QAbstractButton;
class QRadioButton;
class TAdvShapeButton;
class TAdvShaper;
class TskinRadioButton;
class Wizard;

// The skin of a page, dressed in this order, each step only while the one before it could
// decode its picture: the background (and the window's outline), the skinned radio buttons
// (each keeps its skin object in the page's member), the window-close button, the buttons
// drawn from "Button", and the long button drawn from "LengthButton".
struct PageSkin {
  TAdvShaper* background = nullptr;
  const char* backgroundImage = nullptr;
  std::vector<std::pair<QRadioButton*, std::unique_ptr<TskinRadioButton>*>> radioButtons;
  TAdvShapeButton* closeButton = nullptr;
  std::vector<TAdvShapeButton*> buttons;
  TAdvShapeButton* lengthButton = nullptr;
};

// The texts of a page from its language section: the label pass, the radio-button pass
// where the page has radio buttons, then the explicit keys in their order. An explicit
// key's text goes to the component as it shows texts: an HTML label is cleared and gets it
// as its only line, the model box and the buttons show it as their text.
struct PageTexts {
  QString section;
  bool radioButtonPass = false;
  std::vector<std::pair<const char*, QWidget*>> keys;
};

class TWizardPage : public QWidget {
  Q_OBJECT

 public:
  // Runs each time the program shows the page (not when the window system shows it again).
  virtual void FormShow() {}
  // On every page, Close closes the main page, which ends the program.
  void advspbtn_CloseClick();
  // The main page's end of the way back: it comes back, visible, at `topLeft`, after it
  // handed over to another page and stayed shown but transparent.
  void ComeBackAt(const QPoint& topLeft);
  // The title the page shows, as one line: the name screen readers give the page.
  QString Title() const;

 protected:
  TWizardPage(Wizard& wizard, QWidget* parent);
  ~TWizardPage() override;

  // The borderless 426 x 377 window and the design look the .ui file gives as dynamic
  // properties. Call once the page's components exist. Only the main page gets a taskbar
  // entry; the others are tool windows, which window managers keep off the taskbar.
  void PreparePage(bool mainPage);
  void DressSkin(const PageSkin& skin);
  void DressTexts(const PageTexts& texts);

  // Shows `page` in front of the others: shown, raised and active.
  static void ShowInFront(QWidget* page);
  // The way back: the main page comes back, visible, at this page's place; this page closes.
  void ReturnToMainPage();

  void showEvent(QShowEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // Names for screen readers of the controls that show pictures, in the page's language.
  void NameImageControls();

 protected:
  Wizard& wizard_;
};

// The design look the .ui files give as dynamic properties: "fontPixelSize" (character
// height in pixels), "fontColor" and "backgroundColor" (text colour and fill).
void ApplyDesignLook(QWidget* page);

// Labels marked "autoSize" take the size of their text, as after every change of it.
void FitAutoSizeLabels(QWidget* page);
