// The two kinds of device a receiver pairs, one type for every layer: the receiver's
// commands, the simulated receivers, duetctl's words and the records. Free of Qt, so the
// receiver model and the test beds beside GLib include it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The values are the bytes the pairing commands carry.
enum class DeviceKind : uint8_t { Mouse = 1, Keyboard = 2 };

// Both kinds, the mouse first: the order every front end pairs and reports them in.
inline constexpr DeviceKind kDeviceKinds[] = {DeviceKind::Mouse, DeviceKind::Keyboard};

// The byte a pairing command carries for `kind`.
constexpr uint8_t DeviceKindCode(DeviceKind kind) {
  return static_cast<uint8_t>(kind);
}

// 0 for the mouse, 1 for the keyboard: where a kind's entry stands in a pair of them.
constexpr size_t DeviceKindIndex(DeviceKind kind) {
  return kind == DeviceKind::Mouse ? 0 : 1;
}

// "mouse" or "keyboard", as duetctl's commands, its JSON and the records spell it.
constexpr const char* DeviceKindName(DeviceKind kind) {
  return kind == DeviceKind::Mouse ? "mouse" : "keyboard";
}

// The kind `name` spells; false, and `kind` untouched, for any other word.
constexpr bool ParseDeviceKind(std::string_view name, DeviceKind* kind) {
  for (const DeviceKind candidate : kDeviceKinds) {
    if (name == DeviceKindName(candidate)) {
      *kind = candidate;
      return true;
    }
  }
  return false;
}
