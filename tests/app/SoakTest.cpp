// A long run of random receiver faults under the pages and the console: a seeded schedule
// makes exchanges go unanswered, answer with a wrong command byte or a wrong byte 2, answer
// short, or loses the receiver and plugs it in again, while a random user pairs, answers,
// goes back, closes and finishes. After every step the run checks what must hold whatever
// the receiver did:
//   - a read-modify-write whose read failed writes nothing;
//   - Back, Close, Finish, the console's stop timer and a lost receiver leave no pairing
//     open on a receiver, unless the stop sent for it was itself lost;
//   - nothing stops a pairing the program has called successful;
//   - nothing crashes.
// DUET_SOAK_EXCHANGES (default 12000) and DUET_SOAK_SEED (default 2402) set the run; every
// failure names the seed and the step.
#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>

#include "Hid_par2402.h"
#include "TAdvPopupMenu.h"
#include "TestEnvironment.h"
#include "WizardFixture.h"

namespace {

constexpr uint8_t kRead = 7, kWrite = 8, kV1Start = 9, kV1Stop = 11, kStart = 27, kStop = 28,
                  kStatus = 29;

// The simulated platform with the fault schedule in front of every exchange, and the
// watcher of what the program sends.
class SoakPlatform : public SimHidPlatform {
 public:
  explicit SoakPlatform(unsigned seed) : rng_(seed) {}

  long exchanges = 0;
  std::vector<std::string> violations;
  // Set while nothing may stop what has paired: the polls, the confirmation and finish
  // pages, the console's stop timer and the program's end. (Back on a pairing page and the
  // reset after a device change stop both kinds by design; a paired kind ignores it.)
  bool guardSuccess = false;
  std::string where;  // the step being run, for the messages
  // The path a lost-receiver fault unplugged, to plug in again later; empty if none.
  QString lost;
  std::shared_ptr<ReceiverModel> lostModel;
  HidInterfaceIdentity lostIdentity;

  // Per receiver and device kind (1 mouse, 2 keyboard): stops sent since the watch began,
  // whether the last stop was lost on the way (until that kind starts again: nothing
  // retries a lost stop), and kinds the program called paired.
  struct Watch {
    bool stopSent[3] = {};
    bool stopLost[3] = {};
    bool succeeded[3] = {};
  };
  std::map<const ReceiverModel*, Watch> watch;

  void BeginWatch() {
    for (auto& [model, w] : watch) {
      for (int k = 1; k <= 2; ++k) w.stopSent[k] = false;
    }
  }

  bool SetFeature(const QString& path, const uint8_t* buffer, size_t size,
                  TransferTrouble* why) override {
    ReceiverModel* model = Receiver(path);
    const uint8_t command = size > 2 ? buffer[2] : 0;
    const uint8_t first = size > 4 ? buffer[4] : 0;
    if (failedRead_ && failedRead_->first == path && command == kWrite &&
        first == failedRead_->second) {
      violations.push_back(where + ": wrote address " + std::to_string(first) +
                           " after its read failed");
    }
    failedRead_.reset();
    if (model) {
      ++exchanges;
      ScheduleFault(path, model, command);
    }
    model = Receiver(path);  // the fault may have unplugged it
    const bool ok = SimHidPlatform::SetFeature(path, buffer, size, why);
    lastCommand_ = command;
    lastAddress_ = first;
    if (command == kRead && !ok) failedRead_ = {path, first};
    if (command == kStatus && !ok) statusUnknown_ = true;
    if (model) {
      Watch& w = watch[model];
      const int kind = command == kV1Stop || command == kV1Start ? 1 : first;
      // Each family heeds only its own stop.
      const uint8_t stop = model->family() == ReceiverFamily::FirstGeneration ? kV1Stop : kStop;
      if (command == stop && kind >= 1 && kind <= 2) {
        // Unless the program's last look at the status went unanswered: it stops what it
        // cannot tell from a pairing still open.
        if (guardSuccess && !statusUnknown_ && w.succeeded[kind] && command == kStop) {
          violations.push_back(where + ": stop " + std::to_string(kind) +
                               " after the program called it paired");
        }
        w.stopSent[kind] = true;
        w.stopLost[kind] = !ok;
      }
      // A new attempt: what was paired before may be stopped again.
      if (command == kStart || command == kV1Start) {
        w.succeeded[1] = w.succeeded[2] = false;
        if (ok && kind >= 1 && kind <= 2) w.stopLost[kind] = false;
      }
    }
    return ok;
  }

  bool GetFeature(const QString& path, uint8_t* buffer, size_t size,
                  TransferTrouble* why) override {
    const bool ok = SimHidPlatform::GetFeature(path, buffer, size, why);
    if (lastCommand_ == kRead &&
        (!ok || buffer[0] != 3 || buffer[1] != kRead || buffer[2] != 0x12)) {
      failedRead_ = {path, lastAddress_};
    }
    if (lastCommand_ == kStatus) statusUnknown_ = !ok || buffer[0] != 3 || buffer[1] != kStatus;
    return ok;
  }

  // One fault in eight exchanges; one exchange in 400 loses the receiver.
  void ScheduleFault(const QString& path, ReceiverModel* model, uint8_t command) {
    const unsigned roll = rng_() % 400;
    if (roll == 0 && lost.isEmpty()) {
      lostModel = SharedReceiver(path);
      lostIdentity = Interface(path)->identity;
      lost = path;
      Unplug(path);
      ++faults_["unplug"];
      return;
    }
    if (roll >= 50) return;
    static const ReceiverFault kFaults[] = {ReceiverFault::NoAnswer, ReceiverFault::WrongCommand,
                                            ReceiverFault::WrongByte2, ReceiverFault::ShortReply};
    static const char* const kNames[] = {"no answer", "wrong command", "wrong byte 2", "short"};
    const int which = static_cast<int>(rng_() % 4);
    model->InjectFault(command, kFaults[which], 1);
    ++faults_[kNames[which]];
  }

  // Plugs the lost receiver in again; unplugging cut its power, so its pairing is over but
  // its stored IDs remain.
  QString Replug() {
    SimInterface replugged;
    replugged.identity = lostIdentity;
    replugged.receiver = lostModel->PoweredUpAgain();
    lost.clear();
    lostModel.reset();
    ++faults_["replug"];
    return Plug(replugged);
  }

  std::string FaultCounts() const {
    std::string text;
    for (const auto& [name, count] : faults_) {
      text += (text.empty() ? "" : ", ") + name + " " + std::to_string(count);
    }
    return text;
  }

 private:
  std::mt19937 rng_;
  std::optional<std::pair<QString, uint8_t>> failedRead_;
  uint8_t lastCommand_ = 0;
  bool statusUnknown_ = false;
  uint8_t lastAddress_ = 0;
  std::map<std::string, long> faults_;
};

class Soak : public WizardFixture {
 protected:
  void SetUp() override {
    WizardFixture::SetUp();
    SetHidPlatform(&soak);
    rng.seed(seed);
  }
  void TearDown() override {
    WizardFixture::TearDown();
    SetHidPlatform(nullptr);
  }

  const unsigned seed = static_cast<unsigned>(EnvNumber("DUET_SOAK_SEED", 2402));
  const long target = EnvNumber("DUET_SOAK_EXCHANGES", 12000);
  SoakPlatform soak{seed * 7919u + 1};
  std::mt19937 rng;
  long step = 0;
  long sessions = 0;

  unsigned Roll(unsigned n) { return rng() % n; }

  // The last actions, named in every violation.
  std::deque<std::string> trail;
  void Note(const std::string& action) {
    trail.push_back(action);
    if (trail.size() > 40) trail.pop_front();
    soak.where = "seed " + std::to_string(seed) + ", step " + std::to_string(step) + " (";
    for (const std::string& a : trail) soak.where += a + (&a == &trail.back() ? ")" : ", ");
  }

  // A new run of the program: every page made afresh, the main page's checks done.
  void NewSession() {
    wizard->DestroyPages();
    wizard = std::make_unique<Wizard>(ExeFolder());
    ResetTerminationRequest();
    MakeWizardPages();
    MakeConsole();
    StartWizard();
    ++sessions;
  }

  void Click(QWidget* page, const char* name) {
    Note(page->objectName().toStdString() + "." + name);
    if (auto* button = page->findChild<QAbstractButton*>(QLatin1String(name))) button->click();
    Settle();  // what the click handed to the receivers' channels has gone out
  }

  ReceiverModel* Present() {
    for (const QString& path : soak.Paths()) {
      if (ReceiverModel* model = soak.Receiver(path)) return model;
    }
    return nullptr;
  }

  bool ConsolePairing() const {
    return TestForm->mousePairing || TestForm->keyboardPairing ||
           TestForm->tm_GetV1PairStatus.isActive();
  }

  // After an action that must close every pairing: nothing is open whose stop was not lost.
  void ExpectNothingOpen(const char* action, bool mouse = true, bool keyboard = true,
                         const QString& only = QString()) {
    for (const QString& path : soak.Paths()) {
      if (!only.isEmpty() && path != only) continue;
      const ReceiverModel* model = soak.Receiver(path);
      if (!model) continue;
      const SoakPlatform::Watch& w = soak.watch[model];
      for (int kind = 1; kind <= 2; ++kind) {
        if (!(kind == 1 ? mouse : keyboard)) continue;
        if (model->PairingOpen(static_cast<DeviceKind>(kind)) && !w.stopLost[kind]) {
          soak.violations.push_back(soak.where + ": " + action + " left kind " +
                                    std::to_string(kind) + " pairing" +
                                    (w.stopSent[kind] ? "" : " without a stop"));
        }
      }
    }
  }

  void MarkSucceeded(int kind) {
    if (ReceiverModel* model = Present()) soak.watch[model].succeeded[kind] = true;
  }

  // One poll of every timer that runs, as a second of the clock would fire them.
  void Tick() {
    Note("tick");
    soak.guardSuccess = true;
    for (const QString& path : soak.Paths()) {
      if (ReceiverModel* model = soak.Receiver(path)) model->AdvanceTime(1000);
    }
    // Each handler's exchange is done before what it decided is looked at.
    if (MousePairForm->isVisible()) {
      if (MousePairForm->tm_GetPairStatus.isActive()) MousePairForm->tm_GetPairStatusTimer();
      if (MousePairForm->tm_GetV1PairStatus.isActive()) MousePairForm->tm_GetV1PairStatusTimer();
      Settle();
      if (MouseCheckForm->isVisible()) MarkSucceeded(1);
    }
    if (KeyboardPairForm->isVisible() && KeyboardPairForm->tm_GetPairStatus.isActive()) {
      KeyboardPairForm->tm_GetPairStatusTimer();
      Settle();
      if (KeyboardCheckForm->isVisible()) MarkSucceeded(2);
    }
    // The console's timers run on while it is hidden.
    const bool mouse = TestForm->mousePairing, keyboard = TestForm->keyboardPairing;
    if (TestForm->tm_GetPairStatus.isActive()) TestForm->tm_GetPairStatusTimer();
    Settle();
    if (mouse && !TestForm->mousePairing) MarkConsoleEnd(1);
    if (keyboard && !TestForm->keyboardPairing) MarkConsoleEnd(2);
    if (TestForm->tm_GetV1PairStatus.isActive()) TestForm->tm_GetV1PairStatusTimer();
    Settle();
    if (TestForm->tm_SetPairStop.isActive() && ++consoleStopTicks >= 15) {
      consoleStopTicks = 0;
      // Only what the console started is its timer's to stop, on the receiver it names (its
      // list follows device changes only while it is shown).
      const bool consoleMouse = TestForm->mousePairing;
      const bool consoleKeyboard = TestForm->keyboardPairing;
      const QString consolePath =
          TestForm->findChild<QComboBox*>(QStringLiteral("cb_UsbDeviceList"))
              ->currentText()
              .section(QLatin1Char(' '), 0, 0);
      soak.BeginWatch();
      TestForm->tm_SetPairStopTimer();
      Settle();
      if (!consolePath.isEmpty()) {
        ExpectNothingOpen("the console's stop timer", consoleMouse, consoleKeyboard, consolePath);
      }
    }
    if (!TestForm->tm_SetPairStop.isActive()) consoleStopTicks = 0;
    soak.guardSuccess = false;
  }
  int consoleStopTicks = 0;
  bool lossSeen = false;

  // Once the loss of the receiver has been handled, no pairing page is left. Checked then
  // only: a page the user opens later on the grey label polls the receiver it was shown
  // until Back, as on any receiver that does not answer.
  void CheckLoss() {
    if (soak.lost.isEmpty() || lossSeen) return;
    lossSeen = true;
    if (MousePairForm->isVisible() || KeyboardPairForm->isVisible()) {
      soak.violations.push_back(soak.where + ": a pairing page stayed after the receiver went");
    }
  }

  // A console pairing that ended on a tick ended as paired only when its label says so.
  void MarkConsoleEnd(int kind) {
    const char* label = kind == 1 ? "lb_MouseStatus" : "lb_KeyboardStatus";
    const QString text = TestForm->findChild<QLabel*>(QLatin1String(label))->text();
    if (text.contains(QStringLiteral("成功"))) MarkSucceeded(kind);
  }

  void BringIntoRange() {
    Note("in range");
    if (ReceiverModel* model = Present()) model->BringIntoRange(kDeviceKinds[Roll(2)]);
  }

  // The program ends: Close on any page, or Finish.
  void EndSession(const char* action, QWidget* page, const char* button) {
    soak.BeginWatch();
    soak.guardSuccess = true;
    Click(page, button);
    Settle();
    soak.guardSuccess = false;
    if (!TerminationRequested()) {
      soak.violations.push_back(soak.where + ": " + action + " did not end the program");
    }
    ExpectNothingOpen(action);
    NewSession();
  }

  void UserStep() {
    if (TerminationRequested()) {
      NewSession();
      return;
    }
    const unsigned r = Roll(100);
    if (r < 35) {
      Tick();
    } else if (r < 45) {
      BringIntoRange();
    } else if (MousePairForm->isVisible() || KeyboardPairForm->isVisible()) {
      QWidget* page =
          MousePairForm->isVisible() ? static_cast<QWidget*>(MousePairForm) : KeyboardPairForm;
      if (r < 85) {
        Tick();
      } else if (r < 97) {
        // A pairing the console runs in the background is the console's to end.
        const bool console = ConsolePairing();
        soak.BeginWatch();
        Click(page, "advspbtn_Back");
        if (!console) ExpectNothingOpen("Back");
      } else {
        EndSession("Close", page, "advspbtn_Close");
      }
    } else if (MouseCheckForm->isVisible() || KeyboardCheckForm->isVisible()) {
      QWidget* page =
          MouseCheckForm->isVisible() ? static_cast<QWidget*>(MouseCheckForm) : KeyboardCheckForm;
      soak.guardSuccess = true;
      if (r < 80) {
        const bool works = Roll(3) != 0;
        Click(page, works ? "rb_Success" : "rb_Fail");
        // "Does not work" pairs anew: its start may stop what it likes.
        soak.guardSuccess = works;
        Click(page, "advspbtn_Next");
      } else if (r < 95) {
        Click(page, "advspbtn_Back");
      } else {
        EndSession("Close", page, "advspbtn_Close");
      }
    } else if (FinishForm->isVisible()) {
      if (r < 80) {
        EndSession("Finish", FinishForm, "advspbtn_Finish");
      } else if (r < 95) {
        soak.guardSuccess = true;
        Click(FinishForm, "advspbtn_Back");
      } else {
        EndSession("Close", FinishForm, "advspbtn_Close");
      }
    } else if (TestForm->isVisible()) {
      if (r < 65) {
        if (Roll(2)) {
          Note("console mouse");
          TestForm->btn_MousePairClick();
        } else {
          Note("console keyboard");
          TestForm->btn_KeyboardPairClick();
        }
      } else if (r < 95) {
        Note("console close");
        TestForm->close();
      } else {
        Note("console read");
        TestForm->btn_MouseIDReadClick();
      }
    } else {
      // The main page.
      if (r < 75) {
        const QList<QAction*> items = MainForm->advpm_Model->Items();
        if (Roll(2) && !items.isEmpty()) {
          items.at(static_cast<qsizetype>(Roll(static_cast<unsigned>(items.size()))))->trigger();
        } else {
          Click(MainForm, "rb_KeyboardPair");
        }
        Click(MainForm, "advspbtn_Next");
      } else if (r < 97) {
        Note("console open");
        dialogs.QueueInput(QStringLiteral("964"));
        MainForm->lb_DeviceArrivalClick();
      } else {
        EndSession("Close", MainForm, "advspbtn_Close");
      }
    }
  }
};

TEST_F(Soak, RandomFaultsNeverBreakThePagesOrTheConsole) {
  const auto start = std::chrono::steady_clock::now();
  soak.PlugReceiver(0xFF01 + static_cast<uint16_t>(Roll(3)));
  NewSession();
  while (soak.exchanges < target && soak.violations.empty()) {
    ++step;
    if (!soak.lost.isEmpty()) {
      // The receiver comes back a few steps after it went.
      Note("receiver lost");
      soak.BeginWatch();
      Settle();
      CheckLoss();
      if (Roll(4) == 0) {
        Note("receiver back");
        lossSeen = false;
        soak.Replug();
        Settle();
        ExpectNothingOpen("plugging the lost receiver in again");
        CheckLoss();  // the reset on its arrival may lose it again
      }
    }
    UserStep();
    Settle();
    CheckLoss();
    soak.guardSuccess = false;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (const std::string& violation : soak.violations) ADD_FAILURE() << violation;
  std::printf("soak: seed %u, %ld exchanges, %ld steps, %ld program runs, %.1f s; faults: %s\n",
              seed, soak.exchanges, step, sessions, seconds, soak.FaultCounts().c_str());
  if (HasFailure()) std::printf("soak: failed with seed %u (DUET_SOAK_SEED=%u)\n", seed, seed);
}

}  // namespace
