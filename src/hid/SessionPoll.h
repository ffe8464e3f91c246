// One poll of a pairing session at a time, for the front ends that poll on a timer: a
// receiver that takes its time (the kernel waits 5 s for one that does not answer) must
// not find the ticks of its wait queued behind it.
#pragma once

#include <QObject>
#include <memory>
#include <utility>

#include "PairingSession.h"
#include "ReceiverLink.h"

class SessionPoll {
 public:
  // A poll handed to the link whose result has not come back.
  bool Out() const { return out_; }

  // Hands `session`'s tick to `link`, unless a poll is still out; `done` gets the result on
  // the link's thread, unless `context` (which holds this) has gone by then.
  template <typename Done>
  void Post(ReceiverLink& link, const QObject* context,
            const std::shared_ptr<PairingSession>& session, Done done) {
    if (out_) return;
    out_ = true;
    link.Post(
        context, [session] { return session->Tick(); },
        [this, done = std::move(done)](const PairingSession::TickResult& tick) mutable {
          out_ = false;
          done(tick);
        });
  }

 private:
  bool out_ = false;
};
