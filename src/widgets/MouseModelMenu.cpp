/*
 * Fills a popup menu from a fixed table of mouse models, starting a submenu whenever the series
 * changes and handing each entry to a callback.
 */
#include "MouseModelMenu.h"

#include "TAdvPopupMenu.h"

namespace {

struct ModelEntry {
  const char* series;
  const char* name;
  int angle;
};

// Models of one series must be adjacent: a series that comes back later would get a second
// submenu.
constexpr ModelEntry kModels[] = {
    {"Q1", "Q1-A01", 0},   {"Q1", "Q1-A02", 0},   {"Q1", "Q1-A03", 0},   {"Q1", "Q1-A04", 0},
    {"Q1", "Q1-A05", 270}, {"Q1", "Q1-A06", 0},   {"Q1", "Q1-A07", 0},   {"Q1", "Q1-A08", 270},
    {"Q1", "Q1-A09", 90},  {"Q2", "Q2-B01", 270}, {"Q2", "Q2-B02", 0},   {"Q2", "Q2-B03", 270},
    {"Q2", "Q2-B04", 270}, {"Q3", "Q3-C01", 0},   {"Q3", "Q3-C02", 270}, {"Q3", "Q3-C03", 90},
    {"Q4", "Q4-D01", 0},   {"Q4", "Q4-D02", 0},   {"Q4", "Q4-D03", 0},
};
constexpr const char* kHiddenSeries = "Q4";

}  // namespace

void FillMouseModelMenu(TAdvPopupMenu* menu,
                        const std::function<void(QAction* entry, bool reachable)>& connectEntry) {
  QMenu* series = nullptr;
  QString seriesName;
  bool reachable = true;
  for (const ModelEntry& model : kModels) {
    if (seriesName != QLatin1String(model.series)) {
      seriesName = QLatin1String(model.series);
      // Only the series named kHiddenSeries is added as unreachable; every one of its entries is
      // reported unreachable too.
      reachable = seriesName != QLatin1String(kHiddenSeries);
      series = menu->AddSubmenu(seriesName, reachable);
    }
    connectEntry(menu->AddItem(series, QLatin1String(model.name), model.angle), reachable);
  }
}
