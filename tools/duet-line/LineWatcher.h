// Keeps the line's figures up to date on a thread of its own, over one connection to the
// database however many pages are open: it reads the tally when told that records came
// (PostgreSQL's LISTEN, or the SQLite file being written), never by asking again and
// again. When the database stops answering it says so and since when, keeps showing the
// last figures, tries again, and catches up once it answers.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "DbUrl.h"
#include "LineFigures.h"

// What the pages and the metrics are served from, made once per change.
struct Publication {
  int64_t version = 0;  // grows by one with every publication
  bool stale = true;
  QByteArray page;     // the whole page, for GET /
  QByteArray event;    // the server-sent event that brings an open page up to date
  QByteArray json;     // the figures for scripts
  QByteArray metrics;  // Prometheus' text format
};

struct WatcherSettings {
  RecordDb db;
  LineSettings figures;
  int connectTimeoutMs = 5000;
  // Waits between failed attempts to reach the database; the last one repeats.
  std::vector<int> retryMs{250, 500, 1000, 2000, 4000, 5000};
  // Records that come in bursts are read once per this long at most.
  int minGapMs = 100;
};

class LineWatcher {
 public:
  using Publish = std::function<void(std::shared_ptr<const Publication>)>;

  LineWatcher();
  LineWatcher(const LineWatcher&) = delete;
  LineWatcher& operator=(const LineWatcher&) = delete;
  ~LineWatcher();

  // Publishes a first publication (no figures yet) before it returns, then starts the
  // thread. `publish` is called on that thread.
  void Start(const WatcherSettings& settings, Publish publish);
  void Stop();

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

// The URI the watcher connects with: the given one, plus an application name that tells
// its connection apart on the server and TCP keepalives that notice a server gone without
// a word within half a minute, each unless the URI sets it.
QString WatcherUri(const QString& uri);
