#include "Forwarder.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QDateTime>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "Journal.h"
#include "PgConnection.h"
#include "ServerRecords.h"

namespace {

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A station's question to the server, answered on the forwarder's thread.
struct Lookup {
  StationRecord record;
  IdKind kind = IdKind::Mouse;
  int64_t deadlineMs = 0;
  bool done = false;
  bool answered = false;
  std::optional<IdHolder> holder;
  QString why;
};

}  // namespace

struct Forwarder::Shared {
  ForwarderSettings settings;
  int wakeFd = -1;

  mutable std::mutex mutex;
  std::condition_variable changed;  // a lookup was answered, or the thread ended
  ForwarderStatus status;
  std::vector<DeliveryEvent> events;
  std::optional<server_records::OtherJournal> otherJournal;
  std::deque<std::shared_ptr<Lookup>> lookups;
  bool stopping = false;
  int64_t graceUntilMs = 0;
  bool finished = false;
  // A lookup gave up waiting and the thread has not come back from the server since: the
  // next ones do not wait for it, so that a hung server costs one receiver one wait.
  bool stalled = false;

  Shared() : wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;
  ~Shared() {
    if (wakeFd >= 0) ::close(wakeFd);
  }

  void Wake() const {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeFd, &one, sizeof one);
  }
  bool StopNow() const {
    std::lock_guard lock(mutex);
    return stopping && NowMs() >= graceUntilMs;
  }
  void SetStatus(bool connected, const QString& problem, PgTrouble trouble = PgTrouble::Outage) {
    std::lock_guard lock(mutex);
    status.connected = connected;
    status.tried = true;
    status.problem = problem;
    status.trouble = trouble;
  }
  void AddEvents(const std::vector<DeliveryEvent>& more) {
    if (more.empty()) return;
    std::lock_guard lock(mutex);
    events.insert(events.end(), more.begin(), more.end());
  }
  int RetryDelay(int attempt) const {
    const std::vector<int>& delays = settings.retryMs;
    if (delays.empty()) return 1000;
    return delays[std::min<size_t>(size_t(attempt), delays.size() - 1)];
  }

  void Run();
  void ServeLookups(PgConnection& pg);
  void LookForOtherJournal(PgConnection& pg, Journal& journal);
};

void Forwarder::Shared::LookForOtherJournal(PgConnection& pg, Journal& journal) {
  std::optional<server_records::OtherJournal> found;
  QString ignored;
  // A question the server cannot answer leaves the station as it was: no news.
  if (!server_records::FindOtherJournal(pg, settings.station, journal.OwnIdentities(), &found,
                                        &ignored) ||
      !found) {
    return;
  }
  std::lock_guard lock(mutex);
  otherJournal = found;
}

void Forwarder::Shared::ServeLookups(PgConnection& pg) {
  for (;;) {
    std::shared_ptr<Lookup> lookup;
    QString problem;
    {
      std::lock_guard lock(mutex);
      if (lookups.empty()) return;
      lookup = lookups.front();
      lookups.pop_front();
      problem = status.problem;
    }
    std::optional<IdHolder> holder;
    QString why;
    bool answered = false;
    if (NowMs() >= lookup->deadlineMs) {
      why = QStringLiteral("the forwarder was busy");
    } else if (!pg.IsOpen()) {
      why = problem.isEmpty() ? QStringLiteral("not connected to the server") : problem;
    } else {
      answered = server_records::FindHolder(pg, lookup->record, lookup->kind, &holder, &why);
      if (!pg.IsOpen()) SetStatus(false, why);
    }
    std::lock_guard lock(mutex);
    lookup->done = true;
    lookup->answered = answered;
    lookup->holder = holder;
    lookup->why = why;
    changed.notify_all();
  }
}

void Forwarder::Shared::Run() {
  Journal journal;
  PgConnection pg;
  // A connection still to be made would only be used for the grace: stopping gives it up at
  // once (a host name that does not resolve included); one made sends what waits first.
  pg.SetInterruption(wakeFd, [this] {
    std::lock_guard lock(mutex);
    return stopping && (!status.connected || NowMs() >= graceUntilMs);
  });
  int attempt = 0;
  int64_t nextAttemptMs = 0;
  bool lookedForOthers = settings.station.isEmpty();
  const auto failed = [&](const QString& problem, PgTrouble trouble) {
    SetStatus(pg.IsOpen(), problem, trouble);
    nextAttemptMs =
        NowMs() + (trouble == PgTrouble::Setting ? settings.settingRetryMs : RetryDelay(attempt++));
  };
  const auto settlesAll = [](const JournalEntry&) { return true; };

  while (!StopNow()) {
    const bool stopping = [this] {
      std::lock_guard lock(mutex);
      stalled = false;
      return this->stopping;
    }();
    ServeLookups(pg);
    QString problem;
    bool waitForWork = false;
    // While stopping, only a connection already made is used to send what waits: a retry
    // still to come is not waited for.
    if (stopping && !pg.IsOpen()) break;
    if (NowMs() < nextAttemptMs) {
      // Waiting out a failed attempt.
    } else if (!journal.Db().IsOpen()) {
      if (!journal.Open(settings.journalPath, settings.machine, &problem, false)) {
        failed(problem, PgTrouble::Outage);
      }
      continue;
    } else if (!pg.IsOpen()) {
      PgTrouble trouble = PgTrouble::Outage;
      if (!pg.Connect(settings.uri, settings.connectTimeoutMs, &problem)) {
        failed(problem, pg.Trouble());
      } else if (!server_records::Prepare(pg, &problem, &trouble)) {
        pg.Close();
        failed(problem, trouble);
      } else {
        if (!lookedForOthers) {
          lookedForOthers = true;
          LookForOtherJournal(pg, journal);
        }
        SetStatus(true, {});
      }
      continue;
    } else {
      std::vector<JournalEntry> batch;
      Delivery delivery;
      PgTrouble trouble = PgTrouble::Outage;
      if (!journal.Waiting(settings.destination, settings.batchLimit, &batch, &problem)) {
        failed(QStringLiteral("cannot read the journal: %1").arg(problem), PgTrouble::Outage);
      } else if (batch.empty()) {
        attempt = 0;
        if (stopping) break;
        waitForWork = true;
      } else if (!Deliver(pg, journal, batch, settlesAll, &delivery, &problem, &trouble)) {
        AddEvents(delivery.events);
        // Whatever failed, a new connection starts from a clean state; what was not
        // settled is sent again and the server keeps what it already has.
        pg.Close();
        failed(problem, trouble);
      } else {
        AddEvents(delivery.events);
        attempt = 0;
        std::lock_guard lock(mutex);
        status.sent += delivery.settled;
        status.problem.clear();
        status.trouble = PgTrouble::Outage;
        continue;
      }
    }

    // Sleep until woken, until the next attempt is due, or until the server closes an idle
    // connection (it shuts down, or ends idle sessions): then connect again at once, and
    // only a failure of that is news.
    const int64_t timeoutMs = waitForWork ? 60000 : std::max<int64_t>(nextAttemptMs - NowMs(), 0);
    pollfd fds[2] = {{wakeFd, POLLIN, 0}, {pg.Socket(), POLLIN, 0}};
    const int n = ::poll(fds, pg.IsOpen() ? 2 : 1, int(std::min<int64_t>(timeoutMs, 60000)));
    if (n <= 0) continue;
    if ((fds[0].revents & POLLIN) != 0) {
      uint64_t count = 0;
      [[maybe_unused]] const ssize_t drained = ::read(wakeFd, &count, sizeof count);
    }
    if (pg.IsOpen() && fds[1].revents != 0 && !pg.ReadIdle()) nextAttemptMs = 0;
  }

  pg.Close();
  std::lock_guard lock(mutex);
  status.connected = false;
  finished = true;
  for (const std::shared_ptr<Lookup>& lookup : lookups) {
    lookup->done = true;
    lookup->why = QStringLiteral("the station is stopping");
  }
  lookups.clear();
  changed.notify_all();
}

Forwarder::Forwarder() : shared_(std::make_shared<Shared>()) {}

Forwarder::~Forwarder() {
  Stop(std::chrono::milliseconds(0));
}

void Forwarder::Start(const ForwarderSettings& settings) {
  shared_->settings = settings;
  std::shared_ptr<Shared> shared = shared_;
  thread_ = std::thread([shared] { shared->Run(); });
}

void Forwarder::Nudge() {
  shared_->Wake();
}

void Forwarder::Stop(std::chrono::milliseconds grace) {
  if (!thread_.joinable()) return;
  Shared& s = *shared_;
  std::unique_lock lock(s.mutex);
  s.stopping = true;
  s.graceUntilMs = NowMs() + grace.count();
  s.Wake();
  s.changed.wait_for(lock, grace, [&] { return s.finished; });
  if (!s.finished) {
    s.graceUntilMs = NowMs();
    s.Wake();
    s.changed.wait_for(lock, std::chrono::seconds(1), [&] { return s.finished; });
  }
  const bool finished = s.finished;
  lock.unlock();
  if (finished) {
    thread_.join();
  } else {
    // It holds its own share of the state and ends by itself.
    thread_.detach();
  }
}

ForwarderStatus Forwarder::Status() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->status;
}

std::vector<DeliveryEvent> Forwarder::TakeEvents() {
  std::lock_guard lock(shared_->mutex);
  return std::exchange(shared_->events, {});
}

std::optional<server_records::OtherJournal> Forwarder::TakeOtherJournal() {
  std::lock_guard lock(shared_->mutex);
  return std::exchange(shared_->otherJournal, std::nullopt);
}

std::optional<std::optional<IdHolder>> Forwarder::FindHolder(const StationRecord& record,
                                                             IdKind kind,
                                                             std::chrono::milliseconds wait,
                                                             QString* why) {
  Shared& s = *shared_;
  auto lookup = std::make_shared<Lookup>();
  lookup->record = record;
  lookup->kind = kind;
  lookup->deadlineMs = NowMs() + wait.count();
  std::unique_lock lock(s.mutex);
  if (!s.status.connected || s.stopping) {
    *why = s.status.problem.isEmpty() ? QStringLiteral("not connected to the server")
                                      : s.status.problem;
    return std::nullopt;
  }
  if (s.stalled) {
    *why = QStringLiteral("the server has not answered since an earlier question");
    return std::nullopt;
  }
  s.lookups.push_back(lookup);
  s.Wake();
  if (!s.changed.wait_for(lock, wait, [&] { return lookup->done; })) {
    std::erase(s.lookups, lookup);
    s.stalled = true;
    *why = QStringLiteral("the server did not answer within %1 s").arg(wait.count() / 1000.0);
    return std::nullopt;
  }
  if (!lookup->answered) {
    *why = lookup->why;
    return std::nullopt;
  }
  return lookup->holder;
}
