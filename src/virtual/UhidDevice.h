// A HID device through /dev/uhid.
//
// The kernel's HID core parses the descriptor given at creation and sends the device's
// report requests to this program directly, with no bus in between. Closing /dev/uhid
// destroys the device, so a process that ends in any way, even by SIGKILL, takes its
// device with it. It has no USB parent in sysfs.
#pragma once

#include <string>

#include "KernelHidDevice.h"

class UhidDevice : public KernelHidDevice {
 public:
  UhidDevice() = default;
  ~UhidDevice() override;
  UhidDevice(const UhidDevice&) = delete;
  UhidDevice& operator=(const UhidDevice&) = delete;

  // Opens the uhid character device; Create does it when needed. On failure `error` says
  // what the user can do about it: a missing node means the module is not loaded, EACCES
  // a missing permission.
  bool Open(std::string* error, const std::string& path = "/dev/uhid");
  // Sends UHID_CREATE2 (bus USB). False with `error` when the kernel refuses it.
  bool Create(const Identity& identity, std::string* error) override;
  // Sends UHID_DESTROY: the node goes away, /dev/uhid stays open for the next Create.
  void Destroy() override;
  // Closes /dev/uhid, which also destroys a device still there.
  void Close() override;

  bool Created() const override { return created_; }
  int Fd() const override { return fd_; }

  // Reads one event from the kernel and answers it; events that need no answer (start,
  // stop, open, close, output) are taken and dropped.
  bool HandleEvent(const ReportHandler& handler, std::string* error) override;

 private:
  bool Write(const void* event, size_t size, std::string* error);

  int fd_ = -1;
  bool created_ = false;
};
