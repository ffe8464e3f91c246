// duet-line's HTTP side, on libmicrohttpd: one thread serves every connection. GET /
// (the page), its own files, /events (server-sent events that bring open pages up to
// date), /line.json, /metrics, and the records as JSON or CSV (/records.json,
// /records.csv; ?since= and ?station= as duetctl report's). Read-only: every other method
// is refused. Every answer carries a Content-Security-Policy that lets a page run only
// its own script and style.
#pragma once

#include <sys/socket.h>

#include <QString>
#include <cstdint>
#include <memory>

#include "LineWatcher.h"

struct ServerSettings {
  sockaddr_storage address{};
  QString db;           // what the records are exported from, as duetctl report's --db
  QString journalPath;  // the journal read when `db` is empty
  int maxConnections = 200;
  int maxExports = 2;  // record exports at once; more are told to come back later
};

class LineServer {
 public:
  LineServer();
  LineServer(const LineServer&) = delete;
  LineServer& operator=(const LineServer&) = delete;
  ~LineServer();

  // Listens and starts serving; false with a message when the address cannot be used.
  bool Start(const ServerSettings& settings, QString* error);
  // The port it listens on (the one chosen, when port 0 was asked for).
  uint16_t Port() const;

  // What the next requests are answered from; open pages are sent the news at once.
  // Safe from any thread.
  void Publish(std::shared_ptr<const Publication> publication);

  // Ends the event streams and exports under way and stops serving. False when an export
  // still reads from the database after 2 s: its thread is left to end by itself, so the
  // process must not run its exit handlers under it.
  bool Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The Content-Security-Policy of every answer.
extern const char kContentSecurityPolicy[];
