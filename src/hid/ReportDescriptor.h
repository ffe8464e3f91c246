// Reads what the platform needs from a HID report descriptor: the top-level collections
// with their usage page and usage, and the length of every Feature report.
//
// On Linux a hidraw node is a whole USB interface, so its descriptor may hold several
// top-level collections (media keys first, the vendor collection after them) and several
// Feature reports of different lengths beside one another.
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
};

struct ReportDescriptorInfo {
  std::vector<HidTopLevelCollection> collections;
  bool usesReportIds = false;
  // Empty when the whole descriptor was well formed. Otherwise the reason the parse
  // stopped; `collections` then holds what was read before that point.
  std::string error;

  bool ok() const { return error.empty(); }
  // Transfer length of Feature report `reportId`: its bytes over the whole descriptor
  // plus one for the report-ID byte, saturated at 0xFFFF. 0 when no Feature report has
  // that ID (with no report IDs declared, the one report has ID 0).
  uint16_t FeatureReportLength(uint8_t reportId) const;
};

// Usage page and usage of one top-level collection.
struct HidCollectionUsage {
  uint16_t usagePage = 0;
  uint16_t usage = 0;
  bool operator==(const HidCollectionUsage&) const = default;
};

// The deepest Push stack a descriptor may build; deeper nesting is an error.
inline constexpr int kMaxReportDescriptorPushDepth = 32;

ReportDescriptorInfo ParseReportDescriptor(const uint8_t* data, size_t size);

// What an interface reports about itself.
struct InterfaceCaps {
  // Every top-level collection, in descriptor order; never empty.
  std::vector<HidCollectionUsage> collections;
  // FeatureReportLength of the report asked for; 0 when the interface has none of that ID.
  uint16_t featureReportLength = 0;
};

// The caps of a descriptor, with the transfer length of Feature report `reportId`. False
// when the descriptor is malformed or has no top-level collection; `caps` is then left
// untouched.
bool InterfaceCapsFromReportDescriptor(const uint8_t* data, size_t size, uint8_t reportId,
                                       InterfaceCaps& caps);
