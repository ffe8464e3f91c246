// HID device access: finding interfaces, reading their identity, moving one feature
// report, through the current HidPlatform. What a platform keeps between calls is its own:
// the hidraw platform keeps a node it transferred on open, with its report descriptor, until
// the device goes. Failures are reported through the result, and a transfer's also through
// `why` when given (see TransferTrouble).
#pragma once

#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "HidPlatform.h"
#include "ReportDescriptor.h"

class QObject;

// Sends `buffer` (byte 0 = report ID) as one feature report, with the length that report
// has on the interface (its bytes plus the report-ID byte: 72 for a receiver's report 3).
// `bufferSize` is the buffer's capacity: a report longer than that, or a report ID the
// interface has no Feature report of, is refused with false. True when the report was sent.
bool HidSetFeatureReport(const QString& devicePath, const uint8_t* buffer, size_t bufferSize,
                         TransferTrouble* why = nullptr);

// Reads the feature report whose ID stands in buffer[0]; the report read replaces the
// buffer's first report-length bytes. Same length rules. True when the whole report was
// read; a device that answers fewer bytes fails the read.
bool HidGetFeatureReport(const QString& devicePath, uint8_t* buffer, size_t bufferSize,
                         TransferTrouble* why = nullptr);

// From now on `window` receives a DeviceChangeEvent (Arrival / RemoveComplete) whenever
// any HID interface comes or goes. The registration lasts as long as the window.
void RegisterHidArrivalNotification(QObject* window);

// Appends to `pList` the path of every readable interface that passes the filters, in
// enumeration order, and returns how many it appended. Each filter is -1 (any value) or
// must equal the field exactly. Usage page and usage are those of one top-level
// collection: an interface holding several passes when any one of them passes both.
// `pList` is required: nullptr stops the program.
int FindHidDevices(QStringList* pList, int32_t vendorId, int32_t productId, int32_t usagePage,
                   int32_t usage);

// As FindHidDevices, with a value list per field: entries ended by -1, matched on their
// low 16 bits; nullptr matches every value, a list holding only -1 matches none. Filters
// are tested in the order vendor, product, usage page, usage.
int FindHidDevicesByLists(QStringList* pList, const int32_t* vendorIds, const int32_t* productIds,
                          const int32_t* usagePages, const int32_t* usages);

// Identity of one interface. Only when the whole identity was read are the given out
// places written (each may be nullptr) and true returned; otherwise nothing is stored.
// Usage page and usage are those of the top-level collection the receiver searches match
// the interface by: the first of usage 0x2402 on page 0xFF01, 0xFF02 or 0xFF03, or of page
// 0xFFA0; else the first on one of those pages; else the interface's first collection.
bool GetHidDeviceInfo(const QString& devicePath, uint16_t* vendorId, uint16_t* productId,
                      uint16_t* usagePage, uint16_t* usage, uint16_t* versionNumber);

// The serial number of the device behind one interface (HID_UNIQ, or its USB serial),
// empty when it has none. False, and `serial` untouched, when the identity cannot be read.
bool GetHidSerialNumber(const QString& devicePath, QString* serial);

// Usage page and usage of every top-level collection of one interface, in descriptor
// order (never empty). False, and `collections` untouched, when the identity cannot be read.
bool GetHidDeviceCollections(const QString& devicePath,
                             std::vector<HidCollectionUsage>* collections);
