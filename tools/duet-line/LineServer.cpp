/*
 * Serves the line view over HTTP with libmicrohttpd on a listening socket it opens itself. Publish
 * swaps in an immutable Publication, and every request reads a snapshot of it. Each open page
 * holds an event stream whose connection is suspended until a newer version or a heartbeat is due.
 * Record exports run on detached threads that pass chunks through an ExportJob, bounded by
 * kExportAhead, while the connection's reader drains them. Stop wakes and cancels everything in
 * turn before stopping the daemon.
 */
#include "LineServer.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <unistd.h>

#include <QDateTime>
#include <QFile>
#include <QJsonObject>
#include <QRegularExpression>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "Format.h"
#include "RecordReport.h"

// Content may come only from this same server, and no inline script or style is allowed. The
// page's script and style must therefore come from /line.js and /line.css.
const char kContentSecurityPolicy[] =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

namespace {

// An export writes ahead of a slow reader by this much at most, in pieces of this size.
constexpr size_t kExportAhead = 1 << 20;
constexpr qsizetype kExportChunk = 64 * 1024;
// An open page hears from the server at least this often: a connection whose page went
// away is only noticed when something is written to it.
constexpr int kHeartbeatSeconds = 15;

// Files served at fixed paths. Start reads them from the program's Qt resources, and they are
// served as MHD_RESPMEM_PERSISTENT. Their bytes must therefore stay unchanged while the daemon
// runs.
struct Asset {
  const char* path;
  const char* resource;
  const char* type;
  QByteArray bytes;
};

// One open page's event stream.
struct EventStream {
  MHD_Connection* connection = nullptr;
  void* server = nullptr;  // the LineServer::Impl it belongs to
  // sentVersion is the last Publication version queued to this page. 0 means none yet, so a page
  // receives the current figures first.
  int64_t sentVersion = 0;
  QByteArray pending;  // what is being written
  qsizetype offset = 0;
  // greeted means the retry line was sent; it goes only at the start of the stream. heartbeat is
  // set by Heartbeats and cleared at the next refill. suspended means the library was told to stop
  // calling the reader.
  bool greeted = false;
  bool heartbeat = false;
  bool suspended = false;
};

// One export of records, written by a thread of its own while the connection reads it.
struct ExportJob {
  std::mutex mutex;
  std::condition_variable drained;
  // This field and every other field here are read and written only under `mutex`. The export
  // thread and the connection's reader both touch the job.
  MHD_Connection* connection = nullptr;  // cleared once nothing may resume it any more
  bool suspended = false;
  std::deque<QByteArray> chunks;
  qsizetype offset = 0;  // into chunks.front()
  // buffered counts the bytes in chunks that are not read yet. flush waits while it is at least
  // kExportAhead, so it can reach just under 1 MiB plus one chunk.
  size_t buffered = 0;
  bool started = false;  // something was written, or the export ended
  bool finished = false;
  bool failed = false;
  bool cancelled = false;
  QString error;
  const char* type = "";
};

// What a request keeps between the calls for it.
struct RequestState {
  // Created on the first call for a request and deleted when the request completes. `job` is set
  // only for an export.
  std::shared_ptr<ExportJob> job;
};

// What runs exports: shared with their threads, which may outlive the server by a moment.
struct ExportBoard {
  std::mutex mutex;
  std::condition_variable changed;
  // The board is held through a shared_ptr by the server and by each export thread. A thread can
  // therefore still erase itself after the server has stopped.
  std::set<std::shared_ptr<ExportJob>> running;
};

// Resumes a suspended connection; call with the mutex that guards `suspended` held (the
// library takes a lock of its own inside, and never calls us while it holds that one).
void Resume(MHD_Connection* connection, bool& suspended) {
  // Both checks make repeated calls harmless. Only a suspended connection is resumed, and a
  // cleared connection is never touched.
  if (!suspended || connection == nullptr) return;
  suspended = false;
  MHD_resume_connection(connection);
}

void AddHeaders(MHD_Response* response, const char* type, bool store) {
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
  MHD_add_response_header(response, "Content-Security-Policy", kContentSecurityPolicy);
  MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
  MHD_add_response_header(response, "X-Frame-Options", "DENY");
  MHD_add_response_header(response, "Referrer-Policy", "no-referrer");
  // Assets get "no-cache": they may be stored but are checked again. Everything built from the
  // figures gets "no-store".
  MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, store ? "no-cache" : "no-store");
}

MHD_Result Queue(MHD_Connection* connection, unsigned status, MHD_Response* response) {
  // The queued response keeps the library's own reference, so the local one is released in every
  // case, including when queuing fails.
  const MHD_Result queued = MHD_queue_response(connection, status, response);
  MHD_destroy_response(response);
  return queued;
}

MHD_Result RespondText(MHD_Connection* connection, unsigned status, const QString& text) {
  const QByteArray body = (text + u'\n').toUtf8();
  // The body is a local array, so the library must copy it.
  MHD_Response* response = MHD_create_response_from_buffer(
      size_t(body.size()), const_cast<char*>(body.constData()), MHD_RESPMEM_MUST_COPY);
  AddHeaders(response, "text/plain; charset=utf-8", false);
  return Queue(connection, status, response);
}

// Bytes of a publication, sent without a copy: the response keeps the publication.
MHD_Result RespondPublished(MHD_Connection* connection,
                            const std::shared_ptr<const Publication>& publication,
                            const QByteArray Publication::*part, const char* type) {
  const QByteArray& bytes = (*publication).*part;
  // The bytes belong to the publication, so a heap-held shared_ptr keeps it alive until the
  // library frees the response. This holds even after Publish has replaced it.
  auto* keep = new std::shared_ptr<const Publication>(publication);
  MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
      size_t(bytes.size()), const_cast<char*>(bytes.constData()),
      [](void* cls) { delete static_cast<std::shared_ptr<const Publication>*>(cls); }, keep);
  AddHeaders(response, type, false);
  return Queue(connection, MHD_HTTP_OK, response);
}

QString Argument(MHD_Connection* connection, const char* name, bool* given = nullptr) {
  const char* value = MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, name);
  // `given` tells an absent argument from an empty one: "?since=" counts as given.
  if (given) *given = value != nullptr;
  return value ? QString::fromUtf8(value) : QString();
}

}  // namespace

struct LineServer::Impl {
  ServerSettings settings;
  int listenFd = -1;
  uint16_t port = 0;
  MHD_Daemon* daemon = nullptr;
  std::vector<Asset> assets;

  // The mutex guards current, streams, closing and the fields of every EventStream. The library's
  // reader callbacks take it too.
  std::mutex mutex;
  std::condition_variable changed;
  std::shared_ptr<const Publication> current;
  std::set<EventStream*> streams;
  bool closing = false;
  // pulse is the thread that runs Heartbeats from Start until Stop.
  std::thread pulse;

  std::shared_ptr<ExportBoard> exports = std::make_shared<ExportBoard>();

  MHD_Result Handle(MHD_Connection* connection, const QString& path, bool head, void** state);
  MHD_Result StartEvents(MHD_Connection* connection);
  ssize_t ReadEvents(EventStream& stream, char* buffer, size_t max);
  MHD_Result StartExport(MHD_Connection* connection, bool json, bool head, RequestState& request);
  MHD_Result AnswerExport(MHD_Connection* connection, const std::shared_ptr<ExportJob>& job);
  void Heartbeats();
};

MHD_Result LineServer::Impl::Handle(MHD_Connection* connection, const QString& path, bool head,
                                    void** state) {
  // The library calls this more than once per request. The first call only attaches a
  // RequestState, and the answer is given on a later call.
  auto* request = static_cast<RequestState*>(*state);
  // An answer queued before the whole request was read would cost the connection.
  if (request == nullptr) {
    *state = new RequestState;
    return MHD_YES;
  }
  // An export that was waiting for its first bytes.
  if (request->job) return AnswerExport(connection, request->job);
  std::shared_ptr<const Publication> publication;
  {
    std::lock_guard lock(mutex);
    // A snapshot is taken under the lock. The whole answer then uses one Publication even if
    // Publish runs meanwhile.
    publication = current;
  }
  // Assets and exports are answered without a publication. The figures paths answer 503 until the
  // first Publish.
  for (const Asset& asset : assets) {
    if (path != QLatin1String(asset.path)) continue;
    MHD_Response* response = MHD_create_response_from_buffer(
        size_t(asset.bytes.size()), const_cast<char*>(asset.bytes.constData()),
        MHD_RESPMEM_PERSISTENT);
    AddHeaders(response, asset.type, true);
    return Queue(connection, MHD_HTTP_OK, response);
  }
  if (path == QLatin1String("/records.json") || path == QLatin1String("/records.csv")) {
    return StartExport(connection, path.endsWith(QLatin1String(".json")), head, *request);
  }
  const bool known = path == QLatin1String("/") || path == QLatin1String("/events") ||
                     path == QLatin1String("/line.json") || path == QLatin1String("/metrics");
  if (!known) return RespondText(connection, MHD_HTTP_NOT_FOUND, QStringLiteral("not found"));
  if (!publication) {
    return RespondText(connection, MHD_HTTP_SERVICE_UNAVAILABLE, QStringLiteral("starting"));
  }
  if (path == QLatin1String("/")) {
    return RespondPublished(connection, publication, &Publication::page,
                            "text/html; charset=utf-8");
  }
  if (path == QLatin1String("/line.json")) {
    return RespondPublished(connection, publication, &Publication::json, "application/json");
  }
  if (path == QLatin1String("/metrics")) {
    return RespondPublished(connection, publication, &Publication::metrics,
                            "text/plain; version=0.0.4; charset=utf-8");
  }
  // A HEAD request for /events gets only the headers, so no stream is registered for it.
  if (head) {
    MHD_Response* response = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
    AddHeaders(response, "text/event-stream", false);
    return Queue(connection, MHD_HTTP_OK, response);
  }
  return StartEvents(connection);
}

MHD_Result LineServer::Impl::StartEvents(MHD_Connection* connection) {
  auto* stream = new EventStream;
  stream->connection = connection;
  stream->server = this;
  {
    std::lock_guard lock(mutex);
    // The check and the insert happen under the same lock as Stop's setting of `closing`. A stream
    // therefore either sees `closing` or is in the set that Stop resumes.
    if (closing) {
      delete stream;
      return RespondText(connection, MHD_HTTP_SERVICE_UNAVAILABLE, QStringLiteral("stopping"));
    }
    streams.insert(stream);
  }
  MHD_Response* response = MHD_create_response_from_callback(
      MHD_SIZE_UNKNOWN, 16 * 1024,
      [](void* cls, uint64_t, char* buffer, size_t max) -> ssize_t {
        auto* stream = static_cast<EventStream*>(cls);
        return static_cast<Impl*>(stream->server)->ReadEvents(*stream, buffer, max);
      },
      stream,
      [](void* cls) {
        auto* stream = static_cast<EventStream*>(cls);
        Impl& self = *static_cast<Impl*>(stream->server);
        {
          std::lock_guard lock(self.mutex);
          self.streams.erase(stream);
          self.changed.notify_all();
        }
        delete stream;
      });
  AddHeaders(response, "text/event-stream", false);
  return Queue(connection, MHD_HTTP_OK, response);
}

ssize_t LineServer::Impl::ReadEvents(EventStream& stream, char* buffer, size_t max) {
  std::lock_guard lock(mutex);
  // While stopping, each reader ends its stream as soon as it is resumed.
  if (closing) return MHD_CONTENT_READER_END_OF_STREAM;
  // The next message is built only after everything pending has been handed out. A message is
  // never split by a newer one.
  if (stream.offset >= stream.pending.size()) {
    stream.pending.clear();
    stream.offset = 0;
    if (!stream.greeted) {
      // A page that lost its connection asks again after 2 s.
      stream.pending = QByteArrayLiteral("retry: 2000\n\n");
      stream.greeted = true;
    }
    // A newer publication wins over a heartbeat. Versions in between are skipped, since only the
    // current one is sent.
    if (current && current->version > stream.sentVersion) {
      stream.pending += current->event;
      stream.sentVersion = current->version;
    } else if (stream.heartbeat) {
      stream.pending += QByteArrayLiteral(": still here\n\n");
    }
    stream.heartbeat = false;
    // With nothing to send, the connection is suspended and 0 is returned. Publish, Heartbeats or
    // Stop resume it later.
    if (stream.pending.isEmpty()) {
      stream.suspended = true;
      MHD_suspend_connection(stream.connection);
      return 0;
    }
  }
  // The copy is at most `max` bytes. The rest waits for the next call via `offset`.
  const size_t n = std::min(max, size_t(stream.pending.size() - stream.offset));
  std::memcpy(buffer, stream.pending.constData() + stream.offset, n);
  stream.offset += qsizetype(n);
  return ssize_t(n);
}

void LineServer::Impl::Heartbeats() {
  std::unique_lock lock(mutex);
  while (!closing) {
    // The wait returns true only when `closing` became true. Other notifications on `changed`,
    // such as from a stream being freed, do not end it early.
    if (changed.wait_for(lock, std::chrono::seconds(kHeartbeatSeconds), [&] { return closing; })) {
      break;
    }
    // Every stream is marked and resumed. One that is waiting sends ": still here", a comment line
    // that pages ignore.
    for (EventStream* stream : streams) {
      stream->heartbeat = true;
      Resume(stream->connection, stream->suspended);
    }
  }
}

MHD_Result LineServer::Impl::StartExport(MHD_Connection* connection, bool json, bool head,
                                         RequestState& request) {
  ReportQuery query;
  query.db = settings.db;
  query.journalPath = settings.journalPath;
  query.format = json ? ReportFormat::Json : ReportFormat::Csv;
  query.summary = false;
  query.station = Argument(connection, "station");
  bool sinceGiven = false;
  QString since = Argument(connection, "since", &sinceGiven);
  // A '+' typed into an address arrives as a space; after a time, it began an offset.
  static const QRegularExpression lostPlus(
      QStringLiteral("^(.*\\d\\d:\\d\\d(?::\\d\\d(?:\\.\\d+)?)?) (\\d\\d(?::?\\d\\d)?)$"));
  // For example, "…T08:30 0200" becomes "…T08:30+0200". A space not after a time is left alone.
  since.replace(lostPlus, QStringLiteral("\\1+\\2"));
  if (sinceGiven) {
    QDateTime time;
    QString error;
    if (!ParseReportSince(since, QDateTime::currentDateTime(), &time, &error)) {
      return RespondText(connection, MHD_HTTP_BAD_REQUEST,
                         error.replace(QLatin1String("--since"), QLatin1String("since")));
    }
    query.since = time;
  }
  const char* type = json ? "application/json" : "text/csv; charset=utf-8";
  // HEAD requests are answered after `since` has been checked, so a bad argument gives 400 either
  // way, but no export is started.
  if (head) {
    MHD_Response* response = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
    AddHeaders(response, type, false);
    return Queue(connection, MHD_HTTP_OK, response);
  }

  auto job = std::make_shared<ExportJob>();
  job->connection = connection;
  job->type = type;
  {
    // The locks are taken in the order exports->mutex, then mutex. The limit check and the insert
    // are one step, so maxExports holds even when requests arrive at once.
    std::lock_guard lock(exports->mutex);
    std::lock_guard closingLock(mutex);
    if (closing || int(exports->running.size()) >= settings.maxExports) {
      return RespondText(connection, MHD_HTTP_SERVICE_UNAVAILABLE,
                         closing ? QStringLiteral("stopping")
                                 : QStringLiteral("busy with other exports: try again shortly"));
    }
    exports->running.insert(job);
  }
  request.job = job;
  {
    // Answered once the export has bytes or an error: until then, no status is known.
    std::lock_guard lock(job->mutex);
    // The connection is suspended before the thread exists, so the thread's first Resume always
    // finds `suspended` set.
    job->suspended = true;
    MHD_suspend_connection(connection);
  }

  std::shared_ptr<ExportBoard> board = exports;
  // The thread captures the job, the board and a copy of the query, but nothing of the Impl. It
  // may therefore outlive the server.
  std::thread([job, board, query, json] {
    int items = 0;
    // Records are handed over some 64 KB at a time, not one by one. Waits while the reader
    // is far behind; writes nothing more once nobody reads.
    QByteArray pending;
    const auto flush = [&] {
      std::unique_lock lock(job->mutex);
      job->drained.wait(lock, [&] { return job->cancelled || job->buffered < kExportAhead; });
      // After cancellation nothing more is queued. Later calls return at once, and the report runs
      // to its end without being read.
      if (job->cancelled) return;
      job->buffered += size_t(pending.size());
      job->chunks.push_back(std::move(pending));
      job->started = true;
      Resume(job->connection, job->suspended);
      pending = QByteArray();
    };
    const auto put = [&](const QByteArray& bytes) {
      pending += bytes;
      if (pending.size() >= kExportChunk) flush();
    };
    ReportOutput output;
    output.text = [&](const QString& text) { put(text.toUtf8()); };
    output.object = [&](const QJsonObject& object) {
      // The JSON is framed here. For example, two objects become "[\n{…},\n{…}\n]\n" and none
      // becomes "[]\n". A failed report gets no closing bracket.
      put((items++ == 0 ? QByteArrayLiteral("[\n") : QByteArrayLiteral(",\n")) +
          JsonLine(object).toUtf8());
    };
    QString error;
    const bool written = WriteReport(query, output, &error);
    if (written && json) put(items == 0 ? QByteArrayLiteral("[]\n") : QByteArrayLiteral("\n]\n"));
    if (!pending.isEmpty()) flush();
    {
      std::lock_guard lock(job->mutex);
      job->finished = true;
      job->failed = !written;
      job->error = error;
      // started is set even with nothing written, so AnswerExport can answer with the error or an
      // empty body.
      job->started = true;
      Resume(job->connection, job->suspended);
    }
    std::lock_guard lock(board->mutex);
    board->running.erase(job);
    board->changed.notify_all();
  }).detach();
  return MHD_YES;
}

MHD_Result LineServer::Impl::AnswerExport(MHD_Connection* connection,
                                          const std::shared_ptr<ExportJob>& job) {
  {
    std::lock_guard lock(job->mutex);
    // Only Stop resumes a job that has not started.
    if (!job->started) {
      // Resumed without news: the server is stopping.
      return RespondText(connection, MHD_HTTP_SERVICE_UNAVAILABLE, QStringLiteral("stopping"));
    }
    // An error before any bytes still permits a status: 503 with the reason. After bytes have gone
    // out, the reader ends the stream with an error instead.
    if (job->failed && job->chunks.empty()) {
      return RespondText(connection, MHD_HTTP_SERVICE_UNAVAILABLE,
                         QStringLiteral("cannot read the records: %1").arg(job->error));
    }
  }
  auto* keep = new std::shared_ptr<ExportJob>(job);
  MHD_Response* response = MHD_create_response_from_callback(
      MHD_SIZE_UNKNOWN, 64 * 1024,
      [](void* cls, uint64_t, char* buffer, size_t max) -> ssize_t {
        ExportJob& job = **static_cast<std::shared_ptr<ExportJob>*>(cls);
        std::lock_guard lock(job.mutex);
        // A cancelled job ends the response with an error, so the client cannot take a cut-short
        // export as complete.
        if (job.cancelled) return MHD_CONTENT_READER_END_WITH_ERROR;
        if (job.chunks.empty()) {
          if (job.finished) {
            return job.failed ? MHD_CONTENT_READER_END_WITH_ERROR
                              : MHD_CONTENT_READER_END_OF_STREAM;
          }
          // The reader caught up with the writer, so the connection sleeps until flush or the
          // thread's end resumes it.
          job.suspended = true;
          MHD_suspend_connection(job.connection);
          return 0;
        }
        const QByteArray& front = job.chunks.front();
        const size_t n = std::min(max, size_t(front.size() - job.offset));
        std::memcpy(buffer, front.constData() + job.offset, n);
        job.offset += qsizetype(n);
        // Each byte read lowers `buffered` and wakes a writer that flush holds back.
        job.buffered -= n;
        if (job.offset >= front.size()) {
          job.chunks.pop_front();
          job.offset = 0;
        }
        job.drained.notify_all();
        return ssize_t(n);
      },
      keep,
      [](void* cls) {
        auto* kept = static_cast<std::shared_ptr<ExportJob>*>(cls);
        {
          ExportJob& job = **kept;
          std::lock_guard lock(job.mutex);
          // The connection is cleared along with cancelling, so the export thread never resumes a
          // connection the library has let go.
          job.cancelled = true;
          job.connection = nullptr;
          job.drained.notify_all();
        }
        delete kept;
      });
  AddHeaders(response, job->type, false);
  return Queue(connection, MHD_HTTP_OK, response);
}

LineServer::LineServer() : impl_(std::make_unique<Impl>()) {}

LineServer::~LineServer() {
  Stop();
}

bool LineServer::Start(const ServerSettings& settings, QString* error) {
  Impl& d = *impl_;
  d.settings = settings;
  d.assets = {{"/line.css", ":/duet-line/line.css", "text/css; charset=utf-8", {}},
              {"/line.js", ":/duet-line/line.js", "text/javascript; charset=utf-8", {}},
              {"/icon.svg", ":/duet-line/icon.svg", "image/svg+xml", {}}};
  for (Asset& asset : d.assets) {
    // A missing resource fails Start, not a request later.
    QFile file(QString::fromLatin1(asset.resource));
    if (!file.open(QIODevice::ReadOnly)) {
      *error = QStringLiteral("the page's file %1 is missing from the program").arg(asset.path);
      return false;
    }
    asset.bytes = file.readAll();
  }

  // The socket is ours, so that what keeps it from listening can be said.
  const int family = settings.address.ss_family;
  // The address length must match the family, or bind rejects it.
  const socklen_t length = family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  d.listenFd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int yes = 1;
  if (d.listenFd < 0 || ::setsockopt(d.listenFd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
      ::bind(d.listenFd, reinterpret_cast<const sockaddr*>(&settings.address), length) != 0 ||
      ::listen(d.listenFd, 64) != 0) {
    *error = QString::fromLocal8Bit(std::strerror(errno));
    // On failure, errno's text is the error. The socket is closed, and listenFd returns to -1 so
    // Stop's close is never reached with a stale descriptor.
    if (d.listenFd >= 0) ::close(d.listenFd);
    d.listenFd = -1;
    return false;
  }
  sockaddr_storage bound{};
  socklen_t boundLength = sizeof bound;
  ::getsockname(d.listenFd, reinterpret_cast<sockaddr*>(&bound), &boundLength);
  // The port is read back from the socket, so a requested port of 0 yields the one the system
  // chose.
  d.port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                    : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);

  const auto onRequest = [](void* cls, MHD_Connection* connection, const char* url,
                            const char* method, const char*, const char*, size_t*,
                            void** state) -> MHD_Result {
    Impl& self = *static_cast<Impl*>(cls);
    const bool head = std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;
    // Only GET and HEAD are served. Anything else gets 405 with an Allow header.
    if (!head && std::strcmp(method, MHD_HTTP_METHOD_GET) != 0) {
      MHD_Response* response = MHD_create_response_from_buffer(
          sizeof "read-only: GET and HEAD only\n" - 1,
          const_cast<char*>("read-only: GET and HEAD only\n"), MHD_RESPMEM_PERSISTENT);
      AddHeaders(response, "text/plain; charset=utf-8", false);
      MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
      return Queue(connection, MHD_HTTP_METHOD_NOT_ALLOWED, response);
    }
    return self.Handle(connection, QString::fromUtf8(url), head, state);
  };
  const auto onCompleted = [](void*, MHD_Connection*, void** state, MHD_RequestTerminationCode) {
    // The request is left without a RequestState only when the library gave up before the first
    // call ended. An export still running is cancelled, so its thread stops writing.
    auto* request = static_cast<RequestState*>(*state);
    if (request == nullptr) return;
    if (request->job) {
      std::lock_guard lock(request->job->mutex);
      request->job->cancelled = true;
      request->job->drained.notify_all();
    }
    delete request;
    *state = nullptr;
  };
  // Suspending and resuming must be allowed explicitly, or the event streams and exports could not
  // sleep.
  unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME;
  if (family == AF_INET6) flags |= MHD_USE_IPv6;
  d.daemon = MHD_start_daemon(
      flags, 0, nullptr, nullptr, onRequest, &d, MHD_OPTION_LISTEN_SOCKET, d.listenFd,
      MHD_OPTION_CONNECTION_LIMIT, unsigned(settings.maxConnections), MHD_OPTION_CONNECTION_TIMEOUT,
      unsigned(30), MHD_OPTION_NOTIFY_COMPLETED,
      static_cast<MHD_RequestCompletedCallback>(onCompleted), nullptr, MHD_OPTION_END);
  if (d.daemon == nullptr) {
    *error = QStringLiteral("cannot start serving");
    ::close(d.listenFd);
    d.listenFd = -1;
    return false;
  }
  // The heartbeat thread starts only once the daemon runs. Stop joins it.
  d.pulse = std::thread([&d] { d.Heartbeats(); });
  return true;
}

uint16_t LineServer::Port() const {
  // This is the bound port, valid after a successful Start.
  return impl_->port;
}

void LineServer::Publish(std::shared_ptr<const Publication> publication) {
  Impl& d = *impl_;
  std::lock_guard lock(d.mutex);
  d.current = std::move(publication);
  // Every sleeping stream is woken. ReadEvents then sends the new event to those whose sentVersion
  // is older.
  for (EventStream* stream : d.streams) Resume(stream->connection, stream->suspended);
}

bool LineServer::Stop() {
  Impl& d = *impl_;
  // A server that never started, or is already stopped, has nothing to do.
  if (d.daemon == nullptr) return true;
  {
    std::lock_guard lock(d.mutex);
    d.closing = true;
    d.changed.notify_all();
    // Resumed streams see `closing` and end, and the notification ends Heartbeats' wait.
    for (EventStream* stream : d.streams) Resume(stream->connection, stream->suspended);
  }
  {
    std::lock_guard lock(d.exports->mutex);
    for (const std::shared_ptr<ExportJob>& job : d.exports->running) {
      std::lock_guard jobLock(job->mutex);
      job->cancelled = true;
      job->drained.notify_all();
      Resume(job->connection, job->suspended);
      // Each running export is cancelled and its connection resumed once, then cleared. Neither
      // the thread nor a later Resume touches it again.
      job->connection = nullptr;
    }
  }
  if (d.pulse.joinable()) d.pulse.join();
  // The streams end once the library has run their readers again; it must not be
  // stopped while any connection is suspended.
  {
    std::unique_lock lock(d.mutex);
    // The wait is at most 2 s for the library to free every stream, since it must not be stopped
    // while any connection is suspended.
    d.changed.wait_for(lock, std::chrono::seconds(2), [&] { return d.streams.empty(); });
  }
  MHD_stop_daemon(d.daemon);
  d.daemon = nullptr;
  ::close(d.listenFd);
  d.listenFd = -1;
  // Exports whose thread still reads are let go; they touch nothing of the server's.
  std::unique_lock lock(d.exports->mutex);
  // Returns whether every export thread ended within 2 s. Threads still running keep only their
  // own job and the board.
  return d.exports->changed.wait_for(lock, std::chrono::seconds(2),
                                     [&] { return d.exports->running.empty(); });
}
