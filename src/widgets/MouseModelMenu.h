// The mouse models a receiver can pair, grouped by series, each with the sensor angle its
// sensor is mounted at. The main page and the service console offer the same menu.
#pragma once

#include <functional>

class QAction;
class TAdvPopupMenu;

// Fills `menu` with one submenu per series and one entry per model; an entry's tag is the
// model's sensor angle in degrees. The last series is kept in the menu but hidden, so its
// models cannot be chosen. `connectEntry` is called once per entry, with whether the entry
// can be reached, so that the page can bind its click handler.
void FillMouseModelMenu(TAdvPopupMenu* menu,
                        const std::function<void(QAction* entry, bool reachable)>& connectEntry);
