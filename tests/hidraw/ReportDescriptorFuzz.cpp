#include <cstddef>
#include <cstdint>

#include "ReportDescriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ReportDescriptorInfo info = ParseReportDescriptor(data, size);
  // The report asked for varies with the input, so lengths of every ID get exercised.
  const uint8_t reportId = size > 0 ? data[size - 1] : 3;
  InterfaceCaps caps;
  const bool read = InterfaceCapsFromReportDescriptor(data, size, reportId, caps);
  // The caps are exactly the collections of a well-formed parse, in order.
  if (read != (info.ok() && !info.collections.empty())) __builtin_trap();
  if (!read) return 0;
  if (caps.collections.size() != info.collections.size()) __builtin_trap();
  for (size_t i = 0; i < caps.collections.size(); ++i) {
    if (caps.collections[i].usagePage != info.collections[i].usagePage ||
        caps.collections[i].usage != info.collections[i].usage) {
      __builtin_trap();
    }
  }
  if (caps.featureReportLength != info.FeatureReportLength(reportId)) __builtin_trap();
  return 0;
}
