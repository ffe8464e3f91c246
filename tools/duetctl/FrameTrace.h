// A HID platform that passes everything to another one and writes each feature frame to
// a stream: "> " for a frame sent, "< " for a reply read, hex bytes, one frame a line.
#pragma once

#include <QTextStream>
#include <mutex>

#include "HidPlatform.h"

// "03 1D 1D 00 …": the bytes in upper-case hex, trailing zeros folded into "…".
QString FormatFrame(const uint8_t* bytes, size_t size);

class FrameTrace : public HidPlatform {
 public:
  // `lock` guards `out`, which transfers on the channels' workers share with the program's
  // own messages.
  FrameTrace(HidPlatform& inner, QTextStream& out, std::mutex& lock)
      : inner_(inner), out_(out), lock_(lock) {}

  QStringList EnumerateInterfacePaths() override { return inner_.EnumerateInterfacePaths(); }
  bool ReadIdentity(const QString& path, HidInterfaceIdentity& identity) override {
    return inner_.ReadIdentity(path, identity);
  }
  bool SetFeature(const QString& path, const uint8_t* buffer, size_t bufferSize,
                  TransferTrouble* why) override;
  bool GetFeature(const QString& path, uint8_t* buffer, size_t bufferSize,
                  TransferTrouble* why) override;
  void RegisterArrivalNotification(QObject* window) override {
    inner_.RegisterArrivalNotification(window);
  }
  HidLockAttempt TryLockInterface(const QString& path) override {
    return inner_.TryLockInterface(path);
  }

 private:
  HidPlatform& inner_;
  QTextStream& out_;
  std::mutex& lock_;
};
