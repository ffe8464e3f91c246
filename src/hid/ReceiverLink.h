// A worker thread and its queue: the machinery of a ReceiverChannel, which is how programs
// reach their receivers. Work runs on the worker one job after another in the order it was
// handed in, and results come back as queued events on the thread that made the link.
//
// A receiver that does not answer holds the kernel 5 s for each transfer (uhid and usbhid
// both wait that long). On the worker that wait holds no window.
//
// Work handed in is a closure that makes transfers through IO_HID / Hid_par2402 and returns
// a value; it must not touch widgets. Whatever it shares with its result handler it carries
// itself (by value or through a shared_ptr only the worker changes).
#pragma once

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

// Runs this thread's event loop until `idle` says the exchanges handed in were carried out
// and their results handled, at most `limit`, sleeping between looks; true when they came
// to rest. For walks and tests that look at what the exchanges left behind.
bool SettleEvents(const std::function<bool()>& idle, std::chrono::milliseconds limit);

class ReceiverLink : public QObject {
 public:
  // Starts the worker. Results are delivered on the calling thread, through its event loop.
  explicit ReceiverLink(QObject* parent = nullptr);
  // Drops what was not started and waits for the exchange in flight (at most as long as the
  // system waits for a device); after Finish has given up on one, waits no more.
  ~ReceiverLink() override;
  ReceiverLink(const ReceiverLink&) = delete;
  ReceiverLink& operator=(const ReceiverLink&) = delete;

  // Runs `work` on the worker after everything handed in before it; then, on this link's
  // thread, calls `done` with its result, unless `context` has been destroyed by then.
  template <typename Work, typename Done>
  void Post(const QObject* context, Work work, Done done) {
    using Result = std::invoke_result_t<Work&>;
    QPointer<const QObject> guard(context);
    Enqueue([guard, work = std::move(work), done = std::move(done)]() mutable {
      auto result = std::make_shared<Result>(work());
      return std::function<void()>([guard, done = std::move(done), result]() mutable {
        if (guard) done(std::move(*result));
      });
    });
  }
  // Work with no result to deliver: the stop commands a page owes when it is left.
  void Post(std::function<void()> work);

  // Runs `work` on the worker and waits for its result on the calling thread, which must
  // not be a GUI thread; `waiting` runs every `slice` meanwhile (duetctl: signals, device
  // changes, progress).
  template <typename Work>
  std::invoke_result_t<Work&> Call(
      Work work, const std::function<void()>& waiting = {},
      std::chrono::milliseconds slice = std::chrono::milliseconds(50)) {
    using Result = std::invoke_result_t<Work&>;
    auto result = std::make_shared<std::optional<Result>>();
    const auto ticket = Enqueue([work = std::move(work), result]() mutable {
      result->emplace(work());
      return std::function<void()>();
    });
    WaitFor(ticket, waiting, slice);
    return std::move(**result);
  }

  // Exchanges handed in whose work or result delivery is still to come.
  int Pending() const;
  bool Idle() const { return Pending() == 0; }

  // Runs this thread's event loop until everything handed in has been carried out and its
  // results handled, at most `limit`; true when the link came to rest. For walks and tests
  // that look at what the exchanges left behind; the loop sleeps between looks.
  bool Settle(std::chrono::milliseconds limit);

  // The end of a program: takes no more work and waits, at most `limit`, until everything
  // handed in has been carried out. True when it all went out in time.
  bool Finish(std::chrono::milliseconds limit);

  struct State;

 protected:
  bool event(QEvent* event) override;

 private:
  // A job runs on the worker and returns what to run on the link's thread (may be empty).
  using Job = std::function<std::function<void()>()>;
  // Returns the job's number, for WaitFor.
  uint64_t Enqueue(Job job);
  void WaitFor(uint64_t ticket, const std::function<void()>& waiting,
               std::chrono::milliseconds slice);

  std::shared_ptr<State> state_;
  bool finishGaveUp_ = false;
};
