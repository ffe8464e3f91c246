#include "DuetctlClock.h"

#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <csignal>
#include <memory>

namespace {

volatile std::sig_atomic_t stopSignal = 0;

extern "C" void RequestStop(int signal) {
  if (stopSignal == 0) stopSignal = signal;
}

}  // namespace

DuetctlClock SystemClock() {
  // A closed terminal (SIGHUP) or a reader that went away (SIGPIPE) ends a command the way
  // Ctrl-C does, so that a pairing under way is stopped on the receiver rather than the
  // program dying with the receiver still pairing.
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) std::signal(signal, RequestStop);
  auto timer = std::make_shared<QElapsedTimer>();
  timer->start();
  constexpr int kSliceMs = 50;
  return DuetctlClock{
      [timer] { return timer->elapsed(); },
      [timer](int ms) {
        const int64_t end = timer->elapsed() + ms;
        while (stopSignal == 0 && timer->elapsed() < end) {
          const int64_t left = end - timer->elapsed();
          QThread::msleep(static_cast<unsigned long>(std::clamp<int64_t>(left, 1, kSliceMs)));
        }
      },
      [] { return stopSignal != 0; }, [] { return static_cast<int>(stopSignal); }};
}
