/*
 * Simulates a receiver's firmware for the report-3 feature protocol. A SET transfer goes through
 * SetFeature, which checks the frame, records it, consumes any injected fault and runs Execute
 * against the memory map and pairing state. Execute leaves a reply frame behind that AnswerFeature
 * or GetFeature hands to the next reads. Time reaches the first-generation pairing window only
 * through AdvanceTime, either directly or through SyncClock at the start of each transfer.
 * DeviceInRangeAfter polls a model and pairs a device once its pairing has stayed open long
 * enough.
 */
#include "ReceiverModel.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

struct NamedFault {
  ReceiverFault fault;
  const char* name;
};
// Backs both name lookups. ReceiverFault::None has no entry, so it maps to an empty name and no
// name parses to it.
constexpr NamedFault kNamedFaults[] = {
    {ReceiverFault::NoAnswer, "no-answer"},
    {ReceiverFault::WrongCommand, "wrong-command"},
    {ReceiverFault::WrongByte2, "wrong-byte2"},
    {ReceiverFault::ShortReply, "short-reply"},
    {ReceiverFault::Hang, "hang"},
};

}  // namespace

// Only these three commands leave a reply for the next read. Every other command answers reads
// with zeros after the report ID.
bool ReceiverModel::HasReply(uint8_t command) {
  return command == kCommandReadData || command == kCommandV1PairStatus ||
         command == kCommandPairStatus;
}

const char* ReceiverFaultName(ReceiverFault fault) {
  for (const NamedFault& named : kNamedFaults) {
    if (named.fault == fault) return named.name;
  }
  return "";
}

bool ParseReceiverFault(std::string_view name, ReceiverFault* fault) {
  for (const NamedFault& named : kNamedFaults) {
    if (name == named.name) {
      *fault = named.fault;
      return true;
    }
  }
  return false;
}

const char* ReceiverFaultNames() {
  return "no-answer, wrong-command, wrong-byte2, short-reply or hang";
}

ReceiverFamily ReceiverModel::FamilyOfPage(uint16_t usagePage) {
  return usagePage == 0xFF01 ? ReceiverFamily::FirstGeneration : ReceiverFamily::Current;
}

uint16_t ReceiverModel::ProductIdOfPage(uint16_t usagePage) {
  return usagePage == 0xFFA0 ? DUET_FFA_RECEIVER_PRODUCT_ID : 0x2402;
}

ReceiverModel::ReceiverModel(ReceiverFamily family) : family_(family), idSeed_(0x2402) {
  // Power-on values: a flag and angle byte with other bits set, so that a careless
  // read-modify-write shows up as a changed bit.
  memory_[kPairFlagsAddress] = 0x01;
  memory_[kSensorAngleAddress] = 0x40;
  Write32(kMouseIdAddress, 0x1A2B3C4D);
  Write32(kKeyboardIdAddress, 0x5E6F7081);
}

// Returns 0 for a frame shorter than the header. The payload sum stops at the transfer length even
// when byte 3 claims more. Example: command 5, length 2, payload 0x10 0x04 gives 5+2+0x10+4 =
// 0x1B.
uint8_t ReceiverModel::Checksum(const uint8_t* frame, size_t length) {
  if (length < kReceiverHeaderLength) return 0;
  unsigned sum = frame[2] + frame[3];
  const size_t end = std::min(length, kReceiverHeaderLength + frame[3]);
  for (size_t i = kReceiverHeaderLength; i < end; ++i) sum += frame[i];
  return static_cast<uint8_t>(sum);
}

bool ReceiverModel::SetFeature(const uint8_t* data, size_t length) {
  // Advances the clock before the command runs, so a pairing window that expired between transfers
  // is already closed when a status command reads it. hangs_ only describes the current transfer.
  SyncClock();
  hangs_ = false;
  if (unplugged_ || data == nullptr || length < kReceiverHeaderLength ||
      data[0] != kReceiverReportId) {
    return false;
  }
  const uint8_t command = data[2];
  // The fault is consumed here, before the frame is validated, so a counted fault is used up even
  // by a frame that is then rejected.
  const ReceiverFault fault = TakeFault(command);
  const bool unanswered = fault == ReceiverFault::NoAnswer || fault == ReceiverFault::Hang;
  // Only a command without a reply fails its own transfer under NoAnswer or Hang. Such a frame is
  // neither recorded nor executed.
  if (unanswered && !HasReply(command)) {
    hangs_ = fault == ReceiverFault::Hang;
    return false;
  }

  frames_.emplace_back(data, data + length);
  // Clearing the pending reply first means a rejected frame leaves nothing to read.
  hasReply_ = false;
  replyFault_ = ReceiverFault::None;
  const uint8_t payloadLength = data[3];
  // Checks run in this order: payload limit, declared length against the transfer length, then
  // checksum against byte 1.
  if (payloadLength > kReceiverMaxPayload || kReceiverHeaderLength + payloadLength > length ||
      Checksum(data, length) != data[1]) {
    // Firmware drops a damaged frame; the transfer itself went through.
    ++rejected_;
    return true;
  }
  Execute(data);
  // Faults on commands without a reply are dropped here after those commands ran normally.
  // WrongCommand, WrongByte2 and ShortReply therefore only affect replies.
  if (HasReply(command)) replyFault_ = fault;
  return true;
}

bool ReceiverModel::GetFeature(uint8_t* data, size_t length) {
  const int answered = AnswerFeature(data, length);
  return answered >= 0 && static_cast<size_t>(answered) == length;
}

int ReceiverModel::AnswerFeature(uint8_t* data, size_t length) {
  SyncClock();
  hangs_ = false;
  if (unplugged_ || data == nullptr || length == 0 || data[0] != kReceiverReportId) return -1;
  // replyFault_ persists until the next SetFeature, so every read of the same reply fails, or is
  // bent, in the same way.
  if (replyFault_ == ReceiverFault::NoAnswer) return -1;
  if (replyFault_ == ReceiverFault::Hang) {
    hangs_ = true;
    return -1;
  }

  uint8_t frame[kReceiverFrameLength] = {};
  if (hasReply_) {
    std::memcpy(frame, reply_, kReceiverFrameLength);
  } else {
    frame[0] = kReceiverReportId;
  }
  // XOR with 0xFF flips every bit, so byte 1 can never still equal the request's command.
  if (replyFault_ == ReceiverFault::WrongCommand) frame[1] ^= 0xFF;
  if (replyFault_ == ReceiverFault::WrongByte2) frame[2] = 0;

  size_t answered = length;
  // Example: a 72-byte read under ShortReply answers 3 bytes, and GetFeature then fails because 3
  // is not 72.
  if (replyFault_ == ReceiverFault::ShortReply) answered = std::min(length, kShortReplyLength);
  std::memset(data, 0, answered);
  // Bytes beyond the frame length stay zero from the memset when the caller asks for more than a
  // frame.
  std::memcpy(data, frame, std::min(answered, kReceiverFrameLength));
  return static_cast<int>(answered);
}

void ReceiverModel::Execute(const uint8_t* frame) {
  const uint8_t command = frame[2];
  const uint8_t* payload = frame + kReceiverHeaderLength;
  const uint8_t payloadLength = frame[3];
  const bool current = family_ == ReceiverFamily::Current;

  // The reply header is built for every command, but hasReply_ at the end decides whether reads
  // see it.
  std::memset(reply_, 0, kReceiverFrameLength);
  reply_[0] = kReceiverReportId;
  reply_[1] = command;
  reply_[2] = kReceiverReadReplyMarker;

  switch (command) {
    case kCommandReadData: {
      if (payloadLength < 2) break;
      const int address = payload[0];
      // The count is capped so the data fits after the five header bytes. Addresses past the
      // memory end are left as zeros.
      const int count = std::min<int>(payload[1], kReceiverFrameLength - 5);
      reply_[3] = payload[0];
      reply_[4] = payload[1];
      for (int i = 0; i < count && address + i < kMemorySize; ++i) {
        reply_[5 + i] = memory_[address + i];
      }
      break;
    }
    case kCommandWriteData: {
      if (payloadLength < 2) break;
      const int address = payload[0];
      // The write takes the smallest of the declared count, the bytes actually present after the
      // address and count, and the write payload limit.
      const int count =
          std::min<int>({payload[1], payloadLength - 2, kReceiverWritePayloadLength - 2});
      for (int i = 0; i < count && address + i < kMemorySize; ++i) {
        memory_[address + i] = payload[2 + i];
      }
      break;
    }
    // First-generation commands do nothing on a current receiver, and current pairing commands do
    // nothing on a first-generation one. Status commands from the other family answer zeros.
    case kCommandStartV1Pairing:
      if (!current) {
        v1RemainingMs_ = kV1PairingWindowMs;
        mouseState_ = kPairing;
      }
      break;
    case kCommandStopV1Pairing:
      if (!current) {
        v1RemainingMs_ = 0;
        if (mouseState_ == kPairing) mouseState_ = kIdle;
      }
      break;
    case kCommandV1PairStatus: {
      const uint16_t raw = current ? 0 : V1StatusRaw();
      reply_[3] = static_cast<uint8_t>(raw >> 8);
      reply_[4] = static_cast<uint8_t>(raw & 0xFF);
      break;
    }
    case kCommandStartPairing:
    case kCommandStopPairing: {
      if (!current || payloadLength < 1) break;
      int* state = payload[0] == DeviceKindCode(DeviceKind::Mouse)      ? &mouseState_
                   : payload[0] == DeviceKindCode(DeviceKind::Keyboard) ? &keyboardState_
                                                                        : nullptr;
      // A kind byte that is neither mouse nor keyboard is ignored.
      if (state == nullptr) break;
      if (command == kCommandStartPairing) {
        *state = kPairing;
      } else if (*state == kPairing) {
        *state = kIdle;
      }
      break;
    }
    case kCommandPairStatus:
      reply_[3] = current ? StatusByte() : 0;
      break;
    default:
      break;
  }
  hasReply_ = HasReply(command);
}

std::unique_ptr<ReceiverModel> ReceiverModel::PoweredUpAgain() const {
  auto fresh = std::make_unique<ReceiverModel>(family_);
  // Only memory carries over, so stored IDs survive a power cycle while pairing, faults, frames
  // and the clock reset.
  std::copy(std::begin(memory_), std::end(memory_), fresh->memory_);
  return fresh;
}

bool ReceiverModel::PairingOpen(DeviceKind kind) const {
  if (family_ == ReceiverFamily::FirstGeneration)
    return kind == DeviceKind::Mouse && V1PairingOpen();
  return PairState(kind) == kPairing;
}

bool ReceiverModel::BringIntoRange(DeviceKind kind) {
  if (!PairingOpen(kind)) return false;
  Pair(kind);
  return true;
}

// Pairs without checking state; BringIntoRange is the caller that ensures pairing was open.
void ReceiverModel::Pair(DeviceKind kind) {
  const int address = IdAddressOf(kind);
  const uint32_t old = Read32(address);
  uint32_t fresh;
  do {
    // Linear congruential step with 32-bit unsigned wraparound. The loop skips zero and the ID
    // already stored, so a re-pair always changes the ID.
    idSeed_ = idSeed_ * 1664525u + 1013904223u;
    fresh = idSeed_;
  } while (fresh == 0 || fresh == old);
  Write32(address, fresh);
  if (kind == DeviceKind::Mouse) {
    mouseState_ = kPaired;
  } else {
    keyboardState_ = kPaired;
  }
  // Pairing consumes the first-generation window.
  if (family_ == ReceiverFamily::FirstGeneration) v1RemainingMs_ = 0;
}

void ReceiverModel::AdvanceTime(int milliseconds) {
  if (milliseconds <= 0 || v1RemainingMs_ <= 0) return;
  v1RemainingMs_ = std::max(0, v1RemainingMs_ - milliseconds);
  // Only a device still pairing falls back to idle when the window runs out. A paired one stays
  // paired.
  if (v1RemainingMs_ == 0 && mouseState_ == kPairing) mouseState_ = kIdle;
}

void ReceiverModel::UseClock(std::function<int64_t()> nowMs) {
  clock_ = std::move(nowMs);
  // Taking the current reading as the base means time before UseClock does not count.
  if (clock_) lastClockMs_ = clock_();
}

void ReceiverModel::SyncClock() {
  if (!clock_) return;
  const int64_t now = clock_();
  const int64_t elapsed = now - lastClockMs_;
  lastClockMs_ = now;
  // A backward step is ignored, but the base still moves to it. The clamp keeps the int cast in
  // range, and any jump beyond the window still closes it.
  if (elapsed > 0) {
    AdvanceTime(static_cast<int>(std::min<int64_t>(elapsed, kV1PairingWindowMs * 2)));
  }
}

void ReceiverModel::SetUnplugged(bool unplugged) {
  unplugged_ = unplugged;
}

void ReceiverModel::InjectFault(uint8_t command, ReceiverFault fault, int times) {
  if (fault == ReceiverFault::None || times == 0) {
    faults_.erase(command);
    return;
  }
  // Any negative `times` means until cleared, stored as -1.
  faults_[command] = FaultRule{fault, times > 0 ? times : -1};
}

void ReceiverModel::ClearFaults() {
  faults_.clear();
}

ReceiverFault ReceiverModel::TakeFault(uint8_t command) {
  const auto it = faults_.find(command);
  if (it == faults_.end()) return ReceiverFault::None;
  const ReceiverFault fault = it->second.fault;
  // A -1 count never reaches zero, so such a rule stays until InjectFault with None or
  // ClearFaults.
  if (it->second.remaining > 0 && --it->second.remaining == 0) faults_.erase(it);
  return fault;
}

uint8_t ReceiverModel::Memory(int address) const {
  return address >= 0 && address < kMemorySize ? memory_[address] : 0;
}

void ReceiverModel::SetMemory(int address, uint8_t value) {
  if (address >= 0 && address < kMemorySize) memory_[address] = value;
}

int ReceiverModel::PairState(DeviceKind kind) const {
  return kind == DeviceKind::Mouse ? mouseState_ : keyboardState_;
}

uint8_t ReceiverModel::StatusByte() const {
  // Example: mouse paired (2) and keyboard pairing (1) give 0x21.
  return static_cast<uint8_t>(((mouseState_ & 3) << 4) | (keyboardState_ & 3));
}

uint16_t ReceiverModel::V1StatusRaw() const {
  // Example: 14001 ms rounds up to 15 s and gives 1500, 1 ms gives 100, and 0 ms gives 0.
  const int seconds = (v1RemainingMs_ + 999) / 1000;
  return static_cast<uint16_t>(seconds * 100);
}

// Little-endian, and the address is not range-checked.
uint32_t ReceiverModel::Read32(int address) const {
  return static_cast<uint32_t>(memory_[address]) |
         static_cast<uint32_t>(memory_[address + 1]) << 8 |
         static_cast<uint32_t>(memory_[address + 2]) << 16 |
         static_cast<uint32_t>(memory_[address + 3]) << 24;
}

void ReceiverModel::Write32(int address, uint32_t value) {
  for (int i = 0; i < 4; ++i) memory_[address + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Needs repeated calls: the first call that sees pairing open only notes the time. Example with
// afterMs 2000: open first seen at 1000, a call at 2500 waits, and a call at 3000 pairs. Closing
// or pairing resets the mark.
void DeviceInRangeAfter::Advance(ReceiverModel& model, int64_t nowMs) {
  for (const DeviceKind kind : kDeviceKinds) {
    int64_t& since = openSince_[DeviceKindIndex(kind)];
    if (!model.PairingOpen(kind)) {
      since = -1;
    } else if (since < 0) {
      since = nowMs;
    } else if (nowMs - since >= afterMs_) {
      model.BringIntoRange(kind);
      since = -1;
    }
  }
}
