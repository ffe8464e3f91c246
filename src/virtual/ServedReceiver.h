// A virtual receiver answered on a thread of its own.
//
// A program whose own thread makes the transfers (duet-sim --uhid: the wizard's ioctls
// block until the receiver has answered) cannot also answer them on that thread; the
// kernel would wait for a reply that never comes.
#pragma once

#include <string>
#include <thread>
#include <vector>

#include "VirtualReceiver.h"

class ServedReceiver {
 public:
  ServedReceiver(uint16_t usagePage, std::vector<uint8_t> descriptor);
  // Stops serving and removes the device.
  ~ServedReceiver();
  ServedReceiver(const ServedReceiver&) = delete;
  ServedReceiver& operator=(const ServedReceiver&) = delete;

  // Plugs the receiver and starts serving it. False with `error` for the user.
  bool Start(std::string* error);
  // A command line of VirtualReceiver, from any thread.
  std::string Command(const std::string& line) { return receiver_.Command(line); }
  std::string Node() const { return receiver_.Node(); }

 private:
  void Run();

  VirtualReceiver receiver_;
  std::thread thread_;
  int stopFd_ = -1;
};
