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
  QString problem;
  if (!ParseReportSpan(options.since, options.until, QDateTime::currentDateTime(), &query.since,
                       &query.until, &problem)) {
    return tool.print.Error(kExitUsage, problem);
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
  PgTrouble trouble = PgTrouble::Outage;
  ReportFound found;
  if (!WriteReport(query, output, &error, &trouble, &found)) {
    // Ctrl-C: the exit status says so (130), and the user needs no word of it.
    if (tool.Cancelled()) return kExitFailure;
    // A setting that can never work is told apart from an outage, which may mend.
    return tool.print.Error(trouble == PgTrouble::Setting ? kExitUsage : kExitFailure, error);
  }
  // An empty result is no failure: what was asked for holds nothing. The person hears so
  // beside the output, which stays as a script expects it.
  if (found.records == 0) {
    tool.print.Notice(found.why.isEmpty() ? QStringLiteral("no records")
                                          : QStringLiteral("no records: ") + found.why,
                      false);
  }
  return kExitSuccess;
}
