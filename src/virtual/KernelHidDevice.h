// One HID device of our own making on the running kernel: the part of a virtual receiver
// that the kernel's HID stack sees. Two buses make one:
//   UhidDevice       through /dev/uhid: the hid core talks to the program directly;
//   UsbGadgetDevice  a USB device on dummy_hcd: usbhid talks to it in USB control
//                    transfers, as to a receiver in a USB port.
// Either way hid-generic binds it and hidraw gives it a node that every program on the
// machine sees; feature transfers on that node come back to the program as report
// requests, which a ReportHandler answers.
//
// Not thread-safe; one instance per device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

enum class ReportType { Input, Output, Feature };

// Answers to the kernel's report requests. `data` holds the report with its report ID in
// byte 0, as hidraw moves it.
struct ReportHandler {
  // An answer that leaves the request unanswered: the kernel gives up on it after its own
  // time (5 s), as with a receiver that hangs.
  static constexpr int kNoAnswer = 1 << 20;

  // Fills at most `capacity` bytes; returns how many, -errno to fail the transfer, or
  // kNoAnswer.
  std::function<int(uint8_t reportNumber, ReportType type, uint8_t* data, size_t capacity)>
      getReport;
  // Returns 0, an errno to fail the transfer, or kNoAnswer.
  std::function<int(uint8_t reportNumber, ReportType type, const uint8_t* data, size_t size)>
      setReport;
};

class KernelHidDevice {
 public:
  struct Identity {
    std::string name;  // the hid device's name (HID_NAME)
    // HID_UNIQ (a USB device's serial number): lets this process find its own node among
    // others.
    std::string uniq;
    uint32_t vendor = 0;
    uint32_t product = 0;
    uint32_t version = 0;
    std::vector<uint8_t> descriptor;
  };

  virtual ~KernelHidDevice() = default;

  // Makes the device appear (the first time, sets up whatever the bus needs). False with
  // `error` for the user: what is missing and how to get it. The hidraw node appears a
  // moment later, once a driver has bound the device, and only while the requests of that
  // binding are answered through HandleEvent.
  virtual bool Create(const Identity& identity, std::string* error) = 0;
  // The device goes, as a receiver pulled out does; what Create set up stays for the next
  // Create.
  virtual void Destroy() = 0;
  // Destroys the device and takes down everything Create set up.
  virtual void Close() = 0;
  virtual bool Created() const = 0;

  // For poll(): readable when the kernel has something for HandleEvent; -1 before the
  // first Create. It stays the same across Destroy and Create.
  virtual int Fd() const = 0;
  // Takes what the kernel has and answers its report requests through `handler`; returns
  // at once when there is nothing. False with `error` when the bus failed.
  virtual bool HandleEvent(const ReportHandler& handler, std::string* error) = 0;

  // The /dev/hidrawN node whose hid device has `uniq`, as sysfs shows it now; empty when
  // there is none.
  static std::string FindNode(const std::string& uniq);
};
