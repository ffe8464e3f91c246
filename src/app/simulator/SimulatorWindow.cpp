/*
 * Builds the simulator's control window and forwards every button to a ReceiverBench: one it owns
 * (a SimBench over the given platform) or one handed in. Build lays out the plug buttons, the
 * interface list, the range buttons and the fault pickers once. After that, each action asks the
 * bench for its current paths and acts on one of them or on all of them. RefreshList rebuilds the
 * list from the bench after every plug and unplug.
 */
#include "SimulatorWindow.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "ReceiverBench.h"
#include "SimHidPlatform.h"

namespace {

struct CommandName {
  uint8_t code;
  const char* name;
};
// Each combo entry stores its command byte as item data, and InjectSelectedFault reads that byte
// back, so the code, not the label text, reaches the bench.
constexpr CommandName kCommands[] = {
    {7, "7 read data"},
    {8, "8 write data"},
    {9, "9 start pairing (1st gen)"},
    {11, "11 stop pairing (1st gen)"},
    {26, "26 pair status (1st gen)"},
    {27, "27 start pairing"},
    {28, "28 stop pairing"},
    {29, "29 pair status"},
};

struct FaultName {
  ReceiverFault fault;
  const char* name;
};
// The fault is stored as an int because it travels as QVariant item data; InjectSelectedFault
// casts it back to ReceiverFault.
constexpr FaultName kFaults[] = {
    {ReceiverFault::NoAnswer, "no answer"},
    {ReceiverFault::WrongCommand, "wrong command in reply"},
    {ReceiverFault::WrongByte2, "wrong byte 2 in reply"},
    {ReceiverFault::ShortReply, "short reply"},
    {ReceiverFault::Hang, "no answer for 5 s (hang)"},
};

// Four upper-case, zero-padded hex digits: 0xFF01 gives "FF01", used in both the button text and
// the object name ("plugFF01").
QString PageText(uint16_t usagePage) {
  return QStringLiteral("%1").arg(usagePage, 4, 16, QLatin1Char('0')).toUpper();
}

}  // namespace

// ownBench_ is declared before bench_, so it is built first and bench_ can bind to the SimBench it
// holds.
SimulatorWindow::SimulatorWindow(SimHidPlatform& platform, std::function<int64_t()> clockMs,
                                 QWidget* parent)
    : QWidget(parent, Qt::Window),
      ownBench_(std::make_unique<SimBench>(platform, std::move(clockMs))),
      bench_(*ownBench_) {
  Build();
}

// ownBench_ stays null here, so the window never destroys the caller's bench.
SimulatorWindow::SimulatorWindow(ReceiverBench& bench, QWidget* parent)
    : QWidget(parent, Qt::Window), bench_(bench) {
  Build();
}

SimulatorWindow::~SimulatorWindow() = default;

void SimulatorWindow::Build() {
  setObjectName(QStringLiteral("SimulatorWindow"));
  setWindowTitle(QStringLiteral("Duet simulator"));
  auto* layout = new QVBoxLayout(this);

  auto* plugBox = new QGroupBox(QStringLiteral("Receivers"), this);
  auto* plugLayout = new QGridLayout(plugBox);
  // This order sets the buttons' columns 0 to 3, which is why the list and the unplug button below
  // span four columns.
  const uint16_t pages[] = {0xFF01, 0xFF02, 0xFF03, 0xFFA0};
  int column = 0;
  for (uint16_t page : pages) {
    auto* button = new QPushButton(QStringLiteral("Plug %1").arg(PageText(page)), plugBox);
    button->setObjectName(QStringLiteral("plug%1").arg(PageText(page)));
    connect(button, &QPushButton::clicked, this, [this, page] { PlugReceiver(page); });
    plugLayout->addWidget(button, 0, column++);
  }
  list_ = new QListWidget(plugBox);
  list_->setObjectName(QStringLiteral("interfaces"));
  plugLayout->addWidget(list_, 1, 0, 1, 4);
  auto* unplug = new QPushButton(QStringLiteral("Unplug selected"), plugBox);
  unplug->setObjectName(QStringLiteral("unplug"));
  connect(unplug, &QPushButton::clicked, this, &SimulatorWindow::UnplugSelected);
  plugLayout->addWidget(unplug, 2, 0, 1, 4);
  layout->addWidget(plugBox);

  auto* rangeBox =
      new QGroupBox(QStringLiteral("Into range (pairs if that pairing is open)"), this);
  auto* rangeLayout = new QHBoxLayout(rangeBox);
  auto* mouse = new QPushButton(QStringLiteral("Mouse"), rangeBox);
  mouse->setObjectName(QStringLiteral("mouseIntoRange"));
  connect(mouse, &QPushButton::clicked, this, [this] { BringIntoRange(DeviceKind::Mouse); });
  auto* keyboard = new QPushButton(QStringLiteral("Keyboard"), rangeBox);
  keyboard->setObjectName(QStringLiteral("keyboardIntoRange"));
  connect(keyboard, &QPushButton::clicked, this, [this] { BringIntoRange(DeviceKind::Keyboard); });
  rangeLayout->addWidget(mouse);
  rangeLayout->addWidget(keyboard);
  layout->addWidget(rangeBox);

  auto* faultBox = new QGroupBox(QStringLiteral("Faults (every plugged receiver)"), this);
  auto* faultLayout = new QGridLayout(faultBox);
  command_ = new QComboBox(faultBox);
  for (const CommandName& command : kCommands)
    command_->addItem(QLatin1String(command.name), command.code);
  fault_ = new QComboBox(faultBox);
  for (const FaultName& fault : kFaults)
    fault_->addItem(QLatin1String(fault.name), static_cast<int>(fault.fault));
  times_ = new QComboBox(faultBox);
  // These values pass unchanged to InjectFault as `times`; "always" is -1.
  times_->addItem(QStringLiteral("always"), -1);
  times_->addItem(QStringLiteral("once"), 1);
  times_->addItem(QStringLiteral("3 times"), 3);
  auto* inject = new QPushButton(QStringLiteral("Inject"), faultBox);
  connect(inject, &QPushButton::clicked, this, &SimulatorWindow::InjectSelectedFault);
  auto* clear = new QPushButton(QStringLiteral("Clear faults"), faultBox);
  connect(clear, &QPushButton::clicked, this, &SimulatorWindow::ClearFaults);
  faultLayout->addWidget(new QLabel(QStringLiteral("Command"), faultBox), 0, 0);
  faultLayout->addWidget(command_, 0, 1);
  faultLayout->addWidget(new QLabel(QStringLiteral("Fault"), faultBox), 1, 0);
  faultLayout->addWidget(fault_, 1, 1);
  faultLayout->addWidget(times_, 2, 1);
  faultLayout->addWidget(inject, 3, 0);
  faultLayout->addWidget(clear, 3, 1);
  layout->addWidget(faultBox);

  problem_ = new QLabel(this);
  problem_->setObjectName(QStringLiteral("problem"));
  problem_->setWordWrap(true);
  problem_->hide();
  layout->addWidget(problem_);

  // Lists whatever the bench already holds, such as receivers plugged on a handed-in bench before
  // the window existed.
  RefreshList();
}

// The label is reset on every call, so a plug with no reason hides the error of an earlier
// failure. The list is refreshed whether or not the plug succeeded.
QString SimulatorWindow::PlugReceiver(uint16_t usagePage, QString* error) {
  QString why;
  QString path = bench_.Plug(usagePage, &why);
  problem_->setText(why);
  problem_->setVisible(!why.isEmpty());
  if (error) *error = why;
  RefreshList();
  return path;
}

// An empty bench returns at once. Otherwise the fallback is the last path the bench reports, and a
// selected item overrides it with the path kept in its user-role data rather than its display
// text.
void SimulatorWindow::UnplugSelected() {
  const QStringList paths = bench_.Paths();
  if (paths.isEmpty()) return;
  QString path = paths.last();
  if (const QListWidgetItem* item = list_->currentItem())
    path = item->data(Qt::UserRole).toString();
  bench_.Unplug(path);
  RefreshList();
}

// Every receiver is asked in turn, even after one has paired, so the count is the number of
// receivers that paired the device.
int SimulatorWindow::BringIntoRange(DeviceKind kind) {
  int paired = 0;
  for (const QString& path : bench_.Paths()) {
    if (bench_.BringIntoRange(path, kind)) ++paired;
  }
  return paired;
}

// One fault choice goes to every plugged receiver; a receiver plugged afterwards does not get it.
void SimulatorWindow::InjectSelectedFault() {
  const auto command = static_cast<uint8_t>(command_->currentData().toInt());
  const auto fault = static_cast<ReceiverFault>(fault_->currentData().toInt());
  const int times = times_->currentData().toInt();
  for (const QString& path : bench_.Paths()) bench_.InjectFault(path, command, fault, times);
}

void SimulatorWindow::ClearFaults() {
  for (const QString& path : bench_.Paths()) bench_.ClearFaults(path);
}

// clear() deletes the old items, so any selection is lost after a plug or unplug. The path is
// stored apart from the Describe text because UnplugSelected needs the path itself.
void SimulatorWindow::RefreshList() {
  list_->clear();
  for (const QString& path : bench_.Paths()) {
    auto* item = new QListWidgetItem(bench_.Describe(path), list_);
    item->setData(Qt::UserRole, path);
  }
}
