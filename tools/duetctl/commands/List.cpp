// duetctl list: the receivers plugged in, or with --all every HID interface.
#include <algorithm>

#include "Commands.h"
#include "Format.h"
#include "IO_HID.h"
#include "Receivers.h"

int ListCommand(Tool& tool) {
  QStringList paths;
  if (tool.options.all) {
    FindHidDevices(&paths, -1, -1, -1, -1);
    std::stable_sort(paths.begin(), paths.end(), NaturalLess);
  } else {
    paths = PresentReceivers(true);
  }
  int listed = 0;
  for (const QString& path : paths) {
    uint16_t vendor = 0, product = 0, page = 0, usage = 0;
    if (!GetHidDeviceInfo(path, &vendor, &product, &page, &usage, nullptr)) continue;
    // One node may hold several top-level collections; --all shows each on its own line.
    std::vector<HidCollectionUsage> collections = {{page, usage}};
    if (tool.options.all && !GetHidDeviceCollections(path, &collections)) continue;
    for (const HidCollectionUsage& collection : collections) {
      tool.print.Result(QStringLiteral("%1  vendor %2  product %3  usage page %4  usage %5")
                            .arg(path, Hex4(vendor), Hex4(product), Hex4(collection.usagePage),
                                 Hex4(collection.usage)),
                        QJsonObject{{"node", path},
                                    {"vendor", Hex4(vendor)},
                                    {"product", Hex4(product)},
                                    {"usagePage", Hex4(collection.usagePage)},
                                    {"usage", Hex4(collection.usage)}});
    }
    ++listed;
  }
  if (listed == 0) {
    return tool.print.Error(kExitFailure, tool.options.all
                                              ? QStringLiteral("no HID interface found")
                                              : QStringLiteral("no receiver found"));
  }
  return kExitSuccess;
}
