/*
 * Runs the pairing station. Run opens the record store and waits for the server's first answer,
 * then serves receivers one at a time from a queue fed by those already plugged in and by arrival
 * notifications. Serve identifies each receiver, claims its channel, reads the IDs, pairs each
 * wanted kind through PairKind, and reads the IDs again. Keep checks duplicates, writes the
 * journal and then the log, and prints the record. The station then waits for that receiver to be
 * unplugged, giving forwarding news about once a second; once stopped, it closes the store with a
 * grace period and prints the counts.
 */
#include "Station.h"

#include <QCoreApplication>
#include <QJsonObject>

#include "DbUrl.h"
#include "DuetVersion.h"
#include "Format.h"
#include "Hid_par2402.h"
#include "IO_HID.h"
#include "Json.h"
#include "PairingSession.h"
#include "ReceiverChannel.h"
#include "ReceiverExchanges.h"
#include "Receivers.h"
#include "SimulatedLine.h"

namespace {

// What the forwarder has to say is asked this often while the station waits.
constexpr int64_t kForwardingNewsMs = 1000;
// What waits for the server when the station ends gets this long to be sent.
constexpr std::chrono::milliseconds kCloseGrace{2000};
// A server that has not answered by then gets a word to the operator that the station
// waits for it.
constexpr int64_t kSayWaitingMs = 1000;

QString KindName(DeviceKind kind) {
  return QLatin1String(DeviceKindName(kind));
}

}  // namespace

QString ReceiverLine(const StationRecord& record) {
  // The result word, node and usage page come first, then the outcome texts, all joined by two
  // spaces.
  QStringList parts{ResultWord(record), record.node,
                    QStringLiteral("usage page ") + Hex4(record.usagePage)};
  return (parts << OutcomeTexts(record)).join(QStringLiteral("  "));
}

KindOutcome Station::PairKind(ReceiverChannel& channel, DeviceKind kind) {
  const QString& path = channel.Path();
  const QString name = KindName(kind);
  const auto removed = [&] {
    return KindOutcome{
        PairOutcome::ReceiverRemoved,
        QStringLiteral("the receiver was unplugged during the %1's pairing").arg(name)};
  };
  // The wizard sends the angle once pairing is open.
  int angleCode = -1;
  // Only a mouse gets an angle, and only when the option converts to an angle code; every other
  // case passes -1 to Start.
  if (kind != DeviceKind::Mouse || !AngleCode(tool_.options.angle, &angleCode)) angleCode = -1;
  const PairingSession::StartResult start = tool_.ExchangePairing(
      channel, [=](PairingSession& session) { return session.Start(kind, angleCode); });
  if (!start.started) {
    // A failed start is first given up to kRemovalSettleMs to show a removal.
    if (tool_.GoneAfterFailure(path)) return removed();
    const QString reason =
        QStringLiteral("the receiver did not take the %1 pairing%2")
            .arg(name, start.trouble.timedOut ? QStringLiteral(": it did not answer within 5 s")
                                              : QString());
    tool_.print.Notice(path + QStringLiteral(": ") + reason, false, {{"node", path}});
    // Before reporting Failed, the kind's pairing is stopped on the same session.
    tool_.ExchangePairing(channel, [=](PairingSession& session) {
      session.Stop(kind);
      return 0;
    });
    return {PairOutcome::Failed, reason};
  }
  tool_.print.Progress(QStringLiteral("Pairing the %1: switch it on near the receiver.").arg(name));
  const PairWait wait = tool_.WaitForPairing(
      channel, kind, [](int64_t) {},
      [&] {
        tool_.print.Notice(QStringLiteral("%1 did not answer within 5 s; still trying").arg(path),
                           false, {{"node", path}});
      });
  switch (wait.outcome) {
    case PairOutcome::Paired:
      // No ID is kept here; the record takes its IDs from the read after pairing.
      return {PairOutcome::Paired, {}};
    case PairOutcome::Failed:
      return {PairOutcome::Failed,
              QStringLiteral("the receiver stopped pairing before a %1 paired").arg(name)};
    case PairOutcome::ReceiverRemoved:
      return removed();
    case PairOutcome::Interrupted:
      return {PairOutcome::Interrupted,
              QStringLiteral("the station was stopped during the %1's pairing").arg(name)};
    case PairOutcome::TimedOut:
      break;
  }
  return {PairOutcome::TimedOut,
          QStringLiteral("no %1 paired within %2 s").arg(name).arg(tool_.options.timeoutSeconds)};
}

StationRecord Station::Serve(const QString& path, bool wantMouse, bool wantKeyboard) {
  StationRecord record;
  record.time = QDateTime::currentDateTime();
  record.node = path;
  HidInterfaceIdentity identity;
  // The record's vendor, product and usage page come from this identity read.
  Identify(path, identity);
  record.vendor = identity.vendorId;
  record.product = identity.productId;
  record.usagePage = identity.usagePage;
  GetHidSerialNumber(path, &record.serial);
  if (!tool_.options.angle.isEmpty()) record.angle = tool_.options.angle.toInt();
  const ReceiverFamily family = ReceiverFamilyOf(identity.usagePage);
  tool_.print.Progress(
      QStringLiteral("Receiver %1 (usage page %2) arrived.").arg(path, Hex4(identity.usagePage)));
  // A kind the receiver cannot pair is not tried; the record says why.
  const bool keyboardToo = wantKeyboard && family == ReceiverFamily::Current;
  if (wantKeyboard && family == ReceiverFamily::FirstGeneration) {
    record.keyboardReason = QStringLiteral("a first-generation receiver (FF01) pairs mice only");
    if (!wantMouse) {
      tool_.print.Notice(QStringLiteral("%1 is a first-generation receiver (FF01), which pairs "
                                        "mice only: nothing to pair")
                             .arg(path),
                         false, {{"node", path}});
    }
  }
  // The record keeps the outcome's word.
  const auto settle = [&](DeviceKind kind, const KindOutcome& outcome) {
    // Writes the outcome word and its reason into the mouse or the keyboard fields of the record.
    const bool mouse = kind == DeviceKind::Mouse;
    (mouse ? record.mouse : record.keyboard) = QLatin1String(PairOutcomeWord(outcome.outcome));
    (mouse ? record.mouseReason : record.keyboardReason) = outcome.reason;
  };
  // Everything the station does with this receiver goes through its channel, which holds the
  // receiver's lock while the station serves it.
  ReceiverChannel channel(path, family);
  // Another program holds the receiver, so each wanted kind is recorded as Failed with the busy
  // reason, and no IDs are read.
  if (tool_.Claim(channel)) {
    const KindOutcome busy{PairOutcome::Failed,
                           QStringLiteral("receiver busy: another program is pairing")};
    tool_.print.Notice(path + QStringLiteral(": ") + busy.reason, false, {{"node", path}});
    if (wantMouse) settle(DeviceKind::Mouse, busy);
    if (keyboardToo) settle(DeviceKind::Keyboard, busy);
    return record;
  }
  // The keyboard ID is read only on current receivers. A read that fails leaves its optional
  // empty.
  const auto readIds = [&](std::optional<uint32_t>& mouse, std::optional<uint32_t>& keyboard) {
    mouse = tool_.Exchange(channel, ReadIdOf(path, DeviceKind::Mouse)).id;
    if (family == ReceiverFamily::Current) {
      keyboard = tool_.Exchange(channel, ReadIdOf(path, DeviceKind::Keyboard)).id;
    }
  };
  readIds(record.mouseIdBefore, record.keyboardIdBefore);
  bool removed = false;
  // Kinds are tried in kDeviceKinds order. If the mouse's pairing ends with the receiver
  // unplugged, the keyboard is recorded as unplugged before it began.
  for (const DeviceKind kind : kDeviceKinds) {
    if (kind == DeviceKind::Mouse ? !wantMouse : !keyboardToo) continue;
    // A kind the station was to pair and never reached is not "not tried": what stopped
    // the station stopped it too.
    KindOutcome outcome;
    if (removed) {
      outcome = {PairOutcome::ReceiverRemoved,
                 QStringLiteral("the receiver was unplugged before the %1's pairing began")
                     .arg(KindName(kind))};
    } else if (tool_.Cancelled()) {
      outcome = {PairOutcome::Interrupted,
                 QStringLiteral("the station was stopped before the %1's pairing began")
                     .arg(KindName(kind))};
    } else {
      outcome = PairKind(channel, kind);
    }
    settle(kind, outcome);
    // Once set, `removed` stays true, because every later kind is then given ReceiverRemoved as
    // well.
    removed = outcome.outcome == PairOutcome::ReceiverRemoved;
  }
  // IDs are read afterwards only from a receiver that is still there.
  if (!removed) readIds(record.mouseIdAfter, record.keyboardIdAfter);
  return record;
}

bool Station::Keep(StationRecord& record) {
  const QJsonObject about{{"node", record.node}};
  const DuplicateCheck check = store_.CheckDuplicates(record);
  for (const QString& warning : check.warnings) tool_.print.Notice(warning, false, about);
  // The notice is given only when the unchecked text changes, and an empty text ends it silently.
  if (check.serverUnchecked != uncheckedSaid_) {
    uncheckedSaid_ = check.serverUnchecked;
    if (!uncheckedSaid_.isEmpty()) {
      tool_.print.Notice(
          QStringLiteral("device IDs were looked up in this station's journal only: %1")
              .arg(uncheckedSaid_),
          false, about);
    }
  }
  // The journal first: what the station prints and logs is then on the disk already. A
  // place that fails does not keep the record from the others.
  QStringList problems;
  QString problem;
  // The log failure mentions the journal only when the commit succeeded.
  const bool committed = store_.Commit(record, &problem);
  if (!committed) problems << problem;
  if (log_.IsOpen() && !log_.Append(record, &problem)) {
    problems << (committed ? problem + QStringLiteral(" (the record is kept in the journal %1)")
                                           .arg(store_.JournalPath())
                           : problem);
  }
  // The record is printed and forwarding news given even when a place failed to keep it.
  tool_.print.Result(ReceiverLine(record), RecordJson(record));
  TellForwarding();
  if (problems.isEmpty()) return true;
  tool_.print.Error(kExitFailure,
                    problems.join(QStringLiteral("; ")) +
                        QStringLiteral(". The station stops before the next receiver."),
                    about);
  // False makes Run stop before the next receiver.
  return false;
}

void Station::TakeChanges(std::deque<QString>& waiting) {
  while (!tool_.watch.changes.empty()) {
    const DeviceWatch::Change change = tool_.watch.changes.front();
    tool_.watch.changes.pop_front();
    // Any change to a path drops it from the queue. Only an arrival of a pairable receiver adds it
    // back, at the end, so a path is never queued twice.
    std::erase(waiting, change.path);
    HidInterfaceIdentity identity;
    if (change.kind == DeviceChangeEvent::Arrival && Identify(change.path, identity) &&
        IsPairableReceiver(identity)) {
      waiting.push_back(change.path);
    }
  }
}

void Station::Idle() {
  tool_.Wait(Tool::kWaitSliceMs);
  // The time is measured from the last news, which Keep also gives.
  if (tool_.clock.nowMs() - forwardingToldAtMs_ >= kForwardingNewsMs) TellForwarding();
}

void Station::TellForwarding() {
  forwardingToldAtMs_ = tool_.clock.nowMs();
  for (const QString& line : store_.ForwardingNews()) tool_.print.Notice(line, true);
}

int Station::Run() {
  // Where the records go is settled before any receiver is touched: a station that could
  // not keep what it does must not start.
  RecordStoreSettings settings;
  settings.station = tool_.options.station.isEmpty() ? DefaultStationName() : tool_.options.station;
  settings.version = QString::fromLatin1(kDuetVersion);
  settings.db = tool_.options.db;
  if (!tool_.options.simulate.isEmpty()) settings.journalPath = SimulatedJournalPath();
  QString error;
  if (!store_.Open(settings, &error)) return tool_.print.Error(kExitFailure, error);
  for (const QString& line : store_.OpenNews()) tool_.print.Notice(line, false);
  // A server whose setting can never work (the login refused, no such database) stops the
  // station here; one that cannot be reached now is an outage the station goes through.
  const int64_t askedAt = tool_.clock.nowMs();
  bool waitingSaid = false;
  while (!tool_.Cancelled()) {
    const std::optional<QString> answer = store_.FirstAnswer();
    if (answer && !answer->isEmpty()) return tool_.print.Error(kExitUsage, *answer);
    if (answer) break;
    // The waiting message is printed once, after kSayWaitingMs.
    if (!waitingSaid && tool_.clock.nowMs() - askedAt >= kSayWaitingMs) {
      tool_.print.Progress(QStringLiteral("Waiting for the server to answer…"));
      waitingSaid = true;
    }
    // A stop during this wait ends the loop; the receiver loop below then does not run.
    tool_.Wait(20);
  }
  if (!tool_.options.log.isEmpty() && !log_.Open(tool_.options.log, &error)) {
    return tool_.print.Error(kExitFailure, error);
  }
  // Naming neither kind means both are paired.
  const bool both = !tool_.options.mouse && !tool_.options.keyboard;
  const bool wantMouse = both || tool_.options.mouse;
  const bool wantKeyboard = both || tool_.options.keyboard;
  CurrentHidPlatform().RegisterArrivalNotification(&tool_.watch);
  // Receivers already plugged in when the station starts are served first.
  std::deque<QString> waiting;
  // Receivers found at start go into the queue first.
  for (const QString& path : PresentReceivers(false)) waiting.push_back(path);
  tool_.print.Progress(
      QStringLiteral("Station ready: plug in a receiver. Ctrl-C ends the station."));

  ResultCounts counts;
  int code = kExitSuccess;
  while (!tool_.Cancelled()) {
    QCoreApplication::processEvents();
    // Device changes are applied to the queue before the front is taken.
    TakeChanges(waiting);
    if (waiting.empty()) {
      Idle();
      continue;
    }
    const QString path = waiting.front();
    waiting.pop_front();
    HidInterfaceIdentity identity;
    // A queued path that has gone since is skipped without a record.
    if (tool_.watch.removed.contains(path) || !Identify(path, identity)) continue;

    StationRecord record = Serve(path, wantMouse, wantKeyboard);
    // A record is counted even if keeping it fails.
    counts.Add(record);
    if (!Keep(record)) {
      code = kExitFailure;
      break;
    }
    // A receiver pulled out is not waited for to go.
    const QLatin1String removed(PairOutcomeWord(PairOutcome::ReceiverRemoved));
    // A receiver that was unplugged, or a station that was stopped, is not waited on.
    if (record.mouse == removed || record.keyboard == removed || tool_.Cancelled()) continue;
    // With --simulate the line is told that this receiver is done, so it takes it away.
    if (tool_.line != nullptr) tool_.line->Done(path);
    tool_.print.Progress(QStringLiteral("Unplug the receiver %1.").arg(path));
    while (!tool_.Cancelled() && !tool_.watch.removed.contains(path)) Idle();
  }
  // Close returns newline-separated lines about what waited for the server, and each line becomes
  // a notice.
  for (const QString& left : store_.Close(kCloseGrace).split(u'\n', Qt::SkipEmptyParts)) {
    tool_.print.Notice(left, false);
  }
  tool_.print.Result(
      QStringLiteral("receivers done: %1, paired: %2, failed: %3")
          .arg(counts.receivers)
          .arg(counts.paired)
          .arg(counts.failed),
      Joined(
          EventObject("summary", QDateTime::currentDateTime()),
          {{"receivers", counts.receivers}, {"paired", counts.paired}, {"failed", counts.failed}}));
  // Only a failure to keep a record gives a failure code; a stop ends with success.
  return code;
}
