// duetctl send: chosen records of this machine's journal sent to the server named with
// --db; see RecordSend.h.
#include "Commands.h"
#include "DbUrl.h"
#include "RecordReport.h"
#include "RecordSend.h"

int SendCommand(Tool& tool) {
  const Options& options = tool.options;
  SendQuery query;
  query.db = options.db;
  // With --simulate, the simulated journal is sent in place of this machine's default one.
  query.journalPath = options.simulate.isEmpty() ? DefaultJournalPath() : SimulatedJournalPath();
  query.station = options.station;
  query.setAside = options.setAside;
  if (QString problem; !ParseReportSpan(options.since, options.until, QDateTime::currentDateTime(),
                                        &query.since, &query.until, &problem)) {
    return tool.print.Error(kExitUsage, problem);
  }
  SendOutcome outcome;
  QString error;
  PgTrouble trouble = PgTrouble::Outage;
  // Called for each delivery event. It reads outcome.shown at the moment of the call, so the
  // server name is whatever SendRecords has filled in by then.
  const auto tell = [&](const DeliveryEvent& event) {
    tool.print.Notice(DeliveryEventText(event, outcome.shown, query.journalPath), false,
                      {{"node", event.entry.record.node}});
  };
  if (!SendRecords(query, tell, &outcome, &error, &trouble)) {
    // A setting that can never work gets the usage exit status, while an outage gets a plain
    // failure.
    return tool.print.Error(trouble == PgTrouble::Setting ? kExitUsage : kExitFailure, error);
  }
  // For example, 10 chosen, 8 arrived and 3 repeats reads "8 of 10 records are on the server now
  // (3 of them were there already)".
  const QString text =
      outcome.chosen == 0
          ? QStringLiteral("No records to send.")
          : QStringLiteral("%1 of %2 records are on %3 now (%4 of them were there already).")
                .arg(outcome.arrived)
                .arg(outcome.chosen)
                .arg(outcome.shown)
                .arg(outcome.repeats);
  tool.print.Result(text, {{"server", outcome.shown},
                           {"chosen", qint64(outcome.chosen)},
                           {"arrived", qint64(outcome.arrived)},
                           {"repeats", qint64(outcome.repeats)},
                           {"refused", qint64(outcome.refused)}});
  // Refused records turn the exit into a failure, after the result has already been printed.
  if (outcome.refused == 0) return kExitSuccess;
  return tool.print.Error(
      kExitFailure,
      QStringLiteral("the server refused %1 of the records, as said above").arg(outcome.refused));
}
