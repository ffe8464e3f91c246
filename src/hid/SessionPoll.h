// One poll of a pairing session at a time, for the front ends that poll on a timer: a
// receiver that takes its time (the kernel waits 5 s for one that does not answer) must
// not find the ticks of its wait queued behind it.
#pragma once

#include <QObject>
#include <memory>
#include <utility>

#include "PairingSession.h"
#include "ReceiverChannel.h"

class SessionPoll {
 public:
  // A poll handed to a channel whose result has not come back. A channel whose receiver
  // left drops the result: its poll is out no more.
  bool Out() const {
    const std::shared_ptr<ReceiverChannel> on = on_.lock();
    return out_ && on && !on->Left();
  }

  // Hands a tick of `front`'s session on `channel` to its worker, unless a poll is still
  // out there; `done` gets the result on the channel's thread, unless `context` (which
  // holds this) has gone by then.
  template <typename Done>
  void Post(const std::shared_ptr<ReceiverChannel>& channel, PairFront front,
            const QObject* context, Done done) {
    if (Out() && on_.lock() == channel) return;
    out_ = true;
    on_ = channel;
    const unsigned ticket = ++ticket_;
    channel->PostPairing(
        front, context, [](PairingSession& session) { return session.Tick(); },
        [this, ticket, done = std::move(done)](const PairingSession::TickResult& tick) mutable {
          if (ticket == ticket_) out_ = false;
          done(tick);
        });
  }

 private:
  bool out_ = false;
  std::weak_ptr<ReceiverChannel> on_;
  unsigned ticket_ = 0;  // the poll out; an older one's result frees nothing
};
