// Arbitrary reply bytes through every read of the receiver command set. The first two
// input bytes pick the read and its count; the rest is what the "receiver" answers, of
// whatever length the input has, against a feature length that also varies.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "HidPlatform.h"
#include "Hid_par2402.h"

namespace {

class FuzzReplyPlatform : public HidPlatform {
 public:
  std::vector<uint8_t> reply;
  size_t featureLength = 72;

  QStringList EnumerateInterfacePaths() override { return {"fuzz"}; }
  bool ReadIdentity(const QString&, HidInterfaceIdentity& identity) override {
    identity.featureReportLength = static_cast<uint16_t>(featureLength);
    return true;
  }
  bool SetFeature(const QString&, const uint8_t*, size_t size, TransferTrouble*) override {
    return featureLength <= size;
  }
  bool GetFeature(const QString&, uint8_t* buffer, size_t size, TransferTrouble*) override {
    if (featureLength > size) return false;
    // Like hidraw: a shorter answer overwrites only its own bytes.
    if (!reply.empty()) std::memcpy(buffer, reply.data(), std::min(reply.size(), featureLength));
    return true;
  }
  void RegisterArrivalNotification(QObject*) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static FuzzReplyPlatform platform;
  SetHidPlatform(&platform);
  platform.featureLength = 64 + (data[1] / 5) % 16;  // some beyond the 72-byte frame
  platform.reply.assign(data + 2, data + size);
  const QString path = QStringLiteral("fuzz");

  switch (data[1] % 5) {
    case 0: {
      const int count = data[0];  // beyond 67 must be refused
      std::vector<uint8_t> out(static_cast<size_t>(count) + 1, 0xEE);
      const bool ok = ReadReceiverData(path, 32, out.data(), count);
      if (out.back() != 0xEE) abort();  // never writes beyond count
      if (!ok && std::any_of(out.begin(), out.end(), [](uint8_t b) { return b != 0xEE; })) abort();
      break;
    }
    case 1: {
      uint32_t id = 0x5A5A5A5A;
      if (!ReadMouseId(path, &id) && id != 0x5A5A5A5A) abort();
      break;
    }
    case 2: {
      uint8_t status = 0x5A;
      if (!GetPairStatus(path, &status) && status != 0x5A) abort();
      break;
    }
    case 3: {
      uint16_t value = 0x5A5A;
      const bool ok = GetV1PairStatus(path, &value);
      if (!ok && value != 0x5A5A) abort();
      if (ok && value > 655) abort();
      break;
    }
    case 4:
      SetSensorAngle(path, data[0]);
      SetMousePairFlag(path, data[0] & 1);
      break;
  }
  SetHidPlatform(nullptr);
  return 0;
}
