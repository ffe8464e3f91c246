/*
 * Runs the station loop: Run opens the optional CSV log, subscribes to arrival notifications,
 * queues the receivers already present and serves them one at a time until Ctrl-C. TakeChanges
 * moves the watch's arrivals and removals into the waiting queue. Serve locks a receiver, reads
 * its IDs, pairs mouse then keyboard through one shared PairingSession via PairKind, and reads the
 * IDs again. PrintResult shows each record, Run appends it to the log, and the station then waits
 * for that receiver to be unplugged before serving the next.
 */
#include "Station.h"

#include <QCoreApplication>
#include <QJsonObject>

#include "Format.h"
#include "Hid_par2402.h"
#include "Json.h"
#include "PairingSession.h"
#include "ReceiverExchanges.h"
#include "Receivers.h"
#include "SimulatedLine.h"
#include "StationLog.h"

namespace {

QString KindName(uint8_t kind) {
  return kind == kDeviceKindMouse ? QStringLiteral("mouse") : QStringLiteral("keyboard");
}

}  // namespace

// Returns the kind's outcome word: "paired", "failed", "receiver removed", "interrupted" or "timed
// out". Serve compares these words literally.
QString Station::PairKind(const std::shared_ptr<PairingSession>& session, const QString& path,
                          ReceiverFamily family, uint8_t kind) {
  // The wizard sends the angle once pairing is open.
  int angleCode = -1;
  // Only the mouse gets an angle; the code stays -1 for the keyboard or when AngleCode rejects the
  // option.
  if (kind != kDeviceKindMouse || !AngleCode(tool_.options.angle, &angleCode)) angleCode = -1;
  const PairingSession::StartResult start =
      tool_.Exchange([=] { return session->Start(path, family, kind, angleCode); });
  if (!start.started) {
    // Removal is checked first, so an unplugged receiver is reported as removed rather than as a
    // failed start.
    if (tool_.Gone(path)) return QStringLiteral("receiver removed");
    tool_.print.Warning(QStringLiteral("%1 did not take the %2 pairing%3")
                            .arg(path, KindName(kind),
                                 start.trouble.timedOut
                                     ? QStringLiteral(": it did not answer within 5 s")
                                     : QString()));
    // After a refused start, the kind's pairing is stopped on the receiver before "failed" is
    // returned.
    tool_.Exchange([=] {
      session->Stop(path, family, kind);
      return 0;
    });
    return QStringLiteral("failed");
  }
  tool_.print.Progress(
      QStringLiteral("Pairing the %1: switch it on near the receiver.").arg(KindName(kind)));
  // Before an interrupt or the end of the time stops it, the receiver is asked: a kind that
  // paired in the meantime is a paired kind, whatever ended the wait.
  const auto end = [&](const char* otherwise) {
    // End(true) is answered for every kind; only this kind's decision decides whether the wait
    // counts as paired.
    const PairingSession::EndResult result = tool_.Exchange([=] { return session->End(true); });
    return result.Of(kind).decision == PairDecision::Paired ? QStringLiteral("paired")
                                                            : QLatin1String(otherwise);
  };
  // With a 60-second timeout, the deadline lies 60000 ms after the current clock reading.
  const int64_t deadline = tool_.clock.nowMs() + int64_t{tool_.options.timeoutSeconds} * 1000;
  for (int64_t left; (left = deadline - tool_.clock.nowMs()) > 0;) {
    // The countdown rounds up, so 1500 ms left shows 2. Each pass waits at most 1000 ms, so the
    // removal, interrupt and tick checks run about once a second.
    tool_.print.CountDown(static_cast<int>((left + 999) / 1000));
    tool_.Wait(static_cast<int>(std::min<int64_t>(left, 1000)));
    if (tool_.Gone(path)) return QStringLiteral("receiver removed");
    if (tool_.Cancelled()) return end("interrupted");
    const PairingSession::TickResult tick = tool_.Exchange([=] { return session->Tick(); });
    if (tick.trouble.timedOut) {
      std::lock_guard guard(tool_.errorLock);
      tool_.print.Warning(QStringLiteral("%1 did not answer within 5 s; still trying").arg(path));
    }
    // KeepPolling and Reopen continue the loop; Failed stops the kind's pairing on the receiver
    // first.
    switch (tick.Of(kind).decision) {
      case PairDecision::Paired:
        return QStringLiteral("paired");
      case PairDecision::Failed:
        tool_.Exchange([=] {
          session->Stop(path, family, kind);
          return 0;
        });
        return QStringLiteral("failed");
      case PairDecision::KeepPolling:
      case PairDecision::Reopen:
        break;
    }
  }
  // Once the time is up, removal is checked before the receiver is asked, so a vanished receiver
  // is never queried.
  if (tool_.Gone(path)) return QStringLiteral("receiver removed");
  return end("timed out");
}

// The keyboard is attempted only on Current receivers. A first-generation receiver with only the
// keyboard wanted gets a warning and no pairing.
StationReceiver Station::Serve(const QString& path, bool wantMouse, bool wantKeyboard) {
  StationReceiver r;
  r.time = QDateTime::currentDateTime();
  r.path = path;
  Identify(path, r.identity);
  const ReceiverFamily family = ReceiverFamilyOf(r.identity.usagePage);
  const bool keyboardToo = wantKeyboard && family == ReceiverFamily::Current;
  if (!wantMouse && family == ReceiverFamily::FirstGeneration) {
    tool_.print.Warning(QStringLiteral("%1 is a first-generation receiver (FF01), which pairs mice "
                                       "only: nothing to pair")
                            .arg(path));
  }
  tool_.print.Progress(
      QStringLiteral("Receiver %1 (usage page %2) arrived.").arg(path, Hex4(r.identity.usagePage)));
  HidLockAttempt lock = CurrentHidPlatform().TryLockInterface(path);
  // A busy receiver is recorded as failed for each wanted kind without any exchange, and no IDs
  // are read.
  if (lock.busy) {
    tool_.print.Warning(QStringLiteral("%1: receiver busy: another program is pairing").arg(path));
    r.mouse = {wantMouse, QStringLiteral("failed")};
    r.keyboard = {keyboardToo, keyboardToo ? QStringLiteral("failed") : QString()};
    return r;
  }
  // The keyboard ID is read only on Current receivers; a failed read leaves the optional empty.
  const auto readIds = [&](std::optional<uint32_t>& mouse, std::optional<uint32_t>& keyboard) {
    mouse = tool_.Exchange(ReadIdOf(path, true)).id;
    if (family == ReceiverFamily::Current) keyboard = tool_.Exchange(ReadIdOf(path, false)).id;
  };
  readIds(r.mouseBefore, r.keyboardBefore);
  const auto session = std::make_shared<PairingSession>(kCommandLinePairPolicy);
  // Once one kind ends in removal or interruption, the next kind is skipped and stays unattempted.
  const auto run = [&](KindOutcome& outcome, uint8_t kind) {
    if (r.removed || r.interrupted) return;
    outcome.attempted = true;
    outcome.outcome = PairKind(session, path, family, kind);
    r.removed = outcome.outcome == QLatin1String("receiver removed");
    r.interrupted = tool_.Cancelled();
  };
  if (wantMouse) run(r.mouse, kDeviceKindMouse);
  if (keyboardToo) run(r.keyboard, kDeviceKindKeyboard);
  // The IDs after pairing are read only if the receiver is still present.
  if (!r.removed) readIds(r.mouseAfter, r.keyboardAfter);
  return r;
}

// A kind that was not attempted is left out of the text and is null in the JSON. An ID is shown
// only for a paired kind whose ID could be read afterwards.
void Station::PrintResult(const StationReceiver& r) {
  QStringList text{r.path, QStringLiteral("usage page ") + Hex4(r.identity.usagePage)};
  const auto kindText = [&](const char* name, const KindOutcome& kind,
                            const std::optional<uint32_t>& after) {
    if (!kind.attempted) return;
    QString part = QStringLiteral("%1 %2").arg(QLatin1String(name), kind.outcome);
    if (kind.outcome == QLatin1String("paired") && after) part += " ID " + IdText(*after);
    text << part;
  };
  kindText("mouse", r.mouse, r.mouseAfter);
  kindText("keyboard", r.keyboard, r.keyboardAfter);
  QJsonObject object =
      Joined(Joined(EventObject("receiver", r.time), InterfaceObject(r.path, r.identity)),
             {{"mouseIdBefore", IdValue(r.mouseBefore)},
              {"keyboardIdBefore", IdValue(r.keyboardBefore)},
              {"mouseIdAfter", IdValue(r.mouseAfter)},
              {"keyboardIdAfter", IdValue(r.keyboardAfter)},
              {"angle", tool_.options.angle.isEmpty() ? QJsonValue()
                                                      : QJsonValue(tool_.options.angle.toInt())},
              {"mouse", r.mouse.attempted ? QJsonValue(r.mouse.outcome) : QJsonValue()},
              {"keyboard", r.keyboard.attempted ? QJsonValue(r.keyboard.outcome) : QJsonValue()}});
  // A station serves receivers of one usage only; its records, which report prints as the
  // same objects, keep none.
  object.remove(QLatin1String("usage"));
  tool_.print.Result(text.join(QStringLiteral("  ")), object);
}

// Each change first drops the path from the queue, so a path is queued at most once. An arrival of
// a pairable receiver puts it back at the end of the queue.
void Station::TakeChanges(std::deque<QString>& waiting) {
  while (!tool_.watch.changes.empty()) {
    const DeviceWatch::Change change = tool_.watch.changes.front();
    tool_.watch.changes.pop_front();
    std::erase(waiting, change.path);
    HidInterfaceIdentity identity;
    if (change.kind == DeviceChangeEvent::Arrival && Identify(change.path, identity) &&
        IsPairableReceiver(identity)) {
      waiting.push_back(change.path);
    }
  }
}

// Returns kExitFailure when the log cannot be opened or appended to, or when a pairing was
// interrupted; otherwise kExitSuccess.
int Station::Run() {
  StationLog log;
  if (!tool_.options.log.isEmpty()) {
    QString error;
    if (!log.Open(tool_.options.log, &error)) return tool_.print.Error(kExitFailure, error);
  }
  // With neither option given, both kinds are wanted.
  const bool both = !tool_.options.mouse && !tool_.options.keyboard;
  const bool wantMouse = both || tool_.options.mouse;
  const bool wantKeyboard = both || tool_.options.keyboard;
  CurrentHidPlatform().RegisterArrivalNotification(&tool_.watch);
  // Receivers already plugged in when the station starts are served first.
  std::deque<QString> waiting;
  for (const QString& path : PresentReceivers(false)) waiting.push_back(path);
  tool_.print.Progress(
      QStringLiteral("Station ready: plug in a receiver. Ctrl-C ends the station."));

  int done = 0, paired = 0;
  int code = kExitSuccess;
  while (!tool_.Cancelled()) {
    QCoreApplication::processEvents();
    TakeChanges(waiting);
    if (waiting.empty()) {
      tool_.Wait(Tool::kWaitSliceMs);
      continue;
    }
    const QString path = waiting.front();
    waiting.pop_front();
    HidInterfaceIdentity identity;
    // A queued path that has since been removed, or can no longer be identified, is dropped
    // without a record.
    if (tool_.watch.removed.contains(path) || !Identify(path, identity)) continue;

    const StationReceiver r = Serve(path, wantMouse, wantKeyboard);
    PrintResult(r);
    ++done;
    if (r.Paired()) ++paired;
    if (log.IsOpen()) {
      QString error;
      if (!log.Append(StationLog::Row(r, tool_.options.angle), &error)) {
        code = tool_.print.Error(kExitFailure, error, {{"node", path}});
        break;
      }
    }
    // An interrupted record is printed and logged before the station stops.
    if (r.interrupted) {
      code = kExitFailure;
      break;
    }
    // A removed receiver is neither marked done on the line nor waited for.
    if (r.removed) continue;
    if (tool_.line != nullptr) tool_.line->Done(path);
    tool_.print.Progress(QStringLiteral("Unplug the receiver %1.").arg(path));
    // The station holds here until this path is removed or Ctrl-C ends it.
    while (!tool_.Cancelled() && !tool_.watch.removed.contains(path)) {
      tool_.Wait(Tool::kWaitSliceMs);
    }
  }
  // Failed counts every served receiver that did not pair, including busy and removed ones.
  tool_.print.Result(QStringLiteral("receivers done: %1, paired: %2, failed: %3")
                         .arg(done)
                         .arg(paired)
                         .arg(done - paired),
                     Joined(EventObject("summary", QDateTime::currentDateTime()),
                            {{"done", done}, {"paired", paired}, {"failed", done - paired}}));
  return code;
}
