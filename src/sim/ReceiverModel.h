// A simulated receiver: the device side of the report-3 feature protocol.
//
// The model answers feature transfers the way a receiver's firmware would: it checks the
// request frame (report ID 3, checksum, length), executes the command against its memory
// map and pairing state, and answers the next feature read with the reply frame. It is
// the one fake behind the simulated HID platform, the umockdev hidraw tests and the demo
// binary, so its behaviour is what every test of the layers above relies on.
//
// Not thread-safe: callers on other threads (umockdev's ioctl thread) lock around it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "DeviceKind.h"
#include "ReceiverFamily.h"
#include "ReceiverWire.h"

// What the receiver does wrong when it handles one command code.
enum class ReceiverFault {
  None,
  // No answer: a command with a reply accepts its request but the reply read fails; any
  // other command fails its own transfer and is not executed.
  NoAnswer,
  WrongCommand,  // reply byte 1 is not the request's command code
  WrongByte2,    // reply byte 2 is not 0x12
  ShortReply,    // the reply read transfers fewer bytes than asked for
  // No answer at all, as a hung or busy receiver gives: the transfer NoAnswer fails is
  // never answered, so whoever waits for it gives up on its own time (the kernel: 5 s).
  // Transports ask HangsNow() after a failed transfer to know they must wait.
  Hang,
};

// A fault's name in the receivers' command language ("no-answer", "wrong-command",
// "wrong-byte2", "short-reply", "hang"), and back; false for a name that is none of them.
const char* ReceiverFaultName(ReceiverFault fault);
bool ParseReceiverFault(std::string_view name, ReceiverFault* fault);
// The names, for messages: "no-answer, wrong-command, wrong-byte2, short-reply or hang".
const char* ReceiverFaultNames();

class ReceiverModel {
 public:
  static constexpr int kMemorySize = 256;
  // Pairing states of one device kind, as the status byte of command 29 carries them.
  static constexpr int kIdle = 0;
  static constexpr int kPairing = 1;
  static constexpr int kPaired = 2;
  // How long a first-generation receiver keeps its own pairing window open.
  static constexpr int kV1PairingWindowMs = 15000;
  // Bytes a short reply carries (report ID, command, byte 2).
  static constexpr size_t kShortReplyLength = 3;

  // What a simulated or virtual receiver on `usagePage` is: the family its model answers
  // as (0xFF01 first generation, every other page current) and the USB product ID it
  // carries (0xFFA0 its own from the build configuration, 0x2402 for the others).
  static ReceiverFamily FamilyOfPage(uint16_t usagePage);
  static uint16_t ProductIdOfPage(uint16_t usagePage);

  explicit ReceiverModel(ReceiverFamily family);
  // The receiver plugged in again after it lost power: a model of the same family with
  // this one's memory (stored IDs, flags, angle). Its pairing state, pending reply, faults,
  // frames and clock start afresh.
  std::unique_ptr<ReceiverModel> PoweredUpAgain() const;

  ReceiverFamily family() const { return family_; }

  // The receiver's side of one feature transfer; data[0] is the report ID, length the
  // transfer length (kReceiverFrameLength). False = the transfer fails (fault injected or
  // unplugged).
  bool SetFeature(const uint8_t* data, size_t length);
  // Fills data[0..length) with the reply to the last request. False when the transfer
  // fails, including a short reply: a transfer that moves fewer bytes than asked for has
  // not delivered the report.
  bool GetFeature(uint8_t* data, size_t length);
  // The same read as the hidraw ioctl sees it: the number of bytes answered (at most
  // `length`, only those are written), or -1 when the transfer fails.
  int AnswerFeature(uint8_t* data, size_t length);

  // Whether `kind`'s pairing is open: a first-generation receiver's window (mice only), a
  // current receiver's state 1.
  bool PairingOpen(DeviceKind kind) const;
  // Pairs the device (state 2, a fresh ID) when that kind's pairing is open; returns
  // whether it paired.
  bool BringIntoRange(DeviceKind kind);
  // The fresh IDs devices get when they pair follow from `seed`: models seeded alike pair
  // the same IDs in the same order, as every model does by default.
  void SeedDeviceIds(uint32_t seed) { idSeed_ = seed; }
  // Drives the first-generation pairing window. Time moves only here, or through the
  // clock given to UseClock, so tests never sleep.
  void AdvanceTime(int milliseconds);
  // Reads the time from `nowMs` (a monotonic millisecond clock) before every transfer
  // and advances by the difference. An empty function stops following the clock.
  void UseClock(std::function<int64_t()> nowMs);

  // Whether the transfer that just failed is one the receiver never answers (a Hang
  // fault) rather than one it refused at once.
  bool HangsNow() const { return hangs_; }

  // Every transfer fails from then on (and succeeds again after SetUnplugged(false)).
  void SetUnplugged(bool unplugged);
  bool Unplugged() const { return unplugged_; }

  // `fault` applies to every request with `command` from now on, or to the next `times`
  // ones when `times` is positive. ReceiverFault::None clears it.
  void InjectFault(uint8_t command, ReceiverFault fault, int times = -1);
  void ClearFaults();

  // Every SET frame that reached the receiver, in order, as transferred.
  const std::vector<std::vector<uint8_t>>& ReceivedFrames() const { return frames_; }
  void ClearReceivedFrames() { frames_.clear(); }
  // Frames whose checksum or length was wrong; they were recorded but not executed.
  int RejectedFrames() const { return rejected_; }

  uint8_t Memory(int address) const;
  void SetMemory(int address, uint8_t value);
  uint32_t MouseId() const { return Read32(kMouseIdAddress); }
  uint32_t KeyboardId() const { return Read32(kKeyboardIdAddress); }

  // 0 idle, 1 pairing, 2 paired.
  int PairState(DeviceKind kind) const;
  // The status byte command 29 answers: mouse state in bits 4-5, keyboard in bits 0-1.
  uint8_t StatusByte() const;
  // First generation: whether its pairing window is open and how long it stays open.
  bool V1PairingOpen() const { return v1RemainingMs_ > 0; }
  int V1RemainingMs() const { return v1RemainingMs_; }
  // The 16-bit value command 26 answers: the remaining window in hundredths of whole
  // seconds rounded up, so it reads 0 exactly when the window has closed.
  uint16_t V1StatusRaw() const;

  // Whether `command` is answered by a reply frame (read data, both status commands).
  static bool HasReply(uint8_t command);

  // Checksum of a request frame: command, length and payload summed modulo 256.
  static uint8_t Checksum(const uint8_t* frame, size_t length);

 private:
  struct FaultRule {
    ReceiverFault fault = ReceiverFault::None;
    int remaining = -1;  // -1: until cleared
  };

  void SyncClock();
  ReceiverFault TakeFault(uint8_t command);
  void Execute(const uint8_t* frame);
  void Pair(DeviceKind kind);
  uint32_t Read32(int address) const;
  void Write32(int address, uint32_t value);

  ReceiverFamily family_;
  uint8_t memory_[kMemorySize] = {};
  int mouseState_ = kIdle;
  int keyboardState_ = kIdle;
  int v1RemainingMs_ = 0;
  bool unplugged_ = false;
  bool hangs_ = false;
  int rejected_ = 0;
  uint32_t idSeed_;
  std::map<uint8_t, FaultRule> faults_;
  std::vector<std::vector<uint8_t>> frames_;

  // The reply the next feature read delivers; `hasReply_` false answers a frame of zeros
  // after the report ID, as after power-on.
  bool hasReply_ = false;
  uint8_t reply_[kReceiverFrameLength] = {};
  ReceiverFault replyFault_ = ReceiverFault::None;

  std::function<int64_t()> clock_;
  int64_t lastClockMs_ = 0;
};

// The user of a simulation or a test bed: switches a device on near the receiver once its
// kind's pairing has been open for `afterMs`, as someone following the instructions would.
class DeviceInRangeAfter {
 public:
  explicit DeviceInRangeAfter(int64_t afterMs) : afterMs_(afterMs) {}
  // Looks at `model` at `nowMs` and brings a device into range when its time has come.
  void Advance(ReceiverModel& model, int64_t nowMs);

 private:
  int64_t afterMs_;
  int64_t openSince_[2] = {-1, -1};  // per kind, since when its pairing is open; -1: closed
};
