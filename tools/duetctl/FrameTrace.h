// A HID platform that passes everything to another one and writes each feature frame to
// a stream: "> " for a frame sent, "< " for a reply read, hex bytes, one frame a line.
#pragma once

#include <QTextStream>

#include "HidPlatform.h"

// "03 1D 1D 00 …": the bytes in upper-case hex, trailing zeros folded into "…".
QString FormatFrame(const uint8_t* bytes, size_t size);

class FrameTrace : public HidPlatform {
 public:
  FrameTrace(HidPlatform& inner, QTextStream& out) : inner_(inner), out_(out) {}

  QStringList EnumerateInterfacePaths() override { return inner_.EnumerateInterfacePaths(); }
  bool ReadIdentity(const QString& path, HidInterfaceIdentity& identity) override {
    return inner_.ReadIdentity(path, identity);
  }
  bool SetFeature(const QString& path, const uint8_t* buffer, size_t bufferSize) override;
  bool GetFeature(const QString& path, uint8_t* buffer, size_t bufferSize) override;
  void RegisterArrivalNotification(QObject* window) override {
    inner_.RegisterArrivalNotification(window);
  }
  int LastOpenError() const override { return inner_.LastOpenError(); }
  HidLockAttempt TryLockInterface(const QString& path) override {
    return inner_.TryLockInterface(path);
  }

 private:
  HidPlatform& inner_;
  QTextStream& out_;
};
