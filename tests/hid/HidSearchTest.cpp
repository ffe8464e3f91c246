// The interface searches and identity reads of IO_HID on the simulated platform.
#include <gtest/gtest.h>

#include "Hid_par2402.h"
#include "IO_HID.h"
#include "SimFixture.h"

namespace {

// Identity fields go in as vendor, product, the fixed version 0x0110 that
// DeviceInfoFillsOnlyGivenPlaces reads back, page and usage, then 72 and an empty moreCollections,
// so each interface starts with one top-level collection.
SimInterface Make(uint16_t vendor, uint16_t product, uint16_t page, uint16_t usage) {
  SimInterface interface;
  interface.identity = {vendor, product, 0x0110, page, usage, 72, {}};
  return interface;
}

// Searches report interfaces in plug order, so every expected list in these tests follows the
// order of the Plug calls below; moving one of them changes those lists.
class HidSearch : public SimPlatformTest {
 protected:
  void SetUp() override {
    SimPlatformTest::SetUp();
    // Only this interface sits on page 0xFFA0, which is what CountFfa0Receivers and
    // ResultListIsOnlyAppendedTo count on.
    ffa = platform.Plug(Make(0x1209, 0x0001, 0xFFA0, 0x0001));
    ff01 = platform.Plug(Make(0x1209, 0x2402, 0xFF01, 0x2402));
    mouse = platform.Plug(Make(0x1234, 0x5678, 0x0001, 0x0002));
    ff02 = platform.Plug(Make(0x1209, 0x2402, 0xFF02, 0x2402));
    ff03 = platform.Plug(Make(0x1209, 0x2403, 0xFF03, 0x2402));
    // locked repeats ff02's identity exactly, so only identityReadable = false keeps it out of
    // every result; any test that lists it would show the flag is ignored.
    SimInterface locked = Make(0x1209, 0x2402, 0xFF02, 0x2402);
    locked.identityReadable = false;
    unreadable = platform.Plug(locked);
    // other matches ff02 on everything but the vendor, so it passes page and usage filters and
    // drops out as soon as vendor 0x1209 is asked for.
    other = platform.Plug(Make(0x4321, 0x2402, 0xFF02, 0x2402));
  }
  // Paths returned by Plug, compared against what the searches append.
  QString ffa, ff01, mouse, ff02, ff03, unreadable, other;
};

TEST_F(HidSearch, AllFiltersAnyListsEveryReadableInterfaceInOrder) {
  QStringList list;
  // Seven interfaces are plugged but six come back, because unreadable is skipped; -1 in every
  // slot means no filter.
  EXPECT_EQ(FindHidDevices(&list, -1, -1, -1, -1), 6);
  EXPECT_EQ(list, QStringList({ffa, ff01, mouse, ff02, ff03, other}));

  QStringList byLists;
  // A null list pointer is the list form of "any", so it must give exactly the same six in the
  // same order.
  EXPECT_EQ(FindHidDevicesByLists(&byLists, nullptr, nullptr, nullptr, nullptr), 6);
  EXPECT_EQ(byLists, list);
}

TEST_F(HidSearch, ValueListsMatchOnLowSixteenBits) {
  // Each list ends at its first -1; a null pointer means any value, but a list holding only -1
  // means no value at all.
  const int32_t pages[] = {0xFF01, 0xFF02, 0xFF03, -1};
  const int32_t onlyEnd[] = {-1};
  // Only the low sixteen bits are compared, so 0x7FFF0000 | 0xFF02 acts as 0xFF02 and finds ff02
  // and other.
  const int32_t upperBits[] = {0x7FFF0000 | 0xFF02, -1};
  const int32_t vendor[] = {0x1209, -1};
  const int32_t usage[] = {0x2402, -1};
  // Values after the first -1 are never read, so 0xFF02 here finds nothing and only ff01 is left.
  const int32_t endsEarly[] = {0xFF01, -1, 0xFF02, -1};
  struct Case {
    const char* name;
    const int32_t *vendors, *products, *pages, *usages;
    QStringList expected;
  };
  // In "all four", vendor 0x1209 drops other and usage 0x2402 keeps pages 0xFF01 to 0xFF03; in
  // "vendor only", the products list of only -1 rejects everything though the vendor passes.
  const Case cases[] = {
      {"three pages", nullptr, nullptr, pages, nullptr, {ff01, ff02, ff03, other}},
      {"list of only -1", nullptr, nullptr, onlyEnd, nullptr, {}},
      {"upper bits ignored", nullptr, nullptr, upperBits, nullptr, {ff02, other}},
      {"-1 ends the list", nullptr, nullptr, endsEarly, nullptr, {ff01}},
      {"all four", vendor, nullptr, pages, usage, {ff01, ff02, ff03}},
      {"vendor only", vendor, onlyEnd, nullptr, nullptr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QStringList list;
    EXPECT_EQ(FindHidDevicesByLists(&list, c.vendors, c.products, c.pages, c.usages),
              c.expected.size());
    EXPECT_EQ(list, c.expected);
  }
}

// FindHidDevices compares a single value in full, unlike the list form, so 0x1FF02 does not find
// page 0xFF02.
TEST_F(HidSearch, SingleFilterComparesTheWholeValue) {
  QStringList list;
  // Vendor, page and usage leave only ff02: other fails the vendor and unreadable is skipped.
  EXPECT_EQ(FindHidDevices(&list, 0x1209, -1, 0xFF02, 0x2402), 1);
  EXPECT_EQ(list, QStringList{ff02});
  // A search that finds nothing appends nothing, so ff02 from the earlier call is still the whole
  // list.
  EXPECT_EQ(FindHidDevices(&list, -1, -1, 0x1FF02, -1), 0);
  EXPECT_EQ(list, QStringList{ff02});
}

TEST_F(HidSearch, ResultListIsOnlyAppendedTo) {
  QStringList list{"kept 1", "kept 2"};
  const int32_t pages[] = {0xFFA0, -1};
  EXPECT_EQ(FindHidDevicesByLists(&list, nullptr, nullptr, pages, nullptr), 1);
  EXPECT_EQ(list, QStringList({"kept 1", "kept 2", ffa}));
}

// A member whose path cannot be read ends the enumeration instead of being skipped: ffa and ff01,
// plugged before mouse, are returned, and ff02 and everything after it is lost.
TEST_F(HidSearch, SearchEndsAtTheFirstMemberWithoutPath) {
  platform.Interface(mouse)->pathReadable = false;
  QStringList list;
  EXPECT_EQ(FindHidDevices(&list, -1, -1, -1, -1), 2);
  EXPECT_EQ(list, QStringList({ffa, ff01}));
}

// The 2402 count is 3 (ff01, ff02, ff03); other has the same page and usage but a different vendor
// and is not counted, so unplugging ff02 leaves 2.
TEST_F(HidSearch, ReceiverCounts) {
  EXPECT_EQ(CountFfa0Receivers(), 1);
  EXPECT_EQ(Count2402Receivers(), 3);
  platform.Unplug(ff02);
  platform.Unplug(ffa);
  EXPECT_EQ(CountFfa0Receivers(), 0);
  EXPECT_EQ(Count2402Receivers(), 2);
}

TEST_F(HidSearch, DeviceInfoFillsOnlyGivenPlaces) {
  // Start values 1 to 5 add up to 15, which the last check uses to show that failed reads write
  // none of the outputs.
  uint16_t vendor = 1, product = 2, page = 3, usage = 4, version = 5;
  EXPECT_TRUE(GetHidDeviceInfo(ff03, &vendor, &product, &page, &usage, &version));
  EXPECT_EQ(vendor, 0x1209);
  EXPECT_EQ(product, 0x2403);
  EXPECT_EQ(page, 0xFF03);
  EXPECT_EQ(usage, 0x2402);
  EXPECT_EQ(version, 0x0110);

  // Every output pointer may be null on its own; a call with all of them null still reports
  // success.
  EXPECT_TRUE(GetHidDeviceInfo(mouse, nullptr, nullptr, nullptr, nullptr, nullptr));
  page = 0;
  EXPECT_TRUE(GetHidDeviceInfo(mouse, nullptr, nullptr, &page, nullptr, nullptr));
  EXPECT_EQ(page, 0x0001);

  platform.Unplug(ff03);
  vendor = 1, product = 2, page = 3, usage = 4, version = 5;
  // An unplugged interface, one whose identity cannot be read and an empty path all fail the same
  // way.
  for (const QString& gone : {ff03, unreadable, QString()}) {
    EXPECT_FALSE(GetHidDeviceInfo(gone, &vendor, &product, &page, &usage, &version));
  }
  EXPECT_EQ(vendor + product + page + usage + version, 15);
}

// One Linux interface may hold several top-level collections: media keys first, the
// receiver's vendor collection after them.
TEST_F(HidSearch, AnInterfaceMatchesByAnyOfItsCollections) {
  // The interface's first collection is 0x000C/0x0001, and the moreCollections come after it in
  // descriptor order, so both passes a receiver-page filter only through its later 0xFF02 entries.
  SimInterface composite = Make(0x1209, 0x2402, 0x000C, 0x0001);
  composite.identity.moreCollections = {{0x0001, 0x0080}, {0xFF02, 0x0001}, {0xFF02, 0x2402}};
  const QString both = platform.Plug(composite);
  SimInterface keys = Make(0x1209, 0x2402, 0x0001, 0x0006);
  keys.identity.moreCollections = {{0x000C, 0x0001}};
  const QString keyboard = platform.Plug(keys);

  const int32_t receiverPages[] = {0xFF01, 0xFF02, 0xFF03, -1};
  const int32_t consumerPage[] = {0x000C, -1};
  const int32_t receiverUsage[] = {0x2402, -1};
  const int32_t systemUsage[] = {0x0080, -1};
  struct Case {
    const char* name;
    const int32_t *pages, *usages;
    QStringList expected;
  };
  // Because both was plugged after the fixture's interfaces, it comes last in every list it joins;
  // keyboard joins the consumer-page search only through its second collection.
  const Case cases[] = {
      // Listed once, though two collections pass.
      {"receiver pages", receiverPages, nullptr, {ff01, ff02, ff03, other, both}},
      {"receiver pages and usage", receiverPages, receiverUsage, {ff01, ff02, ff03, other, both}},
      {"a first collection", consumerPage, nullptr, {both, keyboard}},
      // Page and usage must be those of one collection.
      {"page of one, usage of another", consumerPage, systemUsage, {}},
      {"usage of a middle collection", nullptr, systemUsage, {both}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QStringList list;
    EXPECT_EQ(FindHidDevicesByLists(&list, nullptr, nullptr, c.pages, c.usages),
              c.expected.size());
    EXPECT_EQ(list, c.expected);
  }
  QStringList list;
  // Only collections whose page and usage are both right pass, so ff02, other and both are found
  // and unreadable is still skipped.
  EXPECT_EQ(FindHidDevices(&list, -1, -1, 0xFF02, 0x2402), 3);
  EXPECT_EQ(list, QStringList({ff02, other, both}));
  // The list from the call above is reused; a result of 0 means nothing was added, because other,
  // the only 0x4321 interface, has no 0x000C collection.
  EXPECT_EQ(FindHidDevices(&list, 0x4321, -1, 0x000C, -1), 0) << "vendor still filters first";
  // The fixture's three plus both, whose 0xFF02/0x2402 collection counts; keyboard has no receiver
  // collection.
  EXPECT_EQ(Count2402Receivers(), 4);

  // The identity is that of the collection the receiver counts match; an interface
  // without one reports its first collection.
  uint16_t page = 0, usage = 0;
  ASSERT_TRUE(GetHidDeviceInfo(both, nullptr, nullptr, &page, &usage, nullptr));
  EXPECT_EQ(page, 0xFF02);
  EXPECT_EQ(usage, 0x2402);
  // Here 0xFF03/0x0001 matches the page but not the usage, and 0xFFA0/0x0001 matches both before
  // 0xFF01/0x2402 does, so 0xFFA0 is reported.
  composite.identity.moreCollections = {{0xFF03, 0x0001}, {0xFFA0, 0x0001}, {0xFF01, 0x2402}};
  ASSERT_TRUE(GetHidDeviceInfo(platform.Plug(composite), nullptr, nullptr, &page, &usage, nullptr));
  EXPECT_EQ(page, 0xFFA0) << "the first full match, in descriptor order";
  // No collection matches fully here, so the first receiver page found, 0xFF03, is reported
  // instead of the main 0x000C.
  composite.identity.moreCollections = {{0x0001, 0x0080}, {0xFF03, 0x0001}};
  ASSERT_TRUE(GetHidDeviceInfo(platform.Plug(composite), nullptr, nullptr, &page, &usage, nullptr));
  EXPECT_EQ(page, 0xFF03) << "a receiver page found by the main page's search";
  ASSERT_TRUE(GetHidDeviceInfo(keyboard, nullptr, nullptr, &page, &usage, nullptr));
  EXPECT_EQ(page, 0x0001);
  EXPECT_EQ(usage, 0x0006);

  // The vector starts with one placeholder entry: on success the call replaces its contents, and
  // on failure leaves that single entry untouched.
  std::vector<HidCollectionUsage> collections = {{1, 1}};
  ASSERT_TRUE(GetHidDeviceCollections(both, &collections));
  // The first collection comes first, then the moreCollections in the order they were plugged.
  EXPECT_EQ(collections, (std::vector<HidCollectionUsage>{
                             {0x000C, 0x0001}, {0x0001, 0x0080}, {0xFF02, 0x0001}, {0xFF02, 0x2402}}));
  ASSERT_TRUE(GetHidDeviceCollections(mouse, &collections));
  EXPECT_EQ(collections, (std::vector<HidCollectionUsage>{{0x0001, 0x0002}}));
  EXPECT_FALSE(GetHidDeviceCollections(unreadable, &collections));
  EXPECT_EQ(collections.size(), 1u) << "left as it was";
}

TEST(HidSearchEmpty, NoInterfacesLeavesListUnchanged) {
  // A platform with no interfaces; it is set back to nullptr at the end so no later test reaches
  // this local after it is destroyed.
  SimHidPlatform empty;
  SetHidPlatform(&empty);
  QStringList list{"x"};
  EXPECT_EQ(FindHidDevices(&list, -1, -1, -1, -1), 0);
  EXPECT_EQ(FindHidDevicesByLists(&list, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(list, QStringList{"x"});
  SetHidPlatform(nullptr);
}

TEST(HidSearchDeathTest, MissingResultListStopsTheProgram) {
  // The threadsafe style runs each death statement in a freshly started child, and the expected
  // text "pList != NULL" has to appear in what that child writes as it dies.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(FindHidDevices(nullptr, -1, -1, -1, -1), "pList != NULL");
  EXPECT_DEATH(FindHidDevicesByLists(nullptr, nullptr, nullptr, nullptr, nullptr), "pList != NULL");
}

}  // namespace
