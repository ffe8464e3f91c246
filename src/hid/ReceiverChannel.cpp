/*
 * Makes the channel's shared core and sends pairing work to a front end's session. Each closure
 * handed to the link captures the core by shared pointer, so the lock and sessions live as long as
 * the queued work does, even after the channel is gone.
 */
#include "ReceiverChannel.h"

PairingSession& ReceiverChannel::Core::Session(PairFront front) {
  std::unique_ptr<PairingSession>& session = sessions[static_cast<size_t>(front)];
  // Made the first time its front end pairs, with that front's policy and the receiver's one lock;
  // each later call returns the same session.
  if (!session) session = std::make_unique<PairingSession>(path, family, PolicyOf(front), lock);
  return *session;
}

ReceiverChannel::ReceiverChannel(QString path, ReceiverFamily family)
    : path_(std::move(path)), family_(family), core_(std::make_shared<Core>(path_, family_)) {}

ReceiverChannel::~ReceiverChannel() = default;

void ReceiverChannel::PostPairing(PairFront front, std::function<void(PairingSession&)> work) {
  Post([core = core_, front, work = std::move(work)] { work(core->Session(front)); });
}

bool ReceiverChannel::Claim(const std::function<void()>& waiting, std::chrono::milliseconds slice) {
  return Call([core = core_] { return core->lock.Hold(core.get()); }, waiting, slice);
}
