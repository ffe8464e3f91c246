// A receiver's channel: its own worker, its front ends' sessions and its lock. Two
// receivers' channels never wait on each other, the front ends of one receiver share its
// channel and its lock, and what a receiver that left still answers is dropped.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <memory>
#include <optional>

#include "Hid_par2402.h"
#include "ReceiverChannels.h"
#include "ReceiverExchanges.h"
#include "SessionPoll.h"
#include "SimFixture.h"

namespace {

using namespace std::chrono_literals;

using ReceiverChannelTest = SimPlatformTest;

struct StatusRead {
  std::optional<uint8_t> status;
  TransferTrouble trouble;
};

StatusRead ReadStatus(const QString& path) {
  StatusRead read;
  uint8_t status = 0;
  if (GetPairStatus(path, &status, &read.trouble)) read.status = status;
  return read;
}

// One receiver stops answering: the kernel holds each of its transfers (here for a minute,
// until it is pulled out). Another receiver's channel goes on meanwhile, and neither the
// caller of the hung one nor that other channel waits for it.
TEST_F(ReceiverChannelTest, AReceiverThatHangsHoldsNoOtherReceiver) {
  platform.SetHangTime(60000);
  const QString hung = platform.PlugReceiver(0xFF02);
  const QString other = platform.PlugReceiver(0xFF03);
  platform.Receiver(hung)->InjectFault(29, ReceiverFault::Hang);
  ReceiverChannel hungChannel(hung, ReceiverFamily::Current);
  ReceiverChannel otherChannel(other, ReceiverFamily::Current);
  QObject context;
  std::optional<StatusRead> hungRead;
  hungChannel.Post(
      &context, [hung] { return ReadStatus(hung); },
      [&](const StatusRead& read) { hungRead = read; });
  for (int exchange = 0; exchange < 20; ++exchange) {
    const StatusRead read = otherChannel.Call([other] { return ReadStatus(other); });
    ASSERT_TRUE(read.status) << "exchange " << exchange;
  }
  QCoreApplication::processEvents();
  EXPECT_EQ(hungChannel.Pending(), 1) << "the hung receiver's first exchange is over already";
  EXPECT_FALSE(hungRead);

  platform.Unplug(hung);
  ASSERT_TRUE(hungChannel.Settle(20s));
  ASSERT_TRUE(hungRead);
  EXPECT_FALSE(hungRead->status);
  EXPECT_TRUE(hungRead->trouble.failed);
  EXPECT_FALSE(hungRead->trouble.timedOut);  // pulled out, not given up on
}

// The wizard's pages and the console reach a receiver through the one channel of it, so
// their frames go out in the order they were handed in, and its lock is taken once: the
// second front end's pairing finds the program's own lock, not another program's.
TEST_F(ReceiverChannelTest, TheFrontEndsOfAReceiverShareItsChannelAndItsLock) {
  const QString path = platform.PlugReceiver(0xFF02);
  const QString second = platform.PlugReceiver(0xFF02);
  ReceiverChannels channels;
  const std::shared_ptr<ReceiverChannel> wizard = channels.For(path, ReceiverFamily::Current);
  const std::shared_ptr<ReceiverChannel> console = channels.For(path, ReceiverFamily::Current);
  EXPECT_EQ(wizard, console);
  EXPECT_NE(channels.For(second, ReceiverFamily::Current), wizard);

  const auto start = [](DeviceKind kind) {
    return [kind](PairingSession& session) { return session.Start(kind); };
  };
  EXPECT_FALSE(wizard->CallPairing(PairFront::Wizard, start(DeviceKind::Mouse)).busy);
  EXPECT_TRUE(platform.Locked(path));
  const PairingSession::StartResult started =
      console->CallPairing(PairFront::Console, start(DeviceKind::Keyboard));
  EXPECT_TRUE(started.started);
  EXPECT_FALSE(started.busy);
  EXPECT_TRUE(platform.TryLockInterface(path).busy);  // another program finds it held

  // Each front end's session is its own: the console's end leaves the wizard's pairing.
  console->CallPairing(PairFront::Console, [](PairingSession& session) {
    session.End(false);
    return 0;
  });
  EXPECT_TRUE(platform.Locked(path));
  EXPECT_TRUE(platform.Receiver(path)->PairingOpen(DeviceKind::Mouse));
  wizard->CallPairing(PairFront::Wizard, [](PairingSession& session) {
    session.Stop(DeviceKind::Mouse);
    return 0;
  });
  EXPECT_FALSE(platform.Locked(path));

  // Asked for in another family, the node holds another device: a channel of its own.
  const std::shared_ptr<ReceiverChannel> other =
      channels.For(path, ReceiverFamily::FirstGeneration);
  EXPECT_NE(other, wizard);
  EXPECT_TRUE(wizard->Left());
}

// A program that drives a receiver as a whole (duetctl) claims its lock through the channel
// and hears when another program holds it; what it pairs then tries no second lock.
TEST_F(ReceiverChannelTest, AClaimSaysBusyAndHoldsTheLockForTheChannelsLife) {
  const QString path = platform.PlugReceiver(0xFF02);
  {
    HidLockAttempt another = platform.TryLockInterface(path);
    ASSERT_TRUE(another.lock);
    ReceiverChannel refused(path, ReceiverFamily::Current);
    EXPECT_TRUE(refused.Claim());
  }
  {
    ReceiverChannel channel(path, ReceiverFamily::Current);
    EXPECT_FALSE(channel.Claim());
    EXPECT_TRUE(platform.Locked(path));
    const PairingSession::StartResult start = channel.CallPairing(
        PairFront::CommandLine,
        [](PairingSession& session) { return session.Start(DeviceKind::Mouse); });
    EXPECT_TRUE(start.started);
    EXPECT_FALSE(start.busy);
    channel.CallPairing(PairFront::CommandLine,
                        [](PairingSession& session) { return session.End(false); });
    EXPECT_TRUE(platform.Locked(path));  // the claim holds it still
  }
  EXPECT_FALSE(platform.Locked(path));
}

// Once a receiver has left, what it still answers belongs to nobody: its results are
// dropped, a poll out on it is out no more, and the node gets a new channel. Its arrival,
// which may come after a page found it, leaves its channel as it is.
TEST_F(ReceiverChannelTest, WhatAReceiverThatLeftAnswersIsDropped) {
  const QString path = platform.PlugReceiver(0xFF02);
  ReceiverChannels channels;
  const std::shared_ptr<ReceiverChannel> channel = channels.For(path, ReceiverFamily::Current);
  QObject context;
  bool delivered = false;
  SessionPoll poll;
  channel->PostPairing(PairFront::Wizard,
                       [](PairingSession& session) { session.Start(DeviceKind::Mouse); });
  poll.Post(channel, PairFront::Wizard, &context,
            [&](const PairingSession::TickResult&) { delivered = true; });
  channel->Post(&context, ReadIdOf(path, DeviceKind::Mouse),
                [&](const IdRead&) { delivered = true; });
  EXPECT_TRUE(poll.Out());
  platform.Unplug(path);  // its removal reaches the channels before the results
  ASSERT_TRUE(channels.Settle(20s));
  EXPECT_TRUE(channel->Left());
  EXPECT_FALSE(delivered);
  EXPECT_FALSE(poll.Out());
  const std::shared_ptr<ReceiverChannel> after = channels.For(path, ReceiverFamily::Current);
  EXPECT_NE(after, channel);

  QCoreApplication::postEvent(&channels, new DeviceChangeEvent(DeviceChangeEvent::Arrival, path));
  QCoreApplication::processEvents();
  EXPECT_FALSE(after->Left());
  EXPECT_EQ(channels.For(path, ReceiverFamily::Current), after);
}

}  // namespace
