// Knobs that long runs take from the environment (a seed, a count).
#pragma once

#include <QString>

// The whole number in the environment variable `name`, or `fallback` when it is unset or
// not a number.
inline long EnvNumber(const char* name, long fallback) {
  bool ok = false;
  const long value = qEnvironmentVariable(name).toLong(&ok);
  return ok ? value : fallback;
}
