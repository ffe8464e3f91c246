// How long a program's GUI thread takes to answer, seen from outside as a desktop sees it:
// the window manager's ping (_NET_WM_PING), sent to one of its windows every few
// milliseconds for a while. Qt answers a ping from its GUI thread's event loop, so the time
// to each answer is how long that loop was held; a desktop calls a window "not responding"
// when its pings go unanswered for seconds.
//
// usage: duet-loop-probe WINDOW SECONDS [INTERVAL_MS]
// Prints one line: pings sent, answered, and the answer times' median, p99 and max in ms.
// A ping still unanswered at the end counts with the time it has waited. Exits 1 when the
// window does not take pings or answers none, 2 on a usage error.

#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

bool ParseNumber(const char* text, unsigned long max, unsigned long* out) {
  errno = 0;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 0);
  if (errno != 0 || end == text || *end != '\0' || value > max) return false;
  *out = value;
  return true;
}

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
  const xcb_intern_atom_cookie_t cookie =
      xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name);
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
      xcb_intern_atom_reply(c, cookie, nullptr), &std::free);
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// Whether the window lists _NET_WM_PING among its WM_PROTOCOLS.
bool TakesPings(xcb_connection_t* c, xcb_window_t window, xcb_atom_t protocols, xcb_atom_t ping) {
  const xcb_get_property_cookie_t cookie =
      xcb_get_property(c, 0, window, protocols, XCB_ATOM_ATOM, 0, 64);
  std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
      xcb_get_property_reply(c, cookie, nullptr), &std::free);
  if (!reply || reply->format != 32) return false;
  const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
  const int count = xcb_get_property_value_length(reply.get()) / 4;
  return std::find(atoms, atoms + count, ping) != atoms + count;
}

double Percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  const auto index = static_cast<size_t>(std::lround(p * static_cast<double>(sorted.size() - 1)));
  return sorted[std::min(index, sorted.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long window = 0;
  unsigned long seconds = 0;
  unsigned long intervalMs = 10;
  if (argc < 3 || argc > 4 || !ParseNumber(argv[1], UINT32_MAX, &window) ||
      !ParseNumber(argv[2], 3600, &seconds) ||
      (argc == 4 && (!ParseNumber(argv[3], 10000, &intervalMs) || intervalMs == 0))) {
    std::fprintf(stderr, "usage: duet-loop-probe WINDOW SECONDS [INTERVAL_MS]\n");
    return 2;
  }

  int screenNumber = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "duet-loop-probe: cannot reach the X server\n");
    return 1;
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&screens);
  const xcb_window_t root = screens.data->root;
  const xcb_window_t target = static_cast<xcb_window_t>(window);
  const xcb_atom_t protocols = Atom(c, "WM_PROTOCOLS");
  const xcb_atom_t ping = Atom(c, "_NET_WM_PING");
  if (!TakesPings(c, target, protocols, ping)) {
    std::fprintf(stderr, "duet-loop-probe: window 0x%lx takes no pings (or is gone)\n", window);
    return 1;
  }

  // Qt sends the answer to the root window for whoever selects its structure or redirects
  // its substructure (the window manager); any number of clients may select the former.
  const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
  xcb_flush(c);

  // Each ping carries a number of its own in the timestamp field, which the answer echoes;
  // a window manager's own pings carry server times and never match.
  constexpr uint32_t kFirst = 0x44000000;
  std::map<uint32_t, Clock::time_point> out;
  std::vector<double> answered;
  uint32_t next = kFirst;
  const Clock::time_point start = Clock::now();
  const Clock::time_point end = start + std::chrono::seconds(seconds);
  Clock::time_point due = start;

  while (Clock::now() < end) {
    const Clock::time_point now = Clock::now();
    if (now >= due) {
      xcb_client_message_event_t event{};
      event.response_type = XCB_CLIENT_MESSAGE;
      event.format = 32;
      event.window = target;
      event.type = protocols;
      event.data.data32[0] = ping;
      event.data.data32[1] = next;
      event.data.data32[2] = target;
      xcb_send_event(c, 0, target, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
      xcb_flush(c);
      out.emplace(next++, now);
      due += std::chrono::milliseconds(intervalMs);
    }
    while (xcb_generic_event_t* raw = xcb_poll_for_event(c)) {
      std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> e(raw, &std::free);
      if ((e->response_type & 0x7f) != XCB_CLIENT_MESSAGE) continue;
      const auto* reply = reinterpret_cast<const xcb_client_message_event_t*>(raw);
      if (reply->data.data32[0] != ping || reply->data.data32[2] != target) continue;
      const auto sent = out.find(reply->data.data32[1]);
      if (sent == out.end()) continue;
      answered.push_back(MsSince(sent->second, Clock::now()));
      out.erase(sent);
    }
    if (xcb_connection_has_error(c)) {
      std::fprintf(stderr, "duet-loop-probe: the X connection broke\n");
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  const Clock::time_point stop = Clock::now();
  std::vector<double> all = answered;
  for (const auto& [number, sent] : out) all.push_back(MsSince(sent, stop));
  std::sort(all.begin(), all.end());
  xcb_disconnect(c);
  std::printf("pings %zu, answered %zu: median %.1f ms, p99 %.1f ms, max %.1f ms\n", all.size(),
              answered.size(), Percentile(all, 0.5), Percentile(all, 0.99),
              all.empty() ? 0.0 : all.back());
  if (answered.empty()) {
    std::fprintf(stderr, "duet-loop-probe: no ping was answered\n");
    return 1;
  }
  return 0;
}
