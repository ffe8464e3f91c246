// Reads what the platform needs from a HID report descriptor: the top-level collections
// with their usage page and usage, and the length of every Feature report.
//
// The parser takes bytes and does no I/O, so it can be tested and fuzzed on literals. It
// never reads past its input, never loops more than once per input byte, and keeps a
// bounded Push stack, whatever the bytes say.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct HidFeatureReport {
  uint8_t reportId = 0;  // 0 when the descriptor declares no report IDs
  uint64_t bits = 0;     // payload only, without the report-ID byte
};

struct HidTopLevelCollection {
  uint16_t usagePage = 0;
  uint16_t usage = 0;
  // One entry per report ID that carries Feature data in this collection, in the order
  // the IDs first appear.
  std::vector<HidFeatureReport> featureReports;

  // Bytes of the largest Feature report, report-ID byte excluded; 0 when there is none.
  uint64_t LargestFeatureReportBytes() const;
};

struct ReportDescriptorInfo {
  std::vector<HidTopLevelCollection> collections;
  bool usesReportIds = false;
  // Empty when the whole descriptor was well formed. Otherwise the reason the parse
  // stopped; `collections` then holds what was read before that point.
  std::string error;

  bool ok() const { return error.empty(); }
};

// The deepest Push stack a descriptor may build; deeper nesting is an error.
inline constexpr int kMaxReportDescriptorPushDepth = 32;

ReportDescriptorInfo ParseReportDescriptor(const uint8_t* data, size_t size);

// What an interface reports about itself: usage page and usage of the first top-level
// collection, and its largest Feature report in bytes plus one for the report-ID byte
// (0 when it has no Feature report; saturated at 0xFFFF). False when the descriptor is
// malformed or has no top-level collection; the out values are then left untouched.
bool InterfaceCapsFromReportDescriptor(const uint8_t* data, size_t size, uint16_t& usagePage,
                                       uint16_t& usage, uint16_t& featureReportLength);
