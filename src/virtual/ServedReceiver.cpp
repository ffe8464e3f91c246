/*
 * Serves a VirtualReceiver on its own thread. Start makes a stop eventfd, plugs the receiver and
 * launches Run. Run polls the receiver's fd and the eventfd together, and serves until it is
 * stopped or serving fails. The destructor writes to the eventfd, joins the thread, then unplugs.
 */
#include "ServedReceiver.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

ServedReceiver::ServedReceiver(uint16_t usagePage, std::vector<uint8_t> descriptor)
    : receiver_(usagePage, std::move(descriptor)) {}

ServedReceiver::~ServedReceiver() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    if (::write(stopFd_, &one, sizeof one) != sizeof one) std::perror("ServedReceiver: eventfd");
    thread_.join();
  }
  if (stopFd_ >= 0) ::close(stopFd_);
  receiver_.Unplug();
}

bool ServedReceiver::Start(std::string* error) {
  if (thread_.joinable()) return true;
  stopFd_ = ::eventfd(0, EFD_CLOEXEC);
  if (stopFd_ < 0) {
    *error = "cannot make an eventfd";
    return false;
  }
  if (!receiver_.Plug(error)) return false;
  thread_ = std::thread([this] { Run(); });
  return true;
}

void ServedReceiver::Run() {
  const int uhid = receiver_.Fd();
  for (;;) {
    pollfd fds[2] = {{uhid, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Stop is checked before the receiver's fd, so once stop is signalled a pending request is not
    // served.
    if (fds[1].revents & POLLIN) return;
    if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
      std::string error;
      if (!receiver_.Serve(&error)) {
        std::fprintf(stderr, "virtual receiver: %s\n", error.c_str());
        return;
      }
    }
  }
}
