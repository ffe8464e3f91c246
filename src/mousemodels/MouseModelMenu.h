// The mouse model menu that the main page and the service console offer under their model
// box: one submenu per series, one entry per model of MouseModels.def.
#pragma once

#include <QString>
#include <functional>

class QAction;
class QWidget;
class TAdvPopupMenu;
class TAdvSmoothComboBox;

// Fills `menu` with one submenu per series and one entry per model; an entry's tag is the
// model's sensor angle in degrees. A series that cannot be chosen is kept in the menu but
// hidden, so its models cannot be reached. `connectEntry` is called once per entry, with
// whether the entry can be reached, so that the page can bind its click handler.
void FillMouseModelMenu(TAdvPopupMenu* menu,
                        const std::function<void(QAction* entry, bool reachable)>& connectEntry);

// Opens `menu` where both pages open it: at the model box's top-left corner, 27 pixels lower.
void PopUpMouseModelMenu(TAdvPopupMenu* menu, const QWidget* modelBox);

struct ChosenMouseModel {
  QString name;  // the entry's text without its accelerator marks ("&")
  int angle;     // the entry's tag: the sensor angle in degrees
};
// What choosing `entry` means on either page; the model box then shows the model's name.
ChosenMouseModel ChooseMouseModel(const QAction* entry, TAdvSmoothComboBox* modelBox);
