/*
 * Keeps a command responsive while it waits on a receiver. Wait and WhileWaiting interleave short
 * sleeps with Qt event processing, so device changes reach the watch, and they move the simulated
 * line when there is one. WaitForPairing polls duetctl's pairing session through ExchangePairing
 * about once a second, timed by the clock rather than by counting polls. When the wait ends it
 * closes the session with End, so a kind that paired in the meantime still counts. SelectReceiver
 * sets path and usagePage, which the transfer methods and their errors rely on, and TransferFailed
 * uses GoneAfterFailure to tell an unplugged receiver apart from one that did not answer.
 */
#include "Tool.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>

#include "Format.h"
#include "Hid_par2402.h"
#include "IO_HID.h"
#include "ReceiverModel.h"
#include "Receivers.h"
#include "SimulatedLine.h"

bool Tool::Cancelled() const {
  // clock.cancelled may be empty and is tested before it is called. Output that can no longer be
  // written counts as a stop, because nothing more could be reported.
  return (clock.cancelled && clock.cancelled()) || print.OutputBroken();
}

void Tool::Wait(int ms) {
  // The end time is fixed once, and each slice sleeps at most kWaitSliceMs. For example, Wait(250)
  // sleeps 100, 100 and then 50 ms before `left` reaches zero.
  const int64_t end = clock.nowMs() + ms;
  while (!Cancelled()) {
    const int64_t left = end - clock.nowMs();
    if (left <= 0) break;
    clock.sleepMs(static_cast<int>(std::min<int64_t>(left, kWaitSliceMs)));
    QCoreApplication::processEvents();
    // Events are processed again after the line moves, so whatever that move queued is handled in
    // this slice rather than the next.
    if (line != nullptr) {
      line->Advance();
      QCoreApplication::processEvents();
    }
  }
}

void Tool::WhileWaiting() {
  QCoreApplication::processEvents();
  if (line != nullptr) line->Advance();
  // waitingSaid makes the warning appear once per Tool. It is written under errorLock because the
  // workers' frame trace also writes to standard error.
  if (Cancelled() && !waitingSaid) {
    waitingSaid = true;
    std::lock_guard guard(errorLock);
    print.Warning(QStringLiteral("stopping: waiting for the receiver%1 to answer first (the "
                                 "system gives it up to 5 s)")
                      .arg(path.isEmpty() ? QString() : QStringLiteral(" at ") + path));
  }
}

DeviceKind Tool::Kind() const {
  // The default is kept only if parsing fails.
  DeviceKind kind = DeviceKind::Mouse;
  // The options were checked: the word is one of the two.
  ParseDeviceKind(options.words.at(1).toStdString(), &kind);
  return kind;
}

void Tool::BringSimulatedDevice(DeviceKind kind) {
  if (simulated == nullptr) return;
  // On the worker, between transfers: the model is the worker's while a command runs.
  Exchange([model = simulated, kind] { return model->BringIntoRange(kind); });
}

PairWait Tool::WaitForPairing(ReceiverChannel& channel, DeviceKind kind,
                              const std::function<void(int64_t)>& beforePoll,
                              const std::function<void()>& noAnswer) {
  const QString& node = channel.Path();
  // Ends the session with End(true). If the receiver reports that `kind` paired, the result is
  // Paired with its ID; otherwise it is the outcome passed in.
  const auto end = [&](PairOutcome otherwise) {
    const PairingSession::EndResult result =
        ExchangePairing(channel, [](PairingSession& session) { return session.End(true); });
    const auto& of = result.Of(kind);
    if (of.decision == PairDecision::Paired) return PairWait{PairOutcome::Paired, of.pairedId};
    return PairWait{otherwise, {}};
  };
  const int64_t begin = clock.nowMs();
  // timeoutSeconds is widened before the multiplication so the milliseconds cannot overflow an
  // int.
  const int64_t deadline = begin + int64_t{options.timeoutSeconds} * 1000;
  for (int64_t left; (left = deadline - clock.nowMs()) > 0;) {
    // The count-down rounds up: 1500 ms left shows 2, and 1 ms left shows 1.
    print.CountDown(static_cast<int>((left + 999) / 1000));
    // Each turn waits at most a second, and the last turn waits only what is left.
    Wait(static_cast<int>(std::min<int64_t>(left, 1000)));
    // A receiver pulled out cannot be asked what it paired.
    if (Gone(node)) return {PairOutcome::ReceiverRemoved, {}};
    if (Cancelled()) return end(PairOutcome::Interrupted);
    beforePoll(clock.nowMs() - begin);
    const PairingSession::TickResult tick =
        ExchangePairing(channel, [](PairingSession& session) { return session.Tick(); });
    // A poll that timed out is reported but does not end the wait.
    if (tick.trouble.timedOut) noAnswer();
    switch (tick.Of(kind).decision) {
      case PairDecision::Paired:
        return {PairOutcome::Paired, tick.Of(kind).pairedId};
      case PairDecision::Failed:
        // A failed kind is stopped rather than ended. The lambda's 0 only gives the call a result.
        ExchangePairing(channel, [kind](PairingSession& session) {
          session.Stop(kind);
          return 0;
        });
        return {PairOutcome::Failed, {}};
      case PairDecision::KeepPolling:
      // Reopen is treated here like KeepPolling.
      case PairDecision::Reopen:
        break;
    }
  }
  // The last wait may have seen the receiver go, so removal is tested again before the final End.
  if (Gone(node)) return {PairOutcome::ReceiverRemoved, {}};
  return end(PairOutcome::TimedOut);
}

bool Tool::Gone(const QString& node) {
  // Events are taken first so watch.removed is current. The node is also probed, which catches a
  // removal the watch has not yet seen.
  QCoreApplication::processEvents();
  return watch.removed.contains(node) ||
         !GetHidDeviceInfo(node, nullptr, nullptr, nullptr, nullptr, nullptr);
}

bool Tool::GoneAfterFailure(const QString& node) {
  // Polls until the removal shows, the settle time runs out or the user stops. False means the
  // failure was something other than removal.
  const int64_t until = clock.nowMs() + kRemovalSettleMs;
  while (!Gone(node)) {
    if (clock.nowMs() >= until || Cancelled()) return false;
    Wait(kWaitSliceMs);
  }
  return true;
}

int Tool::SelectReceiver() {
  if (!options.device.isEmpty()) {
    path = options.device;
    // Only a name starting with '/' is checked as a file, which gives a clearer error than the HID
    // probe.
    const bool file = path.startsWith(u'/');
    if (file && !QFileInfo::exists(path)) {
      return print.Error(kExitFailure, QStringLiteral("%1 does not exist").arg(path));
    }
    if (!GetHidDeviceInfo(path, nullptr, nullptr, &usagePage, nullptr, nullptr)) {
      return print.Error(
          kExitFailure,
          QStringLiteral("%1 is not a HID node: name a receiver's hidraw node (duetctl list "
                         "shows them)")
              .arg(path));
    }
  } else {
    const QStringList found = PresentReceivers(false);
    if (found.isEmpty()) {
      QString message = QStringLiteral("no receiver found");
      if (CountFfa0Receivers() > 0) {
        message += QStringLiteral(
            " (only a receiver of usage page FFA0, which its own configuration program "
            "serves)");
      }
      return print.Error(
          kExitFailure,
          message + QStringLiteral(". Plug in the receiver, or name its node with --device PATH."));
    }
    if (found.size() > 1) {
      return print.Error(kExitFailure,
                         QStringLiteral("several receivers found: %1. Choose one with "
                                        "--device PATH.")
                             .arg(found.join(QStringLiteral(", "))));
    }
    path = found.first();
    print.Name("node", path);
    // The node is read again because the receiver may have left after it was listed; this read
    // also fills usagePage.
    if (!GetHidDeviceInfo(path, nullptr, nullptr, &usagePage, nullptr, nullptr)) {
      return print.Error(kExitFailure, QStringLiteral("the receiver at %1 went away").arg(path));
    }
  }
  // Both branches reach this point with usagePage set from the node.
  if (ReceiverFamilyOf(usagePage) == ReceiverFamily::None) {
    // Report-3 frames mean something else to other devices; never send them blindly.
    return print.Error(kExitFailure,
                       QStringLiteral("%1 has usage page %2, not a receiver this tool drives "
                                      "(FF01, FF02, FF03)")
                           .arg(path, Hex4(usagePage)));
  }
  return kExitSuccess;
}

int Tool::TransferFailed(const QString& what, const TransferTrouble& trouble) {
  const int error = trouble.openError;
  // A permission error is reported at once, without waiting for a removal.
  if (error == EACCES || error == EPERM) {
    return print.Error(
        kExitFailure,
        QStringLiteral("permission denied on %1: this user may not open the receiver's node. "
                       "The udev rule installed with Duet gives the logged-in user access to "
                       "it; install the rule, re-plug the receiver and try again.")
            .arg(path));
  }
  // Removal is tested before the timeout because a receiver pulled out mid-transfer can also fail
  // by timing out.
  if (GoneAfterFailure(path))
    return print.Error(kExitFailure, QStringLiteral("receiver unplugged"));
  if (trouble.timedOut) {
    return print.Error(kExitFailure,
                       QStringLiteral("could not %1: the receiver did not answer within 5 s (%2)")
                           .arg(what, path));
  }
  return print.Error(kExitFailure, QStringLiteral("could not %1: the receiver at %2 did not "
                                                  "answer")
                                       .arg(what, path));
}

int Tool::Busy() const {
  return print.Error(kExitFailure, QStringLiteral("receiver busy: another program is pairing"));
}
