// duetctl's command line: the options and words it takes, checked before any receiver is
// touched.
#pragma once

#include <QString>
#include <QStringList>

inline constexpr int kDefaultTimeoutSeconds = 15;

// The text of --help.
extern const char kUsage[];
// The line that follows a usage error's message.
inline constexpr char kUsageHint[] = "Try 'duetctl --help' for more information.";

struct Options {
  QString device;
  QString simulate;
  bool trace = false;
  bool json = false;
  bool all = false;
  bool timeoutGiven = false;
  int timeoutSeconds = kDefaultTimeoutSeconds;
  bool mouse = false;
  bool keyboard = false;
  QString angle;  // station: empty leaves the receiver's angle as it is
  QString log;
  QString station;  // station: its name (empty: the host name); report: the one to show
  QString db;       // station, report and send: where the records are (empty: the journal alone)
  QString since;    // report and send: from when
  QString until;    // report and send: until when (before it)
  bool setAside = false;  // send: the records set aside
  bool csv = false;
  bool summaryOnly = false;
  bool statusGiven = false;
  int statusSeconds = 0;
  bool help = false;
  bool version = false;
  QStringList words;
};

// Fills `options`; on a usage error returns its message.
QString ParseOptions(const QStringList& arguments, Options& options);

// Checks the command's words; returns a usage message or the empty text.
QString CheckCommand(const Options& options);

// The command that the first word names; empty when it names none.
QString CommandOf(const Options& options);
// The kind that read-id, write-id or pair names ("mouse" or "keyboard"); empty otherwise.
QString KindOf(const Options& options);

// The receiver's code for an angle in degrees ("0", "90", "180", "270"); false for any
// other text.
bool AngleCode(const QString& text, int* code);
