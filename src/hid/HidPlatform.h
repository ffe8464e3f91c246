// The seam between the HID access unit (IO_HID) and the operating system.
//
// IO_HID keeps its own algorithms (filter order, skipping unreadable interfaces, value
// lists, the append-only result list); a platform supplies only what differs per system.
// Two platforms exist: the hidraw platform (the product) and the simulated platform of
// src/sim. Exactly one is current per process; binaries and tests install theirs with
// SetHidPlatform before any HID call.
#pragma once

#include <QEvent>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "ReportDescriptor.h"

class QObject;

// Identity of one HID interface, as the interface itself reports it.
struct HidInterfaceIdentity {
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  uint16_t versionNumber = 0;
  uint16_t usagePage = 0;  // of the first top-level collection
  uint16_t usage = 0;      // of the first top-level collection
  // Transfer length of Feature report 3, the report every receiver frame travels in: its
  // bytes plus one for the report-ID byte. 0 when the interface has no Feature report 3.
  uint16_t featureReportLength = 0;
  // The second and later top-level collections, in descriptor order. A Linux interface
  // (one hidraw node) may hold several; the searches match an interface by any of them.
  std::vector<HidCollectionUsage> moreCollections;
  // The device's serial number: its HID_UNIQ, or else its USB serial; empty when it has
  // none. Searches have no use for it, and a platform may leave it empty there.
  QString serial{};
};

// An advisory lock on one interface, held until the object is destroyed. Only programs
// that ask for it see it: the receiver itself knows nothing of it.
class HidInterfaceLock {
 public:
  virtual ~HidInterfaceLock() = default;
};

// Why a transfer failed, carried with its result: a later transfer, on this thread or any
// other, never overwrites it. Lets callers tell "present but no permission" (EACCES, EPERM)
// from a receiver that is gone or does not answer, which a boolean result cannot.
struct TransferTrouble {
  bool failed = false;    // a transfer failed; the rest says why
  bool timedOut = false;  // the device did not answer within the system's time limit (5 s)
  int openError = 0;      // errno of opening the node (EACCES: no permission), 0 if it opened
};

// Records `trouble` in `why` unless `why` is null or holds a failure already: a sequence of
// transfers passes one TransferTrouble through all of them and keeps why its first failure
// failed.
inline void NoteTrouble(TransferTrouble* why, const TransferTrouble& trouble) {
  if (why != nullptr && !why->failed) *why = trouble;
}

struct HidLockAttempt {
  std::unique_ptr<HidInterfaceLock> lock;  // set when taken
  bool busy = false;  // another holder has it; otherwise an empty lock means "could not try"
};

class HidPlatform {
 public:
  virtual ~HidPlatform() = default;

  // Device paths of the present HID interfaces, in enumeration order. An empty entry
  // stands for a member whose path could not be read: the searches stop there.
  virtual QStringList EnumerateInterfacePaths() = 0;

  // Reads the identity of one interface without needing permission to transfer on it.
  // False (and `identity` untouched) when the interface is gone or cannot be read.
  virtual bool ReadIdentity(const QString& path, HidInterfaceIdentity& identity) = 0;
  // The same for a search, which tests no version number: a platform may leave it 0 when
  // reading it costs more. Readable exactly when ReadIdentity is.
  virtual bool ReadSearchIdentity(const QString& path, HidInterfaceIdentity& identity) {
    return ReadIdentity(path, identity);
  }

  // One feature report, byte 0 being the report ID. The transfer has that report's own
  // length (its bytes plus the report-ID byte); an interface without a Feature report of
  // that ID refuses with false, and so does one whose report is longer than `bufferSize`,
  // instead of overrunning the buffer. GetFeature reads the report whose ID stands in
  // buffer[0] and replaces the buffer's first length bytes; a reply shorter than the
  // report fails. A transfer that fails says why through `why` (NoteTrouble), when given.
  virtual bool SetFeature(const QString& path, const uint8_t* buffer, size_t bufferSize,
                          TransferTrouble* why) = 0;
  virtual bool GetFeature(const QString& path, uint8_t* buffer, size_t bufferSize,
                          TransferTrouble* why) = 0;

  // From now on every arrival and removal of a HID interface reaches `window` as a
  // DeviceChangeEvent, posted on the GUI thread. The registration ends with the window.
  virtual void RegisterArrivalNotification(QObject* window) = 0;

  // Tries, without waiting, to take the advisory lock that Duet's programs hold on an
  // interface while they drive it, so that two of them never interleave their frames
  // (a reply read by the wrong program). A platform without such locks hands out an empty
  // lock that is always free.
  virtual HidLockAttempt TryLockInterface(const QString& path);
};

// The current platform. Without SetHidPlatform it is a platform with no interfaces on
// which every transfer fails, so a forgotten installation shows up as "no receiver"
// rather than as a crash.
HidPlatform& CurrentHidPlatform();
// Installs `platform` (not owned; it must outlive its use). nullptr restores the empty one.
void SetHidPlatform(HidPlatform* platform);

// A HID interface came or went. The codes are those of the device-change messages the
// pages were designed around, so handlers can keep comparing against them.
class DeviceChangeEvent : public QEvent {
 public:
  enum Kind : uint32_t { Arrival = 0x8000, RemoveComplete = 0x8004 };

  DeviceChangeEvent(Kind kind, QString path);
  static QEvent::Type EventType();

  Kind kind() const { return kind_; }
  const QString& path() const { return path_; }

 private:
  Kind kind_;
  QString path_;
};
