/*
 * Walks a HID report descriptor item by item, keeping the global items (with a Push/Pop stack of
 * bounded depth) and the first usage among the local items, which every main item clears. Each
 * outermost Collection opens an entry that takes that usage, and Feature items inside it add
 * report size times count bits under the current report ID. A malformed item stops the walk with a
 * reason in `error`, keeping what was read. FeatureReportLength sums one ID over all entries, and
 * InterfaceCapsFromReportDescriptor builds caps from a well-formed result.
 */
#include "ReportDescriptor.h"

#include <algorithm>
#include <limits>

namespace {

// Item types and tags of the short-item encoding.
constexpr int kTypeMain = 0;
constexpr int kTypeGlobal = 1;
constexpr int kTypeLocal = 2;

constexpr int kMainFeature = 0xB;
constexpr int kMainCollection = 0xA;
constexpr int kMainEndCollection = 0xC;

constexpr int kGlobalUsagePage = 0x0;
constexpr int kGlobalReportSize = 0x7;
constexpr int kGlobalReportId = 0x8;
constexpr int kGlobalReportCount = 0x9;
constexpr int kGlobalPush = 0xA;
constexpr int kGlobalPop = 0xB;

constexpr int kLocalUsage = 0x0;

constexpr uint8_t kLongItemPrefix = 0xFE;

struct GlobalState {
  uint32_t usagePage = 0;
  uint32_t reportSize = 0;
  uint32_t reportCount = 0;
  uint8_t reportId = 0;
};

struct LocalState {
  bool hasUsage = false;
  bool usageExtended = false;  // a 4-byte usage carries its own page in the upper half
  uint32_t usage = 0;
};

// Clamps at the largest value rather than wrapping, so a descriptor declaring huge reports cannot
// make a length come out small.
uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
  return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

// Merges into the entry for `reportId` when the collection has one, else appends, which keeps IDs
// in the order they first appear.
void AddFeatureBits(HidTopLevelCollection& collection, uint8_t reportId, uint64_t bits) {
  for (auto& report : collection.featureReports) {
    if (report.reportId == reportId) {
      report.bits = SaturatingAdd(report.bits, bits);
      return;
    }
  }
  collection.featureReports.push_back({reportId, bits});
}

}  // namespace

ReportDescriptorInfo ParseReportDescriptor(const uint8_t* data, size_t size) {
  ReportDescriptorInfo info;
  // Null data reads as empty input: no collections and no error.
  if (!data) size = 0;

  GlobalState global;
  std::vector<GlobalState> pushed;
  LocalState local;
  size_t depth = 0;
  HidTopLevelCollection* current = nullptr;

  size_t pos = 0;
  while (pos < size) {
    const uint8_t prefix = data[pos];
    if (prefix == kLongItemPrefix) {
      // Long items carry vendor data the caps do not depend on: skip them whole.
      if (size - pos < 3) {
        info.error = "truncated long item";
        return info;
      }
      const size_t dataSize = data[pos + 1];
      if (size - pos - 3 < dataSize) {
        info.error = "truncated long item";
        return info;
      }
      pos += 3 + dataSize;
      continue;
    }

    // Size code 3 means four bytes. E.g. prefix 0x75: size 1, type 1 (global), tag 7, Report Size.
    const size_t dataSize = (prefix & 3) == 3 ? 4 : (prefix & 3);
    const int type = (prefix >> 2) & 3;
    const int tag = prefix >> 4;
    // pos < size here, so the subtraction cannot wrap; it counts the bytes left after the prefix.
    if (size - pos - 1 < dataSize) {
      info.error = "truncated item";
      return info;
    }
    uint32_t value = 0;
    for (size_t i = 0; i < dataSize; ++i) {
      value |= static_cast<uint32_t>(data[pos + 1 + i]) << (8 * i);
    }
    pos += 1 + dataSize;

    if (type == kTypeMain) {
      if (tag == kMainCollection) {
        // Only outermost collections get entries; Feature items in nested ones count toward the
        // outermost one.
        if (depth == 0) {
          HidTopLevelCollection collection;
          // A four-byte usage such as 0xFF000001 names page 0xFF00 and usage 1, overriding the
          // Usage Page item.
          if (local.hasUsage && local.usageExtended) {
            collection.usagePage = static_cast<uint16_t>(local.usage >> 16);
          } else {
            collection.usagePage = static_cast<uint16_t>(global.usagePage);
          }
          collection.usage = local.hasUsage ? static_cast<uint16_t>(local.usage) : 0;
          info.collections.push_back(std::move(collection));
          current = &info.collections.back();
        }
        ++depth;
      } else if (tag == kMainEndCollection) {
        if (depth == 0) {
          info.error = "End Collection without Collection";
          return info;
        }
        if (--depth == 0) current = nullptr;
      } else if (tag == kMainFeature && current) {
        AddFeatureBits(*current, global.reportId,
                       static_cast<uint64_t>(global.reportSize) * global.reportCount);
      }
      local = LocalState{};
    } else if (type == kTypeGlobal) {
      switch (tag) {
        case kGlobalUsagePage:
          global.usagePage = value;
          break;
        case kGlobalReportSize:
          global.reportSize = value;
          break;
        case kGlobalReportCount:
          global.reportCount = value;
          break;
        case kGlobalReportId:
          // ID 0 stands for reports without IDs, so it cannot be declared, and a wider item such
          // as 0x0100 would not fit a byte.
          if (value == 0 || value > 0xFF) {
            info.error = "report ID out of range 1..255";
            return info;
          }
          global.reportId = static_cast<uint8_t>(value);
          info.usesReportIds = true;
          break;
        case kGlobalPush:
          if (pushed.size() >= static_cast<size_t>(kMaxReportDescriptorPushDepth)) {
            info.error = "Push nested too deep";
            return info;
          }
          pushed.push_back(global);
          break;
        case kGlobalPop:
          if (pushed.empty()) {
            info.error = "Pop without Push";
            return info;
          }
          global = pushed.back();
          pushed.pop_back();
          break;
        default:
          break;
      }
    } else if (type == kTypeLocal) {
      // The first usage names a collection; later ones name its further parts.
      if (tag == kLocalUsage && !local.hasUsage) {
        local.hasUsage = true;
        local.usageExtended = dataSize == 4;
        local.usage = value;
      }
    }
  }

  if (depth != 0) info.error = "Collection without End Collection";
  return info;
}

uint16_t ReportDescriptorInfo::FeatureReportLength(uint8_t reportId) const {
  // A report ID names one report of the interface, wherever its items stand.
  bool declared = false;
  uint64_t bits = 0;
  for (const auto& collection : collections) {
    for (const auto& report : collection.featureReports) {
      if (report.reportId != reportId) continue;
      declared = true;
      bits = SaturatingAdd(bits, report.bits);
    }
  }
  if (!declared) return 0;
  // Bits round up to whole bytes, then one byte is added for the ID: 12 bits give 2 bytes and
  // length 3.
  const uint64_t bytes = bits / 8 + (bits % 8 ? 1 : 0);
  return static_cast<uint16_t>(std::min<uint64_t>(SaturatingAdd(bytes, 1), 0xFFFF));
}

bool InterfaceCapsFromReportDescriptor(const uint8_t* data, size_t size, uint8_t reportId,
                                       InterfaceCaps& caps) {
  const ReportDescriptorInfo info = ParseReportDescriptor(data, size);
  // `caps` is only assigned once everything succeeded, so a false return leaves it as it was.
  if (!info.ok() || info.collections.empty()) return false;
  InterfaceCaps read;
  read.collections.reserve(info.collections.size());
  for (const auto& collection : info.collections) {
    read.collections.push_back({collection.usagePage, collection.usage});
  }
  read.featureReportLength = info.FeatureReportLength(reportId);
  caps = std::move(read);
  return true;
}
