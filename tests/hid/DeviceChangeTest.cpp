// Plug and unplug reach the registered window through the event loop, as hot-plug does.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <memory>

#include "IO_HID.h"
#include "SimFixture.h"

namespace {

class Recorder : public QObject {
 public:
  bool event(QEvent* e) override {
    if (e->type() != DeviceChangeEvent::EventType()) return QObject::event(e);
    const auto* change = static_cast<DeviceChangeEvent*>(e);
    seen.emplace_back(change->kind(), change->path());
    return true;
  }
  std::vector<std::pair<uint32_t, QString>> seen;
};

using DeviceChange = SimPlatformTest;

TEST_F(DeviceChange, ArrivalAndRemovalArriveThroughTheEventLoop) {
  Recorder window;
  RegisterHidArrivalNotification(&window);
  RegisterHidArrivalNotification(&window);  // once is enough; twice must not double events
  const QString path = platform.PlugReceiver(0xFF02);
  EXPECT_TRUE(window.seen.empty());  // posted, not sent from inside Plug
  QCoreApplication::processEvents();
  platform.Unplug(path);
  QCoreApplication::processEvents();
  const std::vector<std::pair<uint32_t, QString>> expected = {{0x8000, path}, {0x8004, path}};
  EXPECT_EQ(window.seen, expected);
}

TEST_F(DeviceChange, DestroyedWindowIsForgotten) {
  auto window = std::make_unique<Recorder>();
  RegisterHidArrivalNotification(window.get());
  window.reset();
  platform.PlugReceiver(0xFF01);
  QCoreApplication::processEvents();  // nothing to deliver to, nothing to crash on
  Recorder later;
  RegisterHidArrivalNotification(&later);
  platform.PlugReceiver(0xFF03);
  QCoreApplication::processEvents();
  EXPECT_EQ(later.seen.size(), 1u);
}

}  // namespace
