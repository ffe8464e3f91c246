#include "ReceiverChannels.h"

#include <QElapsedTimer>
#include <algorithm>

#include "HidPlatform.h"

ReceiverChannels::ReceiverChannels(QObject* parent) : QObject(parent) {}

ReceiverChannels::~ReceiverChannels() = default;

void ReceiverChannels::WatchDevices() {
  HidPlatform& platform = CurrentHidPlatform();
  if (watched_ == &platform) return;
  watched_ = &platform;
  platform.RegisterArrivalNotification(this);
}

std::shared_ptr<ReceiverChannel> ReceiverChannels::For(const QString& path, ReceiverFamily family) {
  WatchDevices();
  Prune();
  for (const std::shared_ptr<ReceiverChannel>& channel : channels_) {
    if (channel->Left() || channel->Path() != path) continue;
    if (channel->Family() == family) return channel;
    channel->Leave();
  }
  channels_.push_back(std::make_shared<ReceiverChannel>(path, family));
  return channels_.back();
}

void ReceiverChannels::Retire(const QString& path) {
  // Every channel of the node, also one for the same node in another family.
  for (const std::shared_ptr<ReceiverChannel>& channel : channels_) {
    if (channel->Path() == path) channel->Leave();
  }
  Prune();
}

void ReceiverChannels::Prune() {
  std::erase_if(channels_, [](const std::shared_ptr<ReceiverChannel>& channel) {
    // Anyone else holding it may still hand it work, or pair through it; one with work in
    // hand would make its end wait for a receiver.
    return channel.use_count() == 1 && channel->Idle();
  });
}

int ReceiverChannels::Pending() const {
  int pending = 0;
  for (const std::shared_ptr<ReceiverChannel>& channel : channels_) pending += channel->Pending();
  return pending;
}

bool ReceiverChannels::Settle(std::chrono::milliseconds limit) {
  return SettleEvents([this] { return Idle(); }, limit);
}

bool ReceiverChannels::Finish(std::chrono::milliseconds limit) {
  QElapsedTimer waited;
  waited.start();
  bool done = true;
  for (const std::shared_ptr<ReceiverChannel>& channel : channels_) {
    const auto left = std::max<int64_t>(0, limit.count() - waited.elapsed());
    // Every channel is asked, also after one gave up: each learns whether its worker may be
    // let go when it ends.
    done = channel->Finish(std::chrono::milliseconds(left)) && done;
  }
  return done;
}

bool ReceiverChannels::event(QEvent* event) {
  if (event->type() != DeviceChangeEvent::EventType()) return QObject::event(event);
  // Only a removal: the arrival of a receiver may come after its channel was handed out to
  // a page that found the receiver first, and a node is taken by a new device only after
  // the old one's removal.
  const auto* change = static_cast<DeviceChangeEvent*>(event);
  if (change->kind() == DeviceChangeEvent::RemoveComplete) Retire(change->path());
  return true;
}
