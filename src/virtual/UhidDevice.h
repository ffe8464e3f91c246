// One HID device of our own making on the running kernel, through /dev/uhid.
//
// The kernel's HID core parses the descriptor given at creation, hid-generic binds it, and
// hidraw gives it a node like any USB interface: every program on the machine sees it.
// Feature transfers on that node come back here as GET_REPORT / SET_REPORT requests,
// which the handler answers. Closing /dev/uhid destroys the device, so a process that
// ends in any way, even by SIGKILL, takes its device with it.
//
// Not thread-safe; one instance per device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class UhidDevice {
 public:
  struct Identity {
    std::string name;     // the hid device's name (HID_NAME)
    std::string uniq;     // HID_UNIQ: lets this process find its own node among others
    uint16_t bus = 0x03;  // BUS_USB
    uint32_t vendor = 0;
    uint32_t product = 0;
    uint32_t version = 0;
    std::vector<uint8_t> descriptor;
  };

  // A handler's answer that leaves the request unanswered: the kernel gives up on it after
  // its own time (5 s), as with a receiver that hangs.
  static constexpr int kNoAnswer = 1 << 20;

  // Answers to the kernel's report requests. `data` holds the report with its report ID
  // in byte 0, as hidraw moves it.
  struct Handler {
    // Fills at most `capacity` bytes; returns how many, -errno to fail the transfer, or
    // kNoAnswer.
    std::function<int(uint8_t reportNumber, uint8_t reportType, uint8_t* data, size_t capacity)>
        getReport;
    // Returns 0, an errno to fail the transfer, or kNoAnswer.
    std::function<int(uint8_t reportNumber, uint8_t reportType, const uint8_t* data, size_t size)>
        setReport;
  };

  UhidDevice() = default;
  ~UhidDevice();
  UhidDevice(const UhidDevice&) = delete;
  UhidDevice& operator=(const UhidDevice&) = delete;

  // Opens the uhid character device. On failure `error` says what the user can do about
  // it: a missing node means the module is not loaded, EACCES a missing permission.
  bool Open(std::string* error, const std::string& path = "/dev/uhid");
  // Sends UHID_CREATE2. False with `error` when the kernel refuses it. The hidraw node
  // appears a moment later, once a driver has bound the device: see WaitForNode.
  bool Create(const Identity& identity, std::string* error);
  // Sends UHID_DESTROY: the node goes away, /dev/uhid stays open for the next Create.
  void Destroy();
  // Closes /dev/uhid, which also destroys a device still there.
  void Close();

  bool IsOpen() const { return fd_ >= 0; }
  bool Created() const { return created_; }
  // For poll(): readable when the kernel has a request.
  int Fd() const { return fd_; }

  // Reads one event from the kernel and answers it; events that need no answer (start,
  // stop, open, close, output) are taken and dropped. False with `error` when the read
  // or the answer fails.
  bool HandleEvent(const Handler& handler, std::string* error);

  // The /dev/hidrawN node the kernel made for the device created with `uniq`, found in
  // sysfs; waits up to `timeoutMs` for it. Empty when none appeared.
  static std::string WaitForNode(const std::string& uniq, int timeoutMs);

 private:
  bool Write(const void* event, size_t size, std::string* error);

  int fd_ = -1;
  bool created_ = false;
};
