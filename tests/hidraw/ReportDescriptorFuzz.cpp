#include <cstddef>
#include <cstdint>

#include "ReportDescriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ReportDescriptorInfo info = ParseReportDescriptor(data, size);
  uint16_t usagePage = 0, usage = 0, length = 0;
  const bool caps = InterfaceCapsFromReportDescriptor(data, size, usagePage, usage, length);
  // The caps are exactly the first collection of a well-formed parse.
  if (caps != (info.ok() && !info.collections.empty())) __builtin_trap();
  if (caps && (usagePage != info.collections.front().usagePage ||
               usage != info.collections.front().usage)) {
    __builtin_trap();
  }
  return 0;
}
