#include "ReportDescriptor.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "ReceiverDescriptors.h"
#include "TestBed.h"

namespace {

using Bytes = std::vector<uint8_t>;

ReportDescriptorInfo Parse(const Bytes& bytes) {
  return ParseReportDescriptor(bytes.data(), bytes.size());
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

using Collections = std::vector<HidCollectionUsage>;

// Caps of `bytes` with the length of Feature report `reportId`; a sentinel when refused.
struct Caps {
  Collections collections = {{0xDEAD, 0xDEAD}};
  uint16_t featureLength = 0xDEAD;
};
bool CapsOf(const Bytes& bytes, Caps& caps, uint8_t reportId = 3) {
  InterfaceCaps read;
  read.collections = caps.collections;
  read.featureReportLength = caps.featureLength;
  const bool ok = InterfaceCapsFromReportDescriptor(bytes.data(), bytes.size(), reportId, read);
  caps.collections = read.collections;
  caps.featureLength = read.featureReportLength;
  return ok;
}

TEST(ReportDescriptor, RealShapesGiveTheirCaps) {
  struct Row {
    const char* name;
    Bytes bytes;
    uint8_t reportId;
    Collections collections;
    uint16_t featureLength;
  };
  const std::vector<Row> rows = {
      {"boot mouse", TestBed::MouseDescriptor(), 0, {{0x0001, 0x0002}}, 0},
      {"boot keyboard", TestBed::KeyboardDescriptor(), 0, {{0x0001, 0x0006}}, 0},
      {"receiver", TestBed::ReceiverDescriptor(0xFF02), 3, {{0xFF02, 0x2402}}, 72},
      {"receiver, report 4 asked for", TestBed::ReceiverDescriptor(0xFF02), 4, {{0xFF02, 0x2402}},
       0},
      // Usage page given after the usage still names the collection it opens.
      {"page after usage",
       {0x0A, 0x02, 0x24, 0x06, 0x01, 0xFF, 0xA1, 0x01, 0xC0},
       3,
       {{0xFF01, 0x2402}},
       0},
      // A 4-byte usage carries its own page and overrides the global one. Without report
      // IDs the one report has ID 0.
      {"extended usage",
       {0x05, 0x01, 0x0B, 0x02, 0x24, 0x03, 0xFF, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x03, 0xB1, 0x02,
        0xC0},
       0,
       {{0xFF03, 0x2402}},
       4},
      // Features in nested collections count for their top-level collection; an odd bit
      // count rounds up to whole bytes.
      {"nested, odd bits",
       {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x09, 0x02, 0xA1, 0x02, 0x75, 0x01,
        0x95, 0x03, 0xB1, 0x02, 0xC0, 0x75, 0x08, 0x95, 0x01, 0xB1, 0x02, 0xC0},
       0,
       {{0xFF00, 0x0001}},
       3},
      // Long items carry nothing for the caps and are skipped whole.
      {"long item",
       {0xFE, 0x02, 0x10, 0xA1, 0xC0, 0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, 0xC0},
       3,
       {{0x000C, 0x0001}},
       0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Caps caps;
    ASSERT_TRUE(CapsOf(row.bytes, caps, row.reportId)) << Parse(row.bytes).error;
    EXPECT_EQ(caps.collections, row.collections);
    EXPECT_EQ(caps.featureLength, row.featureLength);
  }
}

// The interfaces real receivers have: report 3 keeps its own 72 bytes whatever stands
// beside it, and every top-level collection is named, the vendor one wherever it stands.
TEST(ReportDescriptor, ReceiverShapesKeepReport3AndEveryCollection) {
  const HidCollectionUsage vendor{0xFF03, 0x2402};
  const HidCollectionUsage consumer{0x000C, 0x0001};
  const HidCollectionUsage system{0x0001, 0x0080};
  const HidCollectionUsage otherVendor{0xFF00, 0x0001};
  struct Row {
    const char* shape;
    Collections collections;
    uint8_t otherReport;  // a further Feature report of the shape, 0 for none
    uint16_t otherLength;
  };
  const std::vector<Row> rows = {
      {"plain", {vendor}, 0, 0},
      {"vendor-second", {consumer, vendor}, 0, 0},
      {"vendor-third", {consumer, system, vendor}, 0, 0},
      {"big-report", {vendor}, 4, 128},
      {"small-report", {vendor}, 2, 16},
      {"two-vendor", {otherVendor, vendor}, 0x10, 64},
  };
  std::vector<std::string_view> shapes;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.shape);
    shapes.push_back(row.shape);
    const Bytes bytes = ReceiverDescriptor(0xFF03, row.shape);
    Caps caps;
    ASSERT_TRUE(CapsOf(bytes, caps)) << Parse(bytes).error;
    EXPECT_EQ(caps.collections, row.collections);
    EXPECT_EQ(caps.featureLength, 72);
    if (row.otherReport != 0) {
      ASSERT_TRUE(CapsOf(bytes, caps, row.otherReport));
      EXPECT_EQ(caps.featureLength, row.otherLength);
    }
    // Input report 3 is not a Feature report: no other ID has a length.
    ASSERT_TRUE(CapsOf(bytes, caps, 9));
    EXPECT_EQ(caps.featureLength, 0);
  }
  EXPECT_EQ(ReceiverShapeNames(), shapes) << "every shape has its row";
  EXPECT_EQ(ReceiverDescriptor(0xFF02), TestBed::ReceiverDescriptor(0xFF02, "plain"));
  EXPECT_TRUE(ReceiverDescriptor(0xFF02, "vendor-fourth").empty());
  EXPECT_TRUE(ReceiverDescriptor(0xFF02, "").empty());
}

TEST(ReportDescriptor, EveryTopLevelCollectionKeepsItsOwnFeatureReports) {
  const Bytes keyboard = TestBed::KeyboardDescriptor();
  const Bytes consumer = {0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x02,
                          0x75, 0x10, 0x95, 0x01, 0x81, 0x00, 0xC0};
  const Bytes vendor = {
      0x06, 0x02, 0xFF, 0x0A, 0x02, 0x24, 0xA1, 0x01,  // vendor page, usage 0x2402
      0x85, 0x05, 0x75, 0x08, 0x95, 0x08, 0xB1, 0x02,  // report 5: 8 bytes
      0x85, 0x06, 0x95, 0x10, 0xB1, 0x02,              // report 6: 16 bytes
      0x85, 0x05, 0x95, 0x02, 0xB1, 0x02,              // report 5 grows to 10 bytes
      0xC0};
  const ReportDescriptorInfo info = Parse(Concat({vendor, keyboard, consumer}));
  ASSERT_TRUE(info.ok()) << info.error;
  EXPECT_TRUE(info.usesReportIds);
  ASSERT_EQ(info.collections.size(), 3u);
  EXPECT_EQ(info.collections[1].usage, 0x0006);
  EXPECT_EQ(info.collections[2].usagePage, 0x000C);
  const auto& reports = info.collections[0].featureReports;
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].reportId, 5);
  EXPECT_EQ(reports[0].bits, 80u);
  EXPECT_EQ(reports[1].reportId, 6);
  EXPECT_EQ(reports[1].bits, 128u);
  EXPECT_TRUE(info.collections[1].featureReports.empty());

  // Each report keeps its own length, whichever collection comes first.
  Caps caps;
  ASSERT_TRUE(CapsOf(Concat({keyboard, vendor}), caps, 5));
  EXPECT_EQ(caps.collections, (Collections{{0x0001, 0x0006}, {0xFF02, 0x2402}}));
  EXPECT_EQ(caps.featureLength, 11);
  ASSERT_TRUE(CapsOf(Concat({keyboard, vendor}), caps, 6));
  EXPECT_EQ(caps.featureLength, 17);
  ASSERT_TRUE(CapsOf(Concat({keyboard, vendor}), caps, 3));
  EXPECT_EQ(caps.featureLength, 0) << "no Feature report 3";

  // One report ID is one report of the interface, even when two collections fill it.
  const Bytes split = {0x06, 0x01, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x03, 0x75, 0x08,
                       0x95, 0x20, 0xB1, 0x02, 0xC0, 0x06, 0x02, 0xFF, 0x09, 0x02, 0xA1,
                       0x01, 0x85, 0x03, 0x95, 0x27, 0xB1, 0x02, 0xC0};
  ASSERT_TRUE(CapsOf(split, caps));
  EXPECT_EQ(caps.featureLength, 72);
}

TEST(ReportDescriptor, PopRestoresTheGlobalsThatPushSaved) {
  const Bytes bytes = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01,  // vendor collection
                       0x85, 0x01, 0x75, 0x08, 0x95, 0x04,        // report 1, 4 x 8 bits
                       0xA4,                                      // Push
                       0x85, 0x02, 0x75, 0x01, 0x95, 0x01,        //   report 2, 1 bit
                       0xB1, 0x02,                                //   Feature: report 2 gets 1 bit
                       0xB4,                                      // Pop
                       0xB1, 0x02,                                // Feature: report 1 gets 32 bits
                       0xC0};
  const ReportDescriptorInfo info = Parse(bytes);
  ASSERT_TRUE(info.ok()) << info.error;
  const auto& reports = info.collections.at(0).featureReports;
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].reportId, 2);
  EXPECT_EQ(reports[0].bits, 1u);
  EXPECT_EQ(reports[1].reportId, 1);
  EXPECT_EQ(reports[1].bits, 32u);
}

TEST(ReportDescriptor, MalformedInputIsRefusedWithoutReadingPastIt) {
  Bytes deepPush(kMaxReportDescriptorPushDepth + 1, 0xA4);
  Bytes deepButBalanced(kMaxReportDescriptorPushDepth, 0xA4);
  deepButBalanced.insert(deepButBalanced.end(), kMaxReportDescriptorPushDepth, 0xB4);
  struct Row {
    const char* name;
    Bytes bytes;
    bool ok;
  };
  const std::vector<Row> rows = {
      {"empty", {}, true},
      {"cut inside a 2-byte item", {0x05, 0x01, 0x26, 0xFF}, false},
      {"cut inside a 4-byte item", {0x05, 0x01, 0x27, 0xFF, 0xFF, 0xFF}, false},
      {"cut long item header", {0xFE, 0x05}, false},
      {"long item longer than the input", {0xFE, 0x05, 0x10, 0x01, 0x02}, false},
      {"Pop without Push", {0xB4}, false},
      {"Push deeper than allowed", deepPush, false},
      {"Push as deep as allowed", deepButBalanced, true},
      {"End Collection without Collection", {0xC0}, false},
      {"Collection left open", {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01}, false},
      {"report ID 0", {0x85, 0x00}, false},
      {"report ID above 255", {0x86, 0x00, 0x01}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A heap copy of exactly the input's size lets ASan see any read past its end.
    auto* exact = new uint8_t[row.bytes.size() + (row.bytes.empty() ? 1 : 0)];
    std::copy(row.bytes.begin(), row.bytes.end(), exact);
    const ReportDescriptorInfo info = ParseReportDescriptor(exact, row.bytes.size());
    delete[] exact;
    EXPECT_EQ(info.ok(), row.ok) << info.error;
  }

  // What was read before the fault is kept, but the caps refuse the descriptor.
  const Bytes cut = Concat({TestBed::ReceiverDescriptor(0xFF02), {0x05}});
  const ReportDescriptorInfo info = Parse(cut);
  EXPECT_FALSE(info.ok());
  EXPECT_EQ(info.collections.size(), 1u);
  Caps caps;
  EXPECT_FALSE(CapsOf(cut, caps));
  EXPECT_EQ(caps.collections, (Collections{{0xDEAD, 0xDEAD}}));
  EXPECT_EQ(caps.featureLength, 0xDEAD);
  // A sound receiver collection does not save an interface whose later collection is cut.
  EXPECT_FALSE(CapsOf(Concat({ReceiverDescriptor(0xFF02), {0x05, 0x0C, 0xA1, 0x01}}), caps));
  EXPECT_FALSE(CapsOf({}, caps)) << "no collection, no caps";
  EXPECT_TRUE(ParseReportDescriptor(nullptr, 10).collections.empty());
}

TEST(ReportDescriptor, HugeSizesSaturateInsteadOfWrapping) {
  const Bytes huge = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01,  // vendor collection
                      0x77, 0xFF, 0xFF, 0xFF, 0xFF,              // Report Size 2^32-1
                      0x97, 0xFF, 0xFF, 0xFF, 0xFF,              // Report Count 2^32-1
                      0xB1, 0x02, 0xB1, 0x02, 0xB1, 0x02,        // three times: past 2^64
                      0xC0};
  const ReportDescriptorInfo info = Parse(huge);
  ASSERT_TRUE(info.ok()) << info.error;
  EXPECT_EQ(info.collections.at(0).featureReports.at(0).bits, UINT64_MAX);
  Caps caps;
  ASSERT_TRUE(CapsOf(huge, caps, 0));
  EXPECT_EQ(caps.featureLength, 0xFFFF) << "too long for any buffer, so transfers refuse";
}

}  // namespace
