// Which HID interfaces are receivers, and finding the ones plugged in now.
#pragma once

#include <QString>
#include <QStringList>

#include "HidPlatform.h"

// A receiver of a family this tool pairs with (FF01, FF02, FF03).
bool IsPairableReceiver(const HidInterfaceIdentity& identity);
// Those, and the FFA0 receiver that its own configuration program serves.
bool IsAnyReceiver(const HidInterfaceIdentity& identity);

// Receivers present now, of the pairing families and (with `ffaToo`) of page FFA0, in
// natural order of their paths.
QStringList PresentReceivers(bool ffaToo);

// Vendor, product, usage page, usage and version of `path`; false when it cannot be read.
bool Identify(const QString& path, HidInterfaceIdentity& identity);
