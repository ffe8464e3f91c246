#include "ReceiverLink.h"

#include <pthread.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <mutex>
#include <thread>

namespace {

using Micros = std::chrono::microseconds;

// A thread that sleeps and is woken again costs a round through the scheduler: little on a
// machine of its own, but about 0.2 ms each on the kernel tests' virtual machine when its
// processors idle meanwhile, which made a status exchange over uhid handed to the worker
// and waited for 1.8 times as long as the exchange itself. So a thread that will soon have
// something to do stays awake that long, giving the processor away meanwhile:
// - the worker after each job, for the next one of a caller that hands in one after another;
constexpr Micros kNextJobAwake{300};
// - Call, for its result, when the worker's last job took at most kShortJob, for twice as
//   long as that job took. A longer one (a USB control transfer takes milliseconds there)
//   wakes it up: awake meanwhile, it would only take the processor from the devices.
constexpr Micros kShortJob{1000};

// Whether `done` came true within `awake`.
template <typename Done>
bool SoonTrue(Micros awake, Done done) {
  const auto until = std::chrono::steady_clock::now() + awake;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::yield();
  }
  return true;
}

// A result on its way to the link's thread.
class DeliveryEvent : public QEvent {
 public:
  explicit DeliveryEvent(std::function<void()> deliver)
      : QEvent(Type()), deliver_(std::move(deliver)) {}
  static QEvent::Type Type() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
  }
  void Deliver() { deliver_(); }

 private:
  std::function<void()> deliver_;
};

}  // namespace

// Shared with the worker, which may outlive the link when a program ends while a receiver
// still holds a transfer (see ~ReceiverLink).
struct ReceiverLink::State {
  std::mutex mutex;
  std::condition_variable wake;      // the worker waits here for work
  std::condition_variable progress;  // Call and Finish wait here for the worker
  std::deque<std::pair<uint64_t, Job>> queue;
  uint64_t nextTicket = 1;
  // Written under the mutex; read without it only to decide whether to sleep.
  std::atomic<uint64_t> doneTicket = 0;  // tickets run in order: every one up to this has run
  std::atomic<size_t> queued = 0;        // the queue's size
  std::atomic<int64_t> lastJobUs = -1;   // how long the worker's last job took
  bool running = false;                  // a job is on the worker
  int undelivered = 0;                   // results posted to the link and not yet handed over
  std::atomic<bool> stopping = false;    // written under the mutex
  ReceiverLink* owner = nullptr;         // null once the link is gone: nothing is posted to it then
  std::thread worker;
};

namespace {

void RunWorker(const std::shared_ptr<ReceiverLink::State>& state) {
  // The program's own thread takes the signals a user sends: one that lands here would
  // interrupt a report the kernel waits for, which it then asks the receiver for again.
  sigset_t asynchronous;
  sigemptyset(&asynchronous);
  for (const int signal :
       {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGCHLD}) {
    sigaddset(&asynchronous, signal);
  }
  pthread_sigmask(SIG_BLOCK, &asynchronous, nullptr);
  std::unique_lock lock(state->mutex);
  for (;;) {
    if (state->queue.empty() && !state->stopping) {
      lock.unlock();
      SoonTrue(kNextJobAwake, [&] { return state->queued.load() > 0 || state->stopping.load(); });
      lock.lock();
    }
    state->wake.wait(lock, [&] { return state->stopping || !state->queue.empty(); });
    if (state->stopping) return;
    auto [ticket, job] = std::move(state->queue.front());
    state->queue.pop_front();
    state->queued = state->queue.size();
    state->running = true;
    lock.unlock();
    const auto started = std::chrono::steady_clock::now();
    std::function<void()> deliver = job();
    state->lastJobUs =
        std::chrono::duration_cast<Micros>(std::chrono::steady_clock::now() - started).count();
    job = nullptr;  // what it captured goes here, on the worker, not on the link's thread
    lock.lock();
    state->running = false;
    state->doneTicket = ticket;
    if (deliver && state->owner) {
      ++state->undelivered;
      QCoreApplication::postEvent(state->owner, new DeliveryEvent(std::move(deliver)));
    }
    state->progress.notify_all();
  }
}

}  // namespace

ReceiverLink::ReceiverLink(QObject* parent) : QObject(parent), state_(std::make_shared<State>()) {
  state_->owner = this;
  state_->worker = std::thread([state = state_] { RunWorker(state); });
}

ReceiverLink::~ReceiverLink() {
  std::unique_lock lock(state_->mutex);
  state_->stopping = true;
  state_->owner = nullptr;
  state_->queue.clear();
  state_->queued = 0;
  state_->wake.notify_all();
  // A program that ends while a receiver holds a transfer has had its bounded wait in
  // Finish; the worker then ends by itself once the kernel gives up on the transfer.
  const bool stillBusy = state_->running;
  lock.unlock();
  if (stillBusy && finishGaveUp_) {
    state_->worker.detach();
  } else {
    state_->worker.join();
  }
}

bool SettleEvents(const std::function<bool()>& idle, std::chrono::milliseconds limit) {
  QElapsedTimer waited;
  waited.start();
  for (;;) {
    // A handled result may post more; a few rounds let such chains run out.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    if (idle()) return true;
    if (waited.elapsed() >= limit.count()) return false;
    QEventLoop pause;
    QTimer::singleShot(1, &pause, &QEventLoop::quit);
    pause.exec();
  }
}

bool ReceiverLink::Settle(std::chrono::milliseconds limit) {
  return SettleEvents([this] { return Idle(); }, limit);
}

void ReceiverLink::Post(std::function<void()> work) {
  Enqueue([work = std::move(work)] {
    work();
    return std::function<void()>();
  });
}

uint64_t ReceiverLink::Enqueue(Job job) {
  std::lock_guard lock(state_->mutex);
  const uint64_t ticket = state_->nextTicket++;
  state_->queue.emplace_back(ticket, std::move(job));
  state_->queued = state_->queue.size();
  state_->wake.notify_all();
  return ticket;
}

void ReceiverLink::WaitFor(uint64_t ticket, const std::function<void()>& waiting,
                           std::chrono::milliseconds slice) {
  if (const int64_t last = state_->lastJobUs.load(); last >= 0 && last <= kShortJob.count()) {
    SoonTrue(Micros(2 * last), [&] { return state_->doneTicket.load() >= ticket; });
  }
  std::unique_lock lock(state_->mutex);
  while (state_->doneTicket < ticket) {
    state_->progress.wait_for(lock, slice, [&] { return state_->doneTicket >= ticket; });
    if (state_->doneTicket >= ticket || !waiting) continue;
    lock.unlock();
    waiting();
    lock.lock();
  }
}

int ReceiverLink::Pending() const {
  std::lock_guard lock(state_->mutex);
  return static_cast<int>(state_->queue.size()) + (state_->running ? 1 : 0) + state_->undelivered;
}

bool ReceiverLink::Finish(std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  const bool done = state_->progress.wait_for(
      lock, limit, [&] { return state_->queue.empty() && !state_->running; });
  finishGaveUp_ = !done;
  return done;
}

bool ReceiverLink::event(QEvent* event) {
  if (event->type() != DeliveryEvent::Type()) return QObject::event(event);
  static_cast<DeliveryEvent*>(event)->Deliver();
  std::lock_guard lock(state_->mutex);
  --state_->undelivered;
  return true;
}
