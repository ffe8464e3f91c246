// The small control window of duet-sim: plug and unplug simulated receivers, bring a mouse
// or a keyboard into range, and make a receiver misbehave.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>

#include "DeviceKind.h"

class QComboBox;
class QLabel;
class QListWidget;
class ReceiverBench;
class SimHidPlatform;

class SimulatorWindow : public QWidget {
  Q_OBJECT

 public:
  // `platform` is not owned and must outlive the window. `clockMs` (optional) is the
  // monotonic clock every plugged receiver follows, so first-generation pairing windows
  // close in real time.
  explicit SimulatorWindow(SimHidPlatform& platform, std::function<int64_t()> clockMs = {},
                           QWidget* parent = nullptr);
  // The receivers of `bench` (not owned; it must outlive the window), such as virtual
  // receivers on the kernel.
  explicit SimulatorWindow(ReceiverBench& bench, QWidget* parent = nullptr);
  ~SimulatorWindow() override;

  // Plugs a receiver of usage page `usagePage` (0xFF01, 0xFF02, 0xFF03 or 0xFFA0); the
  // empty text when that failed, with the reason shown in the window and in `error`.
  QString PlugReceiver(uint16_t usagePage, QString* error = nullptr);
  // Unplugs the interface selected in the list (the last one when none is selected).
  void UnplugSelected();
  // Brings a device of `kind` into range of every plugged receiver; returns how many paired
  // it.
  int BringIntoRange(DeviceKind kind);
  // Applies the fault chosen in the window to every plugged receiver, or clears them all.
  void InjectSelectedFault();
  void ClearFaults();

 private:
  void Build();
  void RefreshList();

  std::unique_ptr<ReceiverBench> ownBench_;
  ReceiverBench& bench_;
  QListWidget* list_ = nullptr;
  QLabel* problem_ = nullptr;
  QComboBox* command_ = nullptr;
  QComboBox* fault_ = nullptr;
  QComboBox* times_ = nullptr;
};
