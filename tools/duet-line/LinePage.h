// The line's figures written out: the page (with its chart), the figures as JSON, the
// metrics in Prometheus' text format. Everything in the figures came from people and
// devices (station names, serial numbers, reasons), so every text is escaped for where it
// is written: HTML and SVG, JSON, metric labels.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <cstdint>

#include "LineFigures.h"

// Where the figures come from and whether they are current.
struct SourceStatus {
  QString shown;         // the database, as messages show it (no password)
  QDateTime asOf;        // when the figures were read; invalid: never yet
  QDateTime staleSince;  // when the database stopped answering; invalid: it answers
  QString problem;       // why it does not answer, or why nothing could be read
  bool Stale() const { return staleSince.isValid() || !asOf.isValid(); }
};

// The page refreshes itself this often when scripts are off.
inline constexpr int kPageRefreshSeconds = 15;

// Text for HTML and SVG content and attribute values.
QString HtmlEscaped(const QString& text);
// A label value of the Prometheus text format.
QString MetricLabelEscaped(const QString& text);

// The part of the page that changes: status, stations, chart, duplicates, latest records.
QString FiguresHtml(const LineFigures& figures, const SourceStatus& status,
                    const LineSettings& settings);
// The whole page around `figuresHtml`.
QByteArray PageHtml(const QString& figuresHtml, const SourceStatus& status, int64_t version);
// The page's title: it says when the figures are stale.
QString PageTitle(const SourceStatus& status);

// One server-sent event that brings an open page up to date.
QByteArray PageEvent(const QString& figuresHtml, const SourceStatus& status, int64_t version);

// The figures for scripts: per station what the page shows, and the status.
QJsonObject FiguresJson(const LineFigures& figures, const SourceStatus& status,
                        const LineSettings& settings);

// /metrics: counters per station, fixture and outcome since the first record, duplicates,
// each station's records set aside and last record, and whether the database answers.
QByteArray MetricsText(const LineFigures& figures, const SourceStatus& status);
