// What the service console needs from the page that opened it: the way back to the main
// page. The console knows the wizard through this alone, so it never depends on the pages.
#pragma once

#include <QPoint>

class TestFormHost {
 public:
  virtual ~TestFormHost() = default;
  // Brings the main page back, visible, with its top-left corner at `topLeft`.
  virtual void ReturnMainPage(const QPoint& topLeft) = 0;
};
