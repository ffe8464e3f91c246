// The HID platform of the product: Linux hidraw nodes found and identified through
// libudev, feature reports moved with the hidraw ioctls.
//
// Paths are device nodes ("/dev/hidraw3"). Enumeration and identity come from sysfs and
// need no permission on the node; feature transfers open the node read-write and so need
// the access that the installed udev rule grants. A node used for transfers stays open, with
// its report descriptor, until its device is removed: every exchange would otherwise open
// it and read and parse its descriptor twice. Transfers may come from any thread.
#pragma once

#include <QPointer>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "HidPlatform.h"

class QSocketNotifier;
struct udev;
struct udev_monitor;

class HidrawPlatform : public HidPlatform {
 public:
  HidrawPlatform();
  ~HidrawPlatform() override;
  HidrawPlatform(const HidrawPlatform&) = delete;
  HidrawPlatform& operator=(const HidrawPlatform&) = delete;

  // Device nodes of the hidraw interfaces udev knows, in udev's order (by sysfs path).
  QStringList EnumerateInterfacePaths() override;

  // Vendor and product from the parent "hid" device's HID_ID, the version from the USB
  // device's bcdDevice (0 where the interface is not on USB), the top-level collections
  // and the length of Feature report 3 from the parent's report_descriptor. False when the
  // node is unknown to udev, HID_ID is unreadable or the descriptor is malformed.
  bool ReadIdentity(const QString& path, HidInterfaceIdentity& identity) override;
  // The same without the version, and for the enumeration's own "/dev/hidrawN" paths the
  // sysfs entry found by name instead of through a stat of the node: on the 50-interface
  // test bed a third less time per interface, which keeps the search below hidapi's
  // enumeration.
  bool ReadSearchIdentity(const QString& path, HidInterfaceIdentity& identity) override;

  // Learns the length of the report in buffer[0] from the node's own descriptor, refuses
  // (false) when the node has no such Feature report or it is longer than `bufferSize`, and
  // transfers exactly that many bytes. GetFeature fails when the device answers with fewer
  // bytes than the report: the tail of the buffer would still hold the request and read as
  // a reply. A failure says why: the errno of opening the node (EACCES or EPERM: present,
  // but this user may not use it), or a time-out: ETIMEDOUT (usbhid), or any failure that
  // took 4 s or more (uhid says only EIO).
  bool SetFeature(const QString& path, const uint8_t* buffer, size_t bufferSize,
                  TransferTrouble* why) override;
  bool GetFeature(const QString& path, uint8_t* buffer, size_t bufferSize,
                  TransferTrouble* why) override;

  // The first call starts a udev monitor on subsystem "hidraw", watched from the thread
  // that calls (the GUI thread). Each "add" and "remove" is posted to every registered
  // window that still exists as a DeviceChangeEvent (Arrival / RemoveComplete) carrying
  // the node path. Must be called after the QCoreApplication exists.
  void RegisterArrivalNotification(QObject* window) override;

  // flock on a descriptor of the node kept open for the lock's life: the kernel drops it
  // when the holder ends, however it ends, so a crashed program never leaves it taken.
  HidLockAttempt TryLockInterface(const QString& path) override;

 private:
  struct OpenNode;
  // The node kept open for `path`, opened (and its descriptor read) when there is none or
  // `fresh` asks for a new one. nullptr, with the errno of the open in `openError` (0 when
  // the open succeeded and the descriptor could not be read), when it cannot be used.
  std::shared_ptr<OpenNode> Node(const QString& path, bool fresh, int* openError);
  // The device at `path` went: its node is closed once no transfer uses it any more.
  void ForgetNode(const QString& path);
  bool Identify(const QString& path, HidInterfaceIdentity& identity, bool forSearch);
  bool Transfer(const QString& path, uint8_t* buffer, size_t bufferSize, bool get,
                TransferTrouble* why);
  udev* Udev();
  void ReceiveMonitorEvents();

  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::vector<QPointer<QObject>> windows_;
  std::mutex nodesMutex_;
  std::map<QString, std::shared_ptr<OpenNode>> nodes_;
};
