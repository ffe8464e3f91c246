// A simulated platform installed as the current HID platform for one test.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "HidPlatform.h"
#include "SimHidPlatform.h"

// Readable failure messages for texts.
inline std::ostream& operator<<(std::ostream& os, const QString& text) {
  return os << text.toStdString();
}
inline void PrintTo(const QString& text, std::ostream* os) {
  *os << '"' << text << '"';
}

class SimPlatformTest : public ::testing::Test {
 protected:
  void SetUp() override { SetHidPlatform(&platform); }
  void TearDown() override { SetHidPlatform(nullptr); }

  SimHidPlatform platform;
};
