#include <cstddef>
#include <cstdint>
#include <string_view>

#include "HidId.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint16_t vendor = 0x4242, product = 0x4343;
  const bool ok =
      ParseHidId(std::string_view(reinterpret_cast<const char*>(data), size), vendor, product);
  // A refused text leaves both IDs as they were.
  if (!ok && (vendor != 0x4242 || product != 0x4343)) __builtin_trap();
  return 0;
}
