// Everything a program does with one receiver goes through that receiver's channel: its
// transfers, which run on the channel's own worker thread one after another in the order
// they were handed in; the pairing session of each front end that pairs on it; and the
// receiver's lock, taken once for all of them.
//
// A receiver that does not answer holds the kernel 5 s for each transfer (uhid and usbhid
// both wait that long). On its channel's worker that wait holds no window and no other
// receiver: two receivers' channels never wait on each other. The front ends that share a
// receiver share its channel (ReceiverChannels), so their frames never interleave.
//
// Two ways in. Asynchronous calls (Post, PostPairing) serve the wizard and the console: the
// result comes back as a queued event on the thread that made the channel, and is dropped
// when its context has gone or the receiver has left (Leave). Blocking calls (Call,
// CallPairing) serve duetctl, which waits for each result on its own thread.
//
// Work handed in is a closure that makes transfers on Path() through Hid_par2402 and returns
// a value, each result carrying why its transfers failed (TransferTrouble); it must not touch
// widgets. Pairing work is handed the session of its front end, which exists on the worker
// alone: no other thread can reach a session.
#pragma once

#include <QString>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "PairingSession.h"
#include "ReceiverFamily.h"
#include "ReceiverLink.h"
#include "ReceiverLock.h"

class ReceiverChannel {
 public:
  // The channel of the receiver at `path` that speaks `family`. Its worker starts at once;
  // results are delivered on the calling thread, through its event loop.
  ReceiverChannel(QString path, ReceiverFamily family);
  // Drops what was not started and waits for the exchange in flight (at most as long as the
  // system waits for a device); after Finish has given up on one, waits no more.
  ~ReceiverChannel();
  ReceiverChannel(const ReceiverChannel&) = delete;
  ReceiverChannel& operator=(const ReceiverChannel&) = delete;

  const QString& Path() const { return path_; }
  ReceiverFamily Family() const { return family_; }

  // Runs `work` on the worker after everything handed in before it; then, on the channel's
  // thread, calls `done` with its result, unless `context` has been destroyed or the
  // receiver has left by then.
  template <typename Work, typename Done>
  void Post(const QObject* context, Work work, Done done) {
    link_.Post(context, std::move(work), [this, done = std::move(done)](auto&& result) mutable {
      if (!left_) done(std::forward<decltype(result)>(result));
    });
  }
  // Work with no result to deliver: the stops a page owes when it is left.
  void Post(std::function<void()> work) { link_.Post(std::move(work)); }
  // Runs `work` on the worker and waits for its result on the calling thread, which must
  // not be a GUI thread; `waiting` runs every `slice` meanwhile (duetctl: signals, device
  // changes, progress).
  template <typename Work>
  std::invoke_result_t<Work&> Call(
      Work work, const std::function<void()>& waiting = {},
      std::chrono::milliseconds slice = std::chrono::milliseconds(50)) {
    return link_.Call(std::move(work), waiting, slice);
  }

  // The same for pairing: `work` is called on the worker with the session of `front` on
  // this receiver, made with that front end's policy when it is first needed.
  template <typename Work, typename Done>
  void PostPairing(PairFront front, const QObject* context, Work work, Done done) {
    Post(
        context,
        [core = core_, front, work = std::move(work)]() mutable {
          return work(core->Session(front));
        },
        std::move(done));
  }
  void PostPairing(PairFront front, std::function<void(PairingSession&)> work);
  template <typename Work>
  auto CallPairing(PairFront front, Work work, const std::function<void()>& waiting = {},
                   std::chrono::milliseconds slice = std::chrono::milliseconds(50)) {
    return Call([core = core_, front,
                 work = std::move(work)]() mutable { return work(core->Session(front)); },
                waiting, slice);
  }

  // Takes the receiver's lock for a program that drives the receiver as a whole (duetctl's
  // commands on one receiver, the station serving one) and holds it until the channel ends;
  // the sessions then pair under it without trying again. Blocking, as Call; true when
  // another program holds the lock.
  bool Claim(const std::function<void()>& waiting = {},
             std::chrono::milliseconds slice = std::chrono::milliseconds(50));

  // The receiver has gone (or its node was given to another device): results still to come
  // are dropped. What was handed in still runs, and fails on its own.
  void Leave() { left_ = true; }
  bool Left() const { return left_; }

  // Exchanges handed in whose work or result delivery is still to come.
  int Pending() const { return link_.Pending(); }
  bool Idle() const { return link_.Idle(); }
  // Runs this thread's event loop until everything handed in has been carried out and its
  // results handled, at most `limit`; true when the channel came to rest.
  bool Settle(std::chrono::milliseconds limit) { return link_.Settle(limit); }
  // The end of a program: waits, at most `limit`, until everything handed in has been
  // carried out. True when it all went out in time.
  bool Finish(std::chrono::milliseconds limit) { return link_.Finish(limit); }

 private:
  // What only the worker touches: the receiver's lock and the sessions on it. Shared with
  // the work in the queue, so that a worker left in a transfer at the end of a program
  // keeps it while the channel is gone.
  struct Core {
    Core(const QString& path, ReceiverFamily family) : path(path), family(family), lock(path) {}
    PairingSession& Session(PairFront front);

    const QString path;
    const ReceiverFamily family;
    ReceiverLock lock;
    std::array<std::unique_ptr<PairingSession>, kPairFrontCount> sessions;
  };

  const QString path_;
  const ReceiverFamily family_;
  const std::shared_ptr<Core> core_;
  bool left_ = false;
  // Last: it goes first, so its worker has ended (or been let go) before the rest.
  ReceiverLink link_;
};
