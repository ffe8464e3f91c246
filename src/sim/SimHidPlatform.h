// A HID platform of simulated interfaces, for tests, duetctl --simulate and the demo.
//
// It holds any number of interfaces, each with its identity and, for receivers, a
// ReceiverModel that answers the feature transfers. Plug and Unplug announce the change
// to every registered window exactly as the hidraw platform does: a DeviceChangeEvent
// posted through the event loop. Paths look like "sim:hidraw0" and are never reused, so a
// path kept past an unplug stays gone.
//
// Thread-safe: transfers come from the workers of the receivers' channels while the thread
// that owns the windows plugs, unplugs and drives the receivers. Code that reaches a model
// through Receiver() while transfers may run holds Lock() meanwhile (or uses WithReceiver).
#pragma once

#include <QPointer>
#include <QSet>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "HidPlatform.h"
#include "ReceiverModel.h"

struct SimInterface {
  HidInterfaceIdentity identity;
  // Answers the feature transfers; without one every transfer fails, like an interface
  // that has no report 3.
  std::shared_ptr<ReceiverModel> receiver;
  // False: the enumeration lists an empty path for this member (its detail could not be
  // read), which ends every search there.
  bool pathReadable = true;
  // False: the identity cannot be read (an interface that cannot be opened for query);
  // searches skip it.
  bool identityReadable = true;
  // True: the interface is present but this user may not open it for transfers; a transfer
  // then fails with EACCES as its open error.
  bool permissionDenied = false;
};

class SimHidPlatform : public HidPlatform {
 public:
  SimHidPlatform();
  SimHidPlatform(const SimHidPlatform&) = delete;
  SimHidPlatform& operator=(const SimHidPlatform&) = delete;

  // Adds an interface at the end of the enumeration and announces its arrival. Returns
  // its path.
  QString Plug(SimInterface interface);
  // A receiver interface: ReceiverVendorId, usage 0x2402, feature length 72, on usage
  // page 0xFF01 (first generation), 0xFF02 or 0xFF03 (current). Page 0xFFA0 gives the
  // other kind of receiver, FfaReceiverProductId with a current model behind it.
  // Each has a serial number of its own, which no other platform gives out.
  QString PlugReceiver(uint16_t usagePage);
  // Removes the interface and announces its removal; its model, if anyone still holds
  // it, is marked unplugged. False when no interface has that path.
  bool Unplug(const QString& path);

  // The model behind a receiver path, nullptr if none. Owned by the platform: keep the
  // shared one to hold a model past its unplug (it then fails every transfer).
  ReceiverModel* Receiver(const QString& path) const;
  std::shared_ptr<ReceiverModel> SharedReceiver(const QString& path) const;
  // Runs `f` on the model behind `path` under the platform's lock; false when none.
  bool WithReceiver(const QString& path, const std::function<void(ReceiverModel&)>& f);
  // The interface record, to change its flags after plugging; nullptr if none.
  SimInterface* Interface(const QString& path);
  QStringList Paths() const;
  // Held by whoever reaches into a model or an interface record while transfers may run.
  std::unique_lock<std::recursive_mutex> Lock() const { return std::unique_lock(mutex_); }

  // How long a transfer the receiver never answers (ReceiverFault::Hang) waits before it
  // fails: 5 s by default, as the kernel waits. An unplug ends the wait at once.
  void SetHangTime(int milliseconds) { hangMs_ = milliseconds; }

  // Every interface, present or not: the feature transfers that reached the platform.
  int SetFeatureCalls() const { return setCalls_; }
  int GetFeatureCalls() const { return getCalls_; }

  QStringList EnumerateInterfacePaths() override;
  bool ReadIdentity(const QString& path, HidInterfaceIdentity& identity) override;
  // Feature transfers move exactly the interface's feature length; a receiver answering
  // fewer bytes makes the read fail. A failure says why: ENOENT for a path that is not
  // plugged, EACCES where permission is denied, a time-out for a receiver that hangs.
  bool SetFeature(const QString& path, const uint8_t* buffer, size_t bufferSize,
                  TransferTrouble* why) override;
  bool GetFeature(const QString& path, uint8_t* buffer, size_t bufferSize,
                  TransferTrouble* why) override;
  void RegisterArrivalNotification(QObject* window) override;
  // One holder per path within this platform, as flock gives between programs.
  HidLockAttempt TryLockInterface(const QString& path) override;
  bool Locked(const QString& path) const;

  // The paths locked through TryLockInterface; shared with the locks handed out, which may
  // outlive the platform and end on any thread.
  struct LockedPaths {
    std::mutex mutex;
    QSet<QString> paths;
  };

 private:
  struct Entry {
    QString path;
    SimInterface interface;
  };

  Entry* Find(const QString& path);
  const Entry* Find(const QString& path) const;
  // The model for a transfer, or nullptr with the open error set (0 when the open would
  // succeed but the transfer cannot be made). Called under the lock.
  std::shared_ptr<ReceiverModel> OpenForTransfer(const QString& path, size_t bufferSize,
                                                 size_t* length, int* openError);
  // One transfer; `transfer` runs on the model under the lock. A receiver that hangs is
  // waited for outside it.
  bool Transfer(const QString& path, size_t bufferSize,
                const std::function<bool(ReceiverModel&, size_t length)>& transfer,
                TransferTrouble* why);
  void Announce(DeviceChangeEvent::Kind kind, const QString& path);

  mutable std::recursive_mutex mutex_;
  std::condition_variable_any unplugged_;  // wakes transfers waiting on a hung receiver
  std::vector<Entry> entries_;
  std::vector<QPointer<QObject>> windows_;
  int nextNumber_ = 0;
  // Sets this platform's serial numbers apart from those of other processes.
  uint32_t serialTag_;
  std::atomic<int> nextSerial_ = 0;
  std::atomic<int> setCalls_ = 0;
  std::atomic<int> getCalls_ = 0;
  std::atomic<int> hangMs_ = 5000;
  std::shared_ptr<LockedPaths> locked_ = std::make_shared<LockedPaths>();
};
