// The channels of a process's receivers, for the front ends that share them (the wizard's
// pages and its console): one receiver always gets the same channel while it is plugged in,
// so their frames never interleave, and each receiver a channel of its own, so none waits
// on another. A receiver that was removed, or a node asked for in another family (another
// device took it), gets a new channel the next time it is asked for; the old one drops its
// results (ReceiverChannel::Leave).
//
// Lives on the GUI thread, which it never holds: channels it no longer hands out are let go
// once nothing uses them and they have nothing left to do.
#pragma once

#include <QObject>
#include <chrono>
#include <memory>
#include <vector>

#include "ReceiverChannel.h"

class HidPlatform;

class ReceiverChannels : public QObject {
 public:
  explicit ReceiverChannels(QObject* parent = nullptr);
  // Waits for each channel's exchange in flight, as ~ReceiverChannel does.
  ~ReceiverChannels() override;
  ReceiverChannels(const ReceiverChannels&) = delete;
  ReceiverChannels& operator=(const ReceiverChannels&) = delete;

  // From now on device changes of the current HID platform reach the channels. Called by
  // the first For as well; a program that watches device changes itself calls it first, so
  // that a receiver's channel knows it left before any page hears of it.
  void WatchDevices();

  // The channel of the receiver at `path` (not empty) that speaks `family`: the one handed
  // out for it before, or a new one. A channel for the same node in another family belonged
  // to another device and leaves.
  std::shared_ptr<ReceiverChannel> For(const QString& path, ReceiverFamily family);

  // Over every channel, those that left included.
  int Pending() const;
  bool Idle() const { return Pending() == 0; }
  // Runs this thread's event loop until every channel came to rest, at most `limit`.
  bool Settle(std::chrono::milliseconds limit);
  // The end of a program: waits, at most `limit` in all, until everything handed to any
  // channel has been carried out. True when it all went out in time.
  bool Finish(std::chrono::milliseconds limit);

 protected:
  bool event(QEvent* event) override;

 private:
  // The channel of `path`, if one is handed out, leaves.
  void Retire(const QString& path);
  // Lets go of the channels that only this holds and that have nothing left to do.
  void Prune();

  std::vector<std::shared_ptr<ReceiverChannel>> channels_;
  HidPlatform* watched_ = nullptr;
};
