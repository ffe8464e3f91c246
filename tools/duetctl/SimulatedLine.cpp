#include "SimulatedLine.h"

#include <QHash>

#include "SimHidPlatform.h"

SimulatedLine::SimulatedLine(SimHidPlatform& platform, uint16_t page,
                             std::function<int64_t()> nowMs, bool monitor)
    : platform_(platform), page_(page), nowMs_(std::move(nowMs)), monitor_(monitor) {
  nextPlugAt_ = nowMs_() + kPlugDelayMs;
}

void SimulatedLine::Advance() {
  const int64_t now = nowMs_();
  if (plugged_.isEmpty()) {
    if (now < nextPlugAt_) return;
    plugged_ = platform_.PlugReceiver(page_);
    HidInterfaceIdentity identity;
    platform_.ReadIdentity(plugged_, identity);
    // Each receiver on a line gets devices of its own: two that paired the same IDs would
    // be the mix-up the station's duplicate check is there to find.
    const auto seed = static_cast<uint32_t>(qHash(identity.serial));
    platform_.WithReceiver(plugged_, [&](ReceiverModel& model) {
      model.UseClock(nowMs_);
      model.SeedDeviceIds(seed);
    });
    inRange_ = DeviceInRangeAfter(kInRangeMs);
    unplugAt_ = monitor_ ? now + kMonitorStayMs : -1;
    return;
  }
  if (unplugAt_ >= 0 && now >= unplugAt_) {
    platform_.Unplug(plugged_);
    plugged_.clear();
    nextPlugAt_ = now + kPlugDelayMs;
    return;
  }
  // Under the platform's lock: the receiver may be answering a transfer on its channel's worker.
  platform_.WithReceiver(plugged_, [&](ReceiverModel& model) { inRange_.Advance(model, now); });
}

void SimulatedLine::Done(const QString& path) {
  if (path == plugged_ && unplugAt_ < 0) unplugAt_ = nowMs_() + kUnplugDelayMs;
}
