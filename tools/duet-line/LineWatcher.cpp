/*
 * Watches the records, a PostgreSQL database through LISTEN notifications or an SQLite journal
 * through inotify on its folder, and on its own thread rereads a line tally whenever they change,
 * turning it into a Publication (page, event, JSON, metrics) handed to the publish callback. Start
 * fills the State, announces once with the problem "starting" and launches Run on a thread that
 * holds its own shared_ptr to that State. Run connects when the retry time comes, reads when dirty
 * and minGapMs has passed, republishes at each quarter hour or when a station turns silent, and
 * sleeps in poll on the wake eventfd and the database socket or inotify descriptor. Stop sets
 * `stopping` under the mutex, writes the eventfd to end that poll, and joins.
 */
#include "LineWatcher.h"

#include <libpq-fe.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <QDateTime>
#include <QFileInfo>
#include <QJsonDocument>
#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>

#include "Journal.h"
#include "LinePage.h"
#include "LineTally.h"
#include "PgConnection.h"
#include "ServerRecords.h"

namespace {

int64_t SteadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

constexpr int64_t kQuarterMs = 15 * 60 * 1000;
constexpr int64_t kHourMs = 3600 * 1000;

// Where the recent counts begin: on the hour, so that the counts from before stay the same
// for an hour and need not be read again for every record.
int64_t RecentSince(int64_t nowMs) {
  // Example: if nowMs minus kRecentSpanMs falls at 07:37, the counts begin at 07:00 and stay there
  // until it reaches 08:00.
  const int64_t since = nowMs - kRecentSpanMs;
  return since - since % kHourMs;
}

}  // namespace

QString WatcherUri(const QString& uri) {
  PQconninfoOption* options = PQconninfoParse(uri.toUtf8().constData(), nullptr);
  if (options == nullptr) return uri;
  QStringList given;
  for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    if (o->val != nullptr) given << QString::fromLatin1(o->keyword);
  }
  PQconninfoFree(options);
  const std::pair<const char*, const char*> defaults[] = {{"application_name", "duet-line"},
                                                          {"keepalives_idle", "10"},
                                                          {"keepalives_interval", "5"},
                                                          {"keepalives_count", "3"}};
  QString out = uri;
  for (const auto& [keyword, value] : defaults) {
    if (given.contains(QLatin1String(keyword))) continue;
    out +=
        (out.contains(u'?') ? u'&' : u'?') + QLatin1String(keyword) + u'=' + QLatin1String(value);
  }
  return out;
}

struct LineWatcher::State {
  WatcherSettings settings;
  Publish publish;
  int wakeFd = -1;
  std::mutex mutex;
  bool stopping = false;

  // The thread's own.
  int64_t version = 0;
  SourceStatus status;
  std::optional<LineTally> tally;
  // The tally's counts from before `totalsSinceMs`; -1: to be read with the next tally.
  int64_t totalsSinceMs = -1;
  PgConnection pg;
  Journal journal;
  int inotifyFd = -1;
  bool connected = false;
  // True while the tally must be read again; the first pass always reads.
  bool dirty = true;
  int attempt = 0;
  int64_t nextAttemptMs = 0;
  // Far in the past, so the first read is not held back by minGapMs.
  int64_t lastReadMs = -1000000;
  int64_t nextPublishMs = 0;  // wall clock: a quarter hour begins, or a station turns silent

  State() : wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (wakeFd >= 0) ::close(wakeFd);
    if (inotifyFd >= 0) ::close(inotifyFd);
  }

  bool Stopping() {
    std::lock_guard lock(mutex);
    return stopping;
  }
  bool Postgres() const { return settings.db.kind == RecordDb::Kind::Postgres; }

  void Announce();
  void Lost(const QString& problem);
  bool Connect();
  bool Read();
  void WatchFile();
  bool FileChanged();
  void Run();
};

void LineWatcher::State::Announce() {
  const QDateTime now = QDateTime::currentDateTimeUtc();
  LineFigures figures;
  if (tally) figures = ComputeFigures(*tally, settings.figures, now);
  figures.now = now;
  auto publication = std::make_shared<Publication>();
  publication->version = ++version;
  publication->stale = status.Stale();
  const QString html = FiguresHtml(figures, status, settings.figures);
  publication->page = PageHtml(html, status, version);
  publication->event = PageEvent(html, status, version);
  publication->json = QJsonDocument(FiguresJson(figures, status, settings.figures)).toJson();
  publication->metrics = MetricsText(figures, status);
  publish(publication);

  // The same figures look different from the next quarter hour on (this hour, this shift)
  // and once a station has been silent too long.
  const int64_t nowMs = now.toMSecsSinceEpoch();
  // Rounds up to the next quarter hour: 10:07:30 gives 10:15:00.
  nextPublishMs = nowMs - nowMs % kQuarterMs + kQuarterMs;
  if (tally) {
    for (const TotalCount& count : tally->totals) {
      // The first millisecond past silentAfterMs since the station's last record; stations already
      // silent do not bring the wake-up forward.
      const int64_t silentAt = count.lastMs + settings.figures.silentAfterMs + 1;
      if (silentAt > nowMs) nextPublishMs = std::min(nextPublishMs, silentAt);
    }
  }
}

// The database stopped answering: the figures stay, marked stale since now.
void LineWatcher::State::Lost(const QString& problem) {
  connected = false;
  totalsSinceMs = -1;
  pg.Close();
  journal.Db().Close();
  // Announces only when the figures first turn stale or the problem changes, so repeated identical
  // failures publish nothing new.
  const bool news = !status.staleSince.isValid() || status.problem != problem;
  if (!status.staleSince.isValid()) status.staleSince = QDateTime::currentDateTime();
  status.problem = problem;
  // The delay is chosen by attempt and clamped to the last entry: retryMs {1000, 5000, 30000}
  // gives 1 s, 5 s, then 30 s for every later attempt. Start keeps retryMs non-empty, so size() -
  // 1 does not wrap.
  nextAttemptMs =
      SteadyMs() + settings.retryMs[std::min<size_t>(size_t(attempt), settings.retryMs.size() - 1)];
  ++attempt;
  if (news) Announce();
}

bool LineWatcher::State::Connect() {
  QString problem;
  if (Postgres()) {
    // LISTEN on the records' channel is what lets Run learn of new records through the socket.
    if (!pg.Connect(WatcherUri(settings.db.uri), settings.connectTimeoutMs, &problem) ||
        !pg.Exec(QStringLiteral("LISTEN %1").arg(QLatin1String(server_records::kChannel)), {},
                 &problem)) {
      Lost(problem);
      return false;
    }
  } else {
    // The folder is watched before the journal is opened, so a journal that is missing now is
    // noticed once created and retried at once.
    WatchFile();
    if (!journal.OpenForReading(settings.db.path, &problem)) {
      Lost(problem);
      return false;
    }
  }
  connected = true;
  dirty = true;
  return true;
}

bool LineWatcher::State::Read() {
  dirty = false;
  lastReadMs = SteadyMs();
  TallyQuery query;
  query.sinceMs = RecentSince(QDateTime::currentMSecsSinceEpoch());
  // Counts from before sinceMs are read only when that boundary moved or no tally exists yet;
  // otherwise the previous totals are carried over below.
  query.totals = query.sinceMs != totalsSinceMs || !tally;
  LineTally read;
  QString problem;
  const bool done = Postgres() ? ReadLineTally(pg, query, &read, &problem)
                               : ReadLineTally(journal.Db(), query, &read, &problem);
  if (!done) {
    Lost(problem);
    return false;
  }
  // tally is set here, since query.totals is false only when one exists.
  if (!query.totals) read.totals = std::move(tally->totals);
  tally = std::move(read);
  totalsSinceMs = query.sinceMs;
  // A good read restarts the retry delays from their first entry.
  attempt = 0;
  status.asOf = QDateTime::currentDateTime();
  status.staleSince = QDateTime();
  status.problem.clear();
  Announce();
  return true;
}

// An SQLite file says nothing when it is written; its folder does.
void LineWatcher::State::WatchFile() {
  if (inotifyFd >= 0) return;
  inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  // Without inotify, poll skips the -1 descriptor and the journal is reread only when the hour
  // boundary moves.
  if (inotifyFd < 0) return;
  const QByteArray folder = QFileInfo(settings.db.path).absolutePath().toLocal8Bit();
  if (::inotify_add_watch(inotifyFd, folder.constData(),
                          IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO | IN_DELETE) < 0) {
    ::close(inotifyFd);
    inotifyFd = -1;
  }
}

// Whether the events waiting on the folder touched the records: the file itself or its
// write-ahead log (not the shared-memory index, which every reader touches).
bool LineWatcher::State::FileChanged() {
  const QString name = QFileInfo(settings.db.path).fileName();
  bool changed = false;
  alignas(inotify_event) char buffer[8192];
  for (;;) {
    // The descriptor is non-blocking, so this drains every waiting event and stops when read
    // fails.
    const ssize_t n = ::read(inotifyFd, buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      const QString file = event->len > 0 ? QString::fromLocal8Bit(event->name) : QString();
      if (file == name || file == name + QLatin1String("-wal")) changed = true;
      // Each event is its header plus `len` bytes of name.
      at += ssize_t(sizeof(inotify_event)) + event->len;
    }
  }
  return changed;
}

void LineWatcher::State::Run() {
  while (!Stopping()) {
    const int64_t now = SteadyMs();
    if (!connected && now >= nextAttemptMs) {
      // continue rechecks `stopping`; Lost has already set the next attempt.
      if (!Connect()) continue;
    }
    // An hour on, the recent counts begin an hour later.
    if (connected && RecentSince(QDateTime::currentMSecsSinceEpoch()) != totalsSinceMs) {
      dirty = true;
    }
    if (connected && dirty && SteadyMs() - lastReadMs >= settings.minGapMs) {
      if (!Read()) continue;
      // Whatever came while the tally was read is read next.
      if (Postgres()) {
        QStringList news;
        if (!pg.ReadNotifications(&news)) {
          Lost(QStringLiteral("the server closed the connection"));
          continue;
        }
        // Notifications that arrived during the read mean the tally may already be behind.
        dirty = !news.isEmpty();
      }
    }

    if (QDateTime::currentMSecsSinceEpoch() >= nextPublishMs) Announce();

    // Sleep until woken, told of records, the next attempt, or the next publication.
    int64_t wakeIn = nextPublishMs - QDateTime::currentMSecsSinceEpoch();
    if (!connected) wakeIn = std::min(wakeIn, nextAttemptMs - SteadyMs());
    // While dirty but inside minGapMs, wakes when the gap ends.
    if (connected && dirty) wakeIn = std::min(wakeIn, lastReadMs + settings.minGapMs - SteadyMs());
    pollfd fds[2] = {{wakeFd, POLLIN, 0}, {-1, POLLIN, 0}};
    if (connected && Postgres()) fds[1].fd = pg.Socket();
    // For the journal the folder is watched even when disconnected, so a changed file can bring
    // the retry forward.
    if (!Postgres()) fds[1].fd = inotifyFd;
    // A timeout or interrupted poll just goes round again.
    if (::poll(fds, 2, int(std::clamp<int64_t>(wakeIn, 0, 60000))) <= 0) continue;
    if ((fds[0].revents & POLLIN) != 0) {
      uint64_t count = 0;
      // Reads the eventfd counter back to zero so it stops being readable.
      [[maybe_unused]] const ssize_t drained = ::read(wakeFd, &count, sizeof count);
    }
    if (fds[1].fd >= 0 && fds[1].revents != 0) {
      if (Postgres()) {
        QStringList news;
        if (!pg.ReadNotifications(&news)) {
          Lost(QStringLiteral("the server closed the connection"));
        } else if (!news.isEmpty()) {
          dirty = true;
        }
      } else if (FileChanged()) {
        dirty = true;
        // A journal that failed to open is retried at once when it changes.
        if (!connected) nextAttemptMs = 0;
      }
    }
  }
  pg.Close();
}

LineWatcher::LineWatcher() : state_(std::make_shared<State>()) {}

LineWatcher::~LineWatcher() {
  Stop();
}

void LineWatcher::Start(const WatcherSettings& settings, Publish publish) {
  State& s = *state_;
  s.settings = settings;
  // Ensures the retry index in Lost always has an entry.
  if (s.settings.retryMs.empty()) s.settings.retryMs = {1000};
  s.publish = std::move(publish);
  s.status.shown = settings.db.shown;
  s.status.problem = QStringLiteral("starting");
  s.pg.SetInterruption(s.wakeFd, [&s] { return s.Stopping(); });
  s.Announce();
  std::shared_ptr<State> state = state_;
  thread_ = std::thread([state] { state->Run(); });
}

void LineWatcher::Stop() {
  // Returns at once when never started or already stopped, so the destructor may call it again.
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  const uint64_t one = 1;
  // Wakes Run's poll so it sees `stopping` without waiting out its timeout.
  [[maybe_unused]] const ssize_t written = ::write(state_->wakeFd, &one, sizeof one);
  thread_.join();
}
