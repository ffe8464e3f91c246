// duetctl list: the receivers plugged in, or with --all every HID interface.
#include <algorithm>

#include "Commands.h"
#include "Format.h"
#include "IO_HID.h"
#include "Json.h"
#include "Receivers.h"

int ListCommand(Tool& tool) {
  QStringList paths;
  if (tool.options.all) {
    // With --all, every HID node is found and ordered by NaturalLess; stable_sort keeps names that
    // compare equal in the order they were found.
    FindHidDevices(&paths, -1, -1, -1, -1);
    std::stable_sort(paths.begin(), paths.end(), NaturalLess);
  } else {
    paths = PresentReceivers(true);
  }
  int listed = 0;
  for (const QString& path : paths) {
    HidInterfaceIdentity identity;
    // Nodes that cannot be identified are skipped without a message.
    if (!Identify(path, identity)) continue;
    // One node may hold several top-level collections; --all shows each on its own line.
    std::vector<HidCollectionUsage> collections = {{identity.usagePage, identity.usage}};
    // Without --all only the identity's own page and usage are printed. With --all, a node whose
    // collections cannot be read is skipped.
    if (tool.options.all && !GetHidDeviceCollections(path, &collections)) continue;
    for (const HidCollectionUsage& collection : collections) {
      identity.usagePage = collection.usagePage;
      identity.usage = collection.usage;
      tool.print.Result(QStringLiteral("%1  vendor %2  product %3  usage page %4  usage %5")
                            .arg(path, Hex4(identity.vendorId), Hex4(identity.productId),
                                 Hex4(identity.usagePage), Hex4(identity.usage)),
                        InterfaceObject(path, identity));
    }
    // `listed` counts nodes, not printed lines, so the error below depends only on whether any
    // node was shown.
    ++listed;
  }
  if (listed == 0) {
    return tool.print.Error(kExitFailure, tool.options.all
                                              ? QStringLiteral("no HID interface found")
                                              : QStringLiteral("no receiver found"));
  }
  return kExitSuccess;
}
