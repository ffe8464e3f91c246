// What the simulator window plugs, unplugs and drives: simulated receivers in the process
// (SimBench) or virtual receivers on the kernel through /dev/uhid (UhidBench).
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "ReceiverModel.h"

class SimHidPlatform;
class ServedReceiver;

class ReceiverBench {
 public:
  virtual ~ReceiverBench() = default;
  // Plugs a receiver of usage page 0xFF01, 0xFF02, 0xFF03 or 0xFFA0; returns its path, or
  // the empty text with `error` set.
  virtual QString Plug(uint16_t usagePage, QString* error) = 0;
  virtual void Unplug(const QString& path) = 0;
  virtual QStringList Paths() const = 0;
  // The line the window lists for `path`.
  virtual QString Describe(const QString& path) const = 0;
  // A device of `kind` comes into range of the receiver at `path`: whether it paired.
  virtual bool BringIntoRange(const QString& path, DeviceKind kind) = 0;
  virtual void InjectFault(const QString& path, uint8_t command, ReceiverFault fault,
                           int times) = 0;
  virtual void ClearFaults(const QString& path) = 0;
};

// Receivers of a simulated platform; every plugged one follows `clockMs` when given.
class SimBench : public ReceiverBench {
 public:
  SimBench(SimHidPlatform& platform, std::function<int64_t()> clockMs);
  QString Plug(uint16_t usagePage, QString* error) override;
  void Unplug(const QString& path) override;
  QStringList Paths() const override;
  QString Describe(const QString& path) const override;
  bool BringIntoRange(const QString& path, DeviceKind kind) override;
  void InjectFault(const QString& path, uint8_t command, ReceiverFault fault, int times) override;
  void ClearFaults(const QString& path) override;

 private:
  SimHidPlatform& platform_;
  std::function<int64_t()> clock_;
};

// Receivers made through /dev/uhid, each answered on a thread of its own; paths are their
// hidraw nodes.
class UhidBench : public ReceiverBench {
 public:
  UhidBench();
  ~UhidBench() override;
  QString Plug(uint16_t usagePage, QString* error) override;
  void Unplug(const QString& path) override;
  QStringList Paths() const override;
  QString Describe(const QString& path) const override;
  bool BringIntoRange(const QString& path, DeviceKind kind) override;
  void InjectFault(const QString& path, uint8_t command, ReceiverFault fault, int times) override;
  void ClearFaults(const QString& path) override;

 private:
  struct Entry {
    uint16_t usagePage;
    std::unique_ptr<ServedReceiver> receiver;
  };
  ServedReceiver* Find(const QString& path) const;
  std::map<QString, Entry> receivers_;
};
