// HID device access: finding interfaces, reading their identity, moving one feature
// report. Every operation opens what it needs through the current HidPlatform and keeps
// nothing between calls. Failures are reported only through the result.
#pragma once

#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>

class QObject;

// Sends `buffer` (byte 0 = report ID) as one feature report of the interface's
// feature-report length. `bufferSize` is the buffer's capacity: an interface whose length
// exceeds it is refused with false. True when the report was sent.
bool HidSetFeatureReport(const QString& devicePath, const uint8_t* buffer, size_t bufferSize);

// Reads the feature report whose ID stands in buffer[0]; the report read replaces the
// buffer's first feature-report-length bytes. Same size rule. True when a report was read.
bool HidGetFeatureReport(const QString& devicePath, uint8_t* buffer, size_t bufferSize);

// From now on `window` receives a DeviceChangeEvent (Arrival / RemoveComplete) whenever
// any HID interface comes or goes. The registration lasts as long as the window.
void RegisterHidArrivalNotification(QObject* window);

// Appends to `pList` the path of every readable interface that passes the filters, in
// enumeration order, and returns how many it appended. Each filter is -1 (any value) or
// must equal the field exactly. `pList` is required: nullptr stops the program.
int FindHidDevices(QStringList* pList, int32_t vendorId, int32_t productId, int32_t usagePage,
                   int32_t usage);

// As FindHidDevices, with a value list per field: entries ended by -1, matched on their
// low 16 bits; nullptr matches every value, a list holding only -1 matches none. Filters
// are tested in the order vendor, product, usage page, usage.
int FindHidDevicesByLists(QStringList* pList, const int32_t* vendorIds, const int32_t* productIds,
                          const int32_t* usagePages, const int32_t* usages);

// Identity of one interface. Only when the whole identity was read are the given out
// places written (each may be nullptr) and true returned; otherwise nothing is stored.
bool GetHidDeviceInfo(const QString& devicePath, uint16_t* vendorId, uint16_t* productId,
                      uint16_t* usagePage, uint16_t* usage, uint16_t* versionNumber);
