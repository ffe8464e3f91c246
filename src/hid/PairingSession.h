// The pairing one front end does on one receiver: the wizard (its main page's reset and its
// two pairing pages), the service console, or duetctl's pair and station. It knows the
// family the receiver speaks, the kinds it opened pairing for and the mouse ID a
// first-generation pairing is told apart by, and it holds the receiver's lock while it
// pairs. The policy (PairingStep.h) says where the front ends deliberately differ.
//
// A session belongs to one thread. A ReceiverChannel makes one per front end on its receiver
// and runs it on its worker alone: a front end reaches it only by handing the channel work
// for it. The operations below make transfers, the getters none. Results are values, each
// with why the transfer it depends on failed; the front ends turn them into words and pages.
#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <optional>

#include "DeviceKind.h"
#include "HidPlatform.h"
#include "PairingStep.h"

class ReceiverLock;

// One kind's share of a tick or of an end.
struct KindResult {
  bool open = false;  // this kind's pairing was under way
  PairDecision decision = PairDecision::KeepPolling;
  std::optional<uint32_t> pairedId;  // once paired, when read
};

class PairingSession {
 public:
  // The session of the front end with `policy` on the receiver at `path`, which speaks
  // `family`. `lock` is the receiver's, shared with the other sessions on it; it must
  // outlive the session.
  PairingSession(QString path, ReceiverFamily family, const PairPolicy& policy, ReceiverLock& lock);
  // Lets go of the lock where this session held it.
  ~PairingSession();
  PairingSession(const PairingSession&) = delete;
  PairingSession& operator=(const PairingSession&) = delete;

  const PairPolicy& Policy() const { return policy_; }
  const QString& DevicePath() const { return path_; }
  ReceiverFamily Family() const { return family_; }
  bool Open(DeviceKind kind) const { return open_[DeviceKindIndex(kind)]; }
  bool AnyOpen() const { return open_[0] || open_[1]; }
  // First generation: the mouse ID a pairing is told apart by; empty while unknown.
  std::optional<uint32_t> Baseline() const { return baseline_; }

  // The wizard's main page found the receiver: whatever it was pairing is stopped (a
  // current receiver: stop both kinds, both pair flags off), and the mouse ID read becomes
  // the first-generation baseline. A receiver of no known family gets nothing.
  struct ResetResult {
    bool sent = false;  // false: no family, nothing was sent
    std::optional<uint32_t> mouseId;
    TransferTrouble trouble;  // of the ID read, when it failed
  };
  ResetResult Reset();

  // Opens `kind`'s pairing: a current receiver's pair flag (when the policy says) and
  // command 27; a first-generation receiver's command 9, mice only. Then, for a mouse, the
  // sensor angle of `angleCode` (0..3; -1 sends none), whatever the family. Holds the
  // receiver's lock from then on while something pairs, unless another program holds it.
  struct StartResult {
    bool refused = false;  // a keyboard on a first-generation receiver: nothing sent
    bool started = false;  // every command of the start went out
    bool busy = false;     // another program held the lock (pairing went on all the same)
    std::optional<uint32_t> baseline;  // first generation, when read at the start
    TransferTrouble trouble;           // of the first command of the start that failed
  };
  StartResult Start(DeviceKind kind, int angleCode = -1);

  // One poll of every kind that is open: one status read serves both kinds of a current
  // receiver; a first-generation tick reads the value and the mouse ID. The decisions are
  // PairingStep's under the policy; a kind that paired or failed is closed, a closed
  // first-generation window reopened, a first-generation pairing that ended stopped.
  struct TickResult {
    bool polled = false;               // anything was open
    std::optional<uint8_t> status;     // current receivers: the status byte read
    FirstGenerationReading reading;    // first generation
    std::optional<uint32_t> baseline;  // first generation: the mouse ID the next poll compares
    std::array<KindResult, 2> kinds;   // by DeviceKindIndex
    TransferTrouble trouble;           // of the first read that failed
    const KindResult& Of(DeviceKind kind) const { return kinds[DeviceKindIndex(kind)]; }
  };
  TickResult Tick();

  // Takes the receiver out of pairing, as Back does, whether or not this session opened it:
  // by the policy both kinds or only `kind`, with `kind`'s pair flag off when the policy
  // says. A first-generation mouse: command 11; a mouse on a receiver of no known family:
  // nothing. A keyboard's stops go out whatever the family. Closes every kind it stops.
  void Stop(DeviceKind kind);

  // The program ends, the user interrupts, time is up or the receiver went: each open kind
  // that may still be pairing is stopped (only that kind). A current receiver's status is
  // read first, so that what paired since the last poll is left as it is and reported
  // paired. With `readIds` the paired device's ID is read too, and a first-generation
  // mouse's, which is the only sign that one paired.
  struct EndResult {
    std::array<KindResult, 2> kinds;  // decision Paired for a kind that had paired
    const KindResult& Of(DeviceKind kind) const { return kinds[DeviceKindIndex(kind)]; }
  };
  EndResult End(bool readIds);

  // The policy's time limit is up: every current kind still open is stopped (command 28
  // only) and closed. First-generation pairings are not time-limited. Says which it stopped.
  std::array<bool, 2> Expire();

 private:
  void OpenKind(DeviceKind kind, bool open);
  void CloseAll();
  void StopKind(DeviceKind kind);

  const QString path_;
  const ReceiverFamily family_;
  const PairPolicy& policy_;
  ReceiverLock& lock_;
  std::array<bool, 2> open_{};
  std::optional<uint32_t> baseline_;
};
