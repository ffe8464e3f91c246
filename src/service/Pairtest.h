// The service console: an ordinary framed window for engineers, reached from the main page
// with a password. It knows the wizard only through TestFormHost, so it can grow without
// pulling in the pages.
#pragma once

#include <QPoint>
#include <QWidget>

// What the console needs from the page that opened it.
class TestFormHost {
 public:
  virtual ~TestFormHost() = default;
  // Brings the main page back, visible, with its top-left corner at `topLeft`.
  virtual void ReturnMainPage(const QPoint& topLeft) = 0;
};

class TTestForm : public QWidget {
  Q_OBJECT

 public:
  // `host` is not owned and must outlive the console (nullptr: closing only hides).
  explicit TTestForm(TestFormHost* host, QWidget* parent = nullptr);

  // Rebuilds the list of HID interfaces; called on every device arrival or removal while
  // the console is shown.
  void RefreshDeviceList();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void FormCreate();
  void FormClose();

  TestFormHost* host_;
  bool placed_ = false;
};

// The program's one console, created last of the pages.
extern TTestForm* TestForm;
