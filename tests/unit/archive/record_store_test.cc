// RecordStore: every record and name stays where it was added and keeps its
// number, in ordinary and in huge-page blocks (which follow a first
// ordinary block), across more than one block of each kind.
#include "archive/record_store.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick {
namespace {

std::string nameOf(std::size_t number) {
  return "d/" + std::string(number % 97, 'x') + std::to_string(number);
}

TEST(RecordStoreTest, RecordsAndNamesStayWhereTheyWereAdded) {
  struct Case {
    bool hugePages;
    std::size_t records;
  };
  // Past two blocks of records and of names for either archive length.
  for (const Case& c : {Case{false, 3000}, Case{true, 140000}}) {
    SCOPED_TRACE(c.hugePages);
    RecordStore store;
    store.allowHugePages(c.hugePages);
    std::vector<const EntryRecord*> added;
    for (std::size_t number = 0; number < c.records; ++number) {
      const auto field = static_cast<std::int32_t>(number);
      added.push_back(store.add(nameOf(number), {.fileSize = field, .nextOffset = field + 1}));
    }
    ASSERT_EQ(store.count(), c.records);
    for (std::size_t number = 0; number < c.records; ++number) {
      const EntryRecord& record = store.at(number);
      ASSERT_EQ(&record, added[number]);
      ASSERT_EQ(record.name(), nameOf(number));
      ASSERT_EQ(record.nameData[record.nameLength], '\0');
      ASSERT_EQ(record.fileSize, static_cast<std::int32_t>(number));
      ASSERT_EQ(record.nextOffset, static_cast<std::int32_t>(number) + 1);
    }
    store.clear();
    EXPECT_EQ(store.count(), 0U);
    store.allowHugePages(c.hugePages);
    EXPECT_EQ(store.add("again", {})->name(), "again");
    EXPECT_EQ(store.at(0).name(), "again");
  }
}

}  // namespace
}  // namespace tarnwick
