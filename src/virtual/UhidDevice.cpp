/*
 * Drives a HID device through a non-blocking /dev/uhid descriptor. Create opens it on demand and
 * sends UHID_CREATE2. Each HandleEvent call reads one event and replies to GET_REPORT and
 * SET_REPORT through the ReportHandler. created_ stops replies to requests read after Destroy.
 * Destroy keeps the descriptor for the next Create, while Close closes it.
 */
#include "UhidDevice.h"

#include <fcntl.h>
#include <linux/uhid.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

std::string SystemError(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

// Copies what fits and always ends the field with a zero, as the kernel reads it.
void CopyText(uint8_t* to, size_t size, const std::string& text) {
  // Needs size of at least 1. Example: a 4-byte field and "abcdef" copy "abc", with the zero at
  // index 3.
  const size_t length = std::min(size - 1, text.size());
  std::copy_n(text.data(), length, to);
  to[length] = 0;
}

}  // namespace

UhidDevice::~UhidDevice() {
  Close();
}

bool UhidDevice::Open(std::string* error, const std::string& path) {
  // Closing first means a second Open drops any device made on the earlier descriptor.
  Close();
  // Non-blocking: a thread that serves the device while another waits for its node may
  // find the event already taken.
  fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (fd_ >= 0) return true;
  const int code = errno;
  if (code == ENOENT || code == ENODEV || code == ENXIO) {
    *error = path +
             " does not exist: the kernel module uhid is not loaded. Load it with "
             "\"sudo modprobe uhid\" and try again.";
  } else if (code == EACCES || code == EPERM) {
    *error = "permission denied on " + path +
             ": making a HID device needs read and write access to it, which only root has "
             "by default. Run as root (sudo), or give your user access to " +
             path + " for the session.";
  } else {
    *error = SystemError("cannot open " + path, code);
  }
  return false;
}

bool UhidDevice::Write(const void* event, size_t size, std::string* error) {
  const ssize_t written = ::write(fd_, event, size);
  // A partial write also fails. error may be null, as Destroy passes it, and then only false comes
  // back.
  if (written == static_cast<ssize_t>(size)) return true;
  if (error) {
    *error = written < 0 ? SystemError("writing to /dev/uhid failed", errno)
                         : std::string("writing to /dev/uhid was cut short");
  }
  return false;
}

bool UhidDevice::Create(const Identity& identity, std::string* error) {
  // Opens only on first use; after Destroy the same descriptor is reused.
  if (fd_ < 0 && !Open(error)) return false;
  if (identity.descriptor.empty() || identity.descriptor.size() > HID_MAX_DESCRIPTOR_SIZE) {
    *error = "the report descriptor must hold 1 to " + std::to_string(HID_MAX_DESCRIPTOR_SIZE) +
             " bytes";
    return false;
  }
  // The descriptor is non-blocking, so the drain loop ends as soon as read finds nothing (EAGAIN).
  uhid_event event{};
  // What is left of a device destroyed before (requests it had no time to answer) must not
  // reach this one.
  while (::read(fd_, &event, sizeof event) > 0) {
  }
  // Cleared again because the drain may have left an old event's bytes in it.
  event = uhid_event{};
  event.type = UHID_CREATE2;
  uhid_create2_req& request = event.u.create2;
  CopyText(request.name, sizeof request.name, identity.name);
  CopyText(request.uniq, sizeof request.uniq, identity.uniq);
  // The size check above bounds the descriptor by HID_MAX_DESCRIPTOR_SIZE, so it fits the 16-bit
  // rd_size.
  request.rd_size = static_cast<uint16_t>(identity.descriptor.size());
  request.bus = BUS_USB;
  request.vendor = identity.vendor;
  request.product = identity.product;
  request.version = identity.version;
  std::memcpy(request.rd_data, identity.descriptor.data(), identity.descriptor.size());
  std::string why;
  if (!Write(&event, sizeof event, &why)) {
    *error = "the kernel refused to create the device (" + why + ")";
    return false;
  }
  created_ = true;
  return true;
}

void UhidDevice::Destroy() {
  // A no-op without a device, so Close can call it unconditionally.
  if (fd_ < 0 || !created_) return;
  uhid_event event{};
  event.type = UHID_DESTROY;
  // A failed write is ignored; created_ is cleared either way.
  Write(&event, sizeof event, nullptr);
  created_ = false;
}

void UhidDevice::Close() {
  if (fd_ < 0) return;
  Destroy();
  ::close(fd_);
  fd_ = -1;
  created_ = false;
}

namespace {

// Any other value, UHID_INPUT_REPORT included, maps to Input.
ReportType TypeOf(uint8_t uhidType) {
  switch (uhidType) {
    case UHID_FEATURE_REPORT:
      return ReportType::Feature;
    case UHID_OUTPUT_REPORT:
      return ReportType::Output;
    default:
      return ReportType::Input;
  }
}

}  // namespace

bool UhidDevice::HandleEvent(const ReportHandler& handler, std::string* error) {
  uhid_event event{};
  const ssize_t got = ::read(fd_, &event, sizeof event);
  if (got < 0) {
    // With a non-blocking read, EAGAIN means no event is waiting, so true here means nothing to
    // do, not failure.
    if (errno == EINTR || errno == EAGAIN) return true;
    *error = SystemError("reading from /dev/uhid failed", errno);
    return false;
  }
  // Only the type field is needed to dispatch; a read shorter than it cannot be dispatched.
  if (got < static_cast<ssize_t>(sizeof event.type)) {
    *error = "/dev/uhid sent a short event";
    return false;
  }
  // A request that came just before the device was destroyed is still read afterwards; the
  // kernel refuses its answer (EINVAL), which is no failure of /dev/uhid: the receiver went.
  if (!created_) return true;
  switch (event.type) {
    case UHID_GET_REPORT: {
      const uhid_get_report_req request = event.u.get_report;
      uhid_event reply{};
      reply.type = UHID_GET_REPORT_REPLY;
      reply.u.get_report_reply.id = request.id;
      // With no getReport handler, the request fails with EIO.
      int answered = -EIO;
      if (handler.getReport) {
        answered =
            handler.getReport(request.rnum, TypeOf(request.rtype), reply.u.get_report_reply.data,
                              sizeof reply.u.get_report_reply.data);
      }
      // No reply is written, so the kernel's request waits until it times out.
      if (answered == ReportHandler::kNoAnswer) return true;
      if (answered < 0) {
        // The handler's negative errno becomes a positive err: -EIO (-5) gives err 5 and size 0.
        reply.u.get_report_reply.err = static_cast<uint16_t>(-answered);
      } else {
        reply.u.get_report_reply.size = static_cast<uint16_t>(answered);
      }
      return Write(&reply, sizeof reply, error);
    }
    case UHID_SET_REPORT: {
      const uhid_set_report_req& request = event.u.set_report;
      uhid_event reply{};
      reply.type = UHID_SET_REPORT_REPLY;
      reply.u.set_report_reply.id = request.id;
      // The kernel's size is clamped to the data array, so the handler never reads past it.
      const size_t size = std::min<size_t>(request.size, sizeof request.data);
      // setReport reports failure as a positive errno, unlike getReport, so the default EIO is not
      // negated.
      int result = EIO;
      if (handler.setReport)
        result = handler.setReport(request.rnum, TypeOf(request.rtype), request.data, size);
      if (result == ReportHandler::kNoAnswer) return true;
      reply.u.set_report_reply.err = static_cast<uint16_t>(result);
      return Write(&reply, sizeof reply, error);
    }
    default:
      return true;
  }
}
