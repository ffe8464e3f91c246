// A receiver on the running kernel: the receiver model served through /dev/uhid, or as a
// USB device on dummy_hcd.
//
// Programs see a real /dev/hidrawN with the receiver's USB identity and descriptor; their
// feature transfers reach the model through the kernel's HID core (and on USB through
// usbhid's control transfers). The receiver can be unplugged (the device is destroyed, or
// on USB disconnected) and plugged again (with a fresh node); its memory (IDs, flags,
// angle) survives that like a receiver's own storage, its pairing state does not.
//
// Commands, one per line, as the control folder or standard input carry them:
//   mouse | keyboard                    a device of that kind comes into range
//   unplug | plug
//   fault COMMAND no-answer|wrong-command|wrong-byte2|short-reply|hang [TIMES]
//                                       (hang: the request is never answered, so the
//                                       kernel gives up after its own 5 s; on USB only
//                                       commands with a reply take no-answer and hang,
//                                       since a control write ends once its data is in)
//   clear-faults
//   status                              where it is plugged and the pairing states
// Each gives one line of answer.
//
// Thread-safe: one thread may serve the kernel's requests while others send commands.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "KernelHidDevice.h"
#include "ReceiverModel.h"

class VirtualReceiver {
 public:
  enum class Bus { Uhid, Usb };

  // `usagePage` 0xFF01, 0xFF02, 0xFF03 or 0xFFA0; `descriptor` the interface's report
  // descriptor (ReceiverDescriptor), holding a feature report 3 of 72 bytes with its ID.
  VirtualReceiver(uint16_t usagePage, std::vector<uint8_t> descriptor, Bus bus = Bus::Uhid);
  ~VirtualReceiver();
  VirtualReceiver(const VirtualReceiver&) = delete;
  VirtualReceiver& operator=(const VirtualReceiver&) = delete;

  // Every frame a program sent, one line of hex each, flushed as it arrives; replies as
  // "< " lines when `replies` is set. False with `error` when the file cannot be opened.
  bool LogFramesTo(const std::string& file, bool replies, std::string* error);

  // Creates the device and serves it until its hidraw node is there. False with `error`
  // for the user.
  bool Plug(std::string* error);
  void Unplug();
  bool Plugged() const;
  // The node while plugged, e.g. "/dev/hidraw0".
  std::string Node() const;

  // For poll(): readable when the kernel has a request; -1 until the first Plug. It stays
  // the same across unplug and plug.
  int Fd() const;
  // Answers the kernel's pending requests. False with `error` when the bus failed.
  bool Serve(std::string* error);

  // Carries out one command line (see above); returns its answer. `quit` is set by
  // "quit".
  std::string Command(const std::string& line, bool* quit = nullptr);

  uint16_t UsagePage() const { return usagePage_; }

 private:
  void LogFrame(char direction, const uint8_t* data, size_t size);
  ReportHandler Handler();
  std::string WaitForNode(const std::string& uniq, std::string* error);

  mutable std::recursive_mutex mutex_;
  uint16_t usagePage_;
  std::vector<uint8_t> descriptor_;
  Bus bus_;
  std::unique_ptr<ReceiverModel> model_;
  std::unique_ptr<KernelHidDevice> device_;
  std::string node_;
  int generation_ = 0;
  std::FILE* frames_ = nullptr;
  bool logReplies_ = false;
};
