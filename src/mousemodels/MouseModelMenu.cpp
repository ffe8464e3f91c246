/*
 * Builds the mouse model menu from the table in MouseModels.def, pops it up under the model box,
 * and writes the chosen entry's name back into that box.
 */
#include "MouseModelMenu.h"

#include <QAction>

#include "TAdvPopupMenu.h"
#include "TAdvSmoothComboBox.h"

namespace {

struct ModelEntry {
  const char* series;
  const char* name;
  int angle;
  bool choosable;
};

// The table rows have six fields; only the first four are kept here.
#define DUET_MOUSE_MODEL(series, name, angle, choosable, body, accent) \
  {series, name, angle, choosable},
constexpr ModelEntry kModels[] = {
#include "MouseModels.def"
};
#undef DUET_MOUSE_MODEL

}  // namespace

void FillMouseModelMenu(TAdvPopupMenu* menu,
                        const std::function<void(QAction* entry, bool reachable)>& connectEntry) {
  QMenu* series = nullptr;
  QString seriesName;
  for (const ModelEntry& model : kModels) {
    // A new submenu starts whenever the series changes, so one series' entries must stand together
    // in the table. The submenu takes its choosable flag from its first entry.
    if (seriesName != QLatin1String(model.series)) {
      seriesName = QLatin1String(model.series);
      series = menu->AddSubmenu(seriesName, model.choosable);
    }
    connectEntry(menu->AddItem(series, QLatin1String(model.name), model.angle), model.choosable);
  }
}

void PopUpMouseModelMenu(TAdvPopupMenu* menu, const QWidget* modelBox) {
  menu->PopupAt(modelBox->mapToGlobal(QPoint(0, 27)));
}

ChosenMouseModel ChooseMouseModel(const QAction* entry, TAdvSmoothComboBox* modelBox) {
  QString name = entry->text();
  // Strips ampersands, which Qt menus treat as shortcut markers, before the name goes into the
  // box.
  name.remove(QLatin1Char('&'));
  modelBox->SetText(name);
  return {name, entry->data().toInt()};
}
