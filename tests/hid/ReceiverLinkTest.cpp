// The receiver link: work runs on its worker in the order it was handed in, results come
// back through the event loop of the thread that made it, and the ends of a program are
// bounded.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <memory>
#include <vector>

#include "ReceiverLink.h"

namespace {

using namespace std::chrono_literals;

// Runs the event loop until the link has nothing left to deliver.
bool Drain(ReceiverLink& link, int limitMs = 5000) {
  QElapsedTimer timer;
  timer.start();
  while (!link.Idle()) {
    if (timer.elapsed() > limitMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

TEST(ReceiverLink, RunsInOrderOffTheCallersThreadAndDeliversThroughTheEventLoop) {
  ReceiverLink link;
  QObject context;
  QThread* const caller = QThread::currentThread();
  std::vector<int> ran;        // on the worker, one job at a time
  std::vector<int> delivered;  // on this thread
  std::atomic<bool> onCaller{false};
  for (int i = 0; i < 5; ++i) {
    link.Post(
        &context,
        [&, i] {
          if (QThread::currentThread() == caller) onCaller = true;
          QThread::msleep(i == 0 ? 50 : 0);
          ran.push_back(i);
          return i * 10;
        },
        [&](int result) {
          EXPECT_EQ(QThread::currentThread(), caller);
          delivered.push_back(result);
        });
  }
  // Handing work in never waits for it.
  EXPECT_TRUE(delivered.empty());
  EXPECT_GT(link.Pending(), 0);
  ASSERT_TRUE(Drain(link));
  EXPECT_FALSE(onCaller);
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(delivered, (std::vector<int>{0, 10, 20, 30, 40}));
}

TEST(ReceiverLink, AResultForAContextThatIsGoneIsDropped) {
  ReceiverLink link;
  auto context = std::make_unique<QObject>();
  bool delivered = false;
  std::atomic<bool> worked{false};
  link.Post(
      context.get(),
      [&] {
        QThread::msleep(30);
        worked = true;
        return 1;
      },
      [&](int) { delivered = true; });
  context.reset();  // the page went while its exchange was out
  ASSERT_TRUE(Drain(link));
  EXPECT_TRUE(worked);  // the exchange itself still went out
  EXPECT_FALSE(delivered);
}

TEST(ReceiverLink, CallWaitsForItsResultAndKeepsTheCallerInformed) {
  ReceiverLink link;
  link.Post([] { QThread::msleep(100); });
  int waited = 0;
  const int result = link.Call([] { return 7; }, [&] { ++waited; }, 10ms);
  EXPECT_EQ(result, 7);
  EXPECT_GE(waited, 3);  // the call queued behind the slow one, and said so meanwhile
}

TEST(ReceiverLink, FinishIsBoundedAndALinkLeftBusyDoesNotHoldItsOwnerUp) {
  std::atomic<bool> second{false};
  QElapsedTimer timer;
  timer.start();
  {
    ReceiverLink link;
    link.Post([] { QThread::msleep(100); });
    link.Post([&] { second = true; });
    EXPECT_TRUE(link.Finish(2000ms));  // everything handed in went out
    EXPECT_TRUE(second);

    link.Post([] { QThread::msleep(1500); });  // a receiver that holds a transfer
    timer.restart();
    EXPECT_FALSE(link.Finish(100ms));
    EXPECT_LT(timer.elapsed(), 1000);
    timer.restart();
  }
  // The link is gone at once; its worker ends by itself once the transfer returns.
  EXPECT_LT(timer.elapsed(), 1000);
  QThread::msleep(1600);
}

}  // namespace
