// duetctl report: the records the stations kept, oldest first, and a summary per station
// and hour, from this machine's journal, an SQLite store or the line's server.
#include "Commands.h"
#include "DbUrl.h"
#include "RecordReport.h"

int ReportCommand(Tool& tool) {
  const Options& options = tool.options;
  ReportQuery query;
  query.db = options.db;
  if (!options.simulate.isEmpty()) query.journalPath = SimulatedJournalPath();
  query.station = options.station;
  if (!options.since.isEmpty()) {
    QDateTime since;
    QString problem;
    if (!ParseReportSince(options.since, QDateTime::currentDateTime(), &since, &problem)) {
      return tool.print.Error(kExitUsage, problem);
    }
    query.since = since;
  }
  query.format = options.json  ? ReportFormat::Json
                 : options.csv ? ReportFormat::Csv
                               : ReportFormat::Text;
  // A CSV file holds one table, which a spreadsheet or a script reads whole: the records,
  // or with --summary the summary alone.
  query.records = !options.summaryOnly;
  query.summary = options.summaryOnly || !options.csv;
  query.stop = [&tool] { return tool.Cancelled(); };
  const ReportOutput output{[&](const QString& text) { tool.print.Text(text); },
                            [&](const QJsonObject& object) { tool.print.Result({}, object); }};
  QString error;
  if (!WriteReport(query, output, &error)) {
    // Ctrl-C: the exit status says so (130), and the user needs no word of it.
    if (tool.Cancelled()) return kExitFailure;
    return tool.print.Error(kExitFailure, error);
  }
  return kExitSuccess;
}
