// IndexedList: positional operations, ownership through release functions,
// search, and the quicksort whose order of equal payloads the listing
// command depends on.
#include "archive/indexed_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

namespace tarnwick {
namespace {

struct Payload {
  int key = 0;
  int id = 0;  // tells payloads with equal keys apart
};

// Every comparison compareKeys has made, so that a test can weigh a sort's
// work without timing it.
long comparisons = 0;

int compareKeys(const Payload& a, const Payload& b) {
  ++comparisons;
  return a.key < b.key ? -1 : a.key > b.key ? 1 : 0;
}

int compareToKey(const Payload& payload, const int& key) {
  return payload.key < key ? -1 : payload.key > key ? 1 : 0;
}

std::vector<Payload> payloadsWithKeys(std::vector<int> keys) {
  std::vector<Payload> payloads;
  for (std::size_t i = 0; i < keys.size(); ++i)
    payloads.push_back({keys[i], static_cast<int>(i)});
  return payloads;
}

void appendAll(IndexedList<Payload>& list, std::vector<Payload>& payloads) {
  for (Payload& payload : payloads)
    list.append(&payload);
}

std::vector<const Payload*> contents(const IndexedList<Payload>& list) {
  std::vector<const Payload*> result;
  for (std::int32_t i = 0; i < list.count(); ++i)
    result.push_back(list.at(i));
  return result;
}

std::vector<int> keysOf(const IndexedList<Payload>& list) {
  std::vector<int> keys;
  for (const Payload* payload : contents(list))
    keys.push_back(payload->key);
  return keys;
}

TEST(IndexedListTest, InsertBeyondTheEndAppends) {
  auto payloads = payloadsWithKeys({1, 2, 3});
  IndexedList<Payload> list;
  list.append(&payloads[0]);
  list.append(&payloads[1]);
  EXPECT_EQ(list.insert(5, &payloads[2]), &payloads[2]);
  EXPECT_EQ(list.count(), 3);
  EXPECT_EQ(list.at(2), &payloads[2]);
}

TEST(IndexedListTest, InsertGoesBeforeTheItemAtThePosition) {
  auto payloads = payloadsWithKeys({1, 2, 3, 4});
  IndexedList<Payload> list;
  list.append(&payloads[1]);
  list.append(&payloads[3]);
  list.insert(0, &payloads[0]);
  list.insert(2, &payloads[2]);
  EXPECT_EQ(keysOf(list), (std::vector<int>{1, 2, 3, 4}));
}

TEST(IndexedListTest, NegativeInsertPositionChangesNothing) {
  auto payloads = payloadsWithKeys({1, 2});
  IndexedList<Payload> list;
  list.append(&payloads[0]);
  EXPECT_EQ(list.insert(-1, &payloads[1]), nullptr);
  EXPECT_EQ(keysOf(list), (std::vector<int>{1}));
}

TEST(IndexedListTest, AtOutsideThePositionsIsNull) {
  auto payloads = payloadsWithKeys({1, 2});
  IndexedList<Payload> list;
  EXPECT_EQ(list.at(0), nullptr);
  appendAll(list, payloads);
  EXPECT_EQ(list.at(-1), nullptr);
  EXPECT_EQ(list.at(2), nullptr);
}

int released = 0;
void countRelease(Payload*) {
  ++released;
}

TEST(IndexedListTest, RemovalReleasesOnlyThroughTheGivenFunction) {
  auto payloads = payloadsWithKeys({1, 2, 3, 4});
  IndexedList<Payload> list;
  appendAll(list, payloads);
  released = 0;
  list.removeAt(4, countRelease);
  list.removeAt(-1, countRelease);
  EXPECT_EQ(list.count(), 4);
  list.removeAt(1);
  EXPECT_EQ(released, 0);
  list.removeAt(1, countRelease);
  EXPECT_EQ(released, 1);
  EXPECT_EQ(keysOf(list), (std::vector<int>{1, 4}));
  list.clear(countRelease);
  EXPECT_EQ(released, 3);
  EXPECT_EQ(list.count(), 0);
  EXPECT_EQ(list.at(0), nullptr);
}

TEST(IndexedListTest, FindReturnsTheFirstEqualPayload) {
  IndexedList<Payload> list;
  EXPECT_EQ(list.find(7, compareToKey), -1);
  auto payloads = payloadsWithKeys({4, 7, 7, 9});
  appendAll(list, payloads);
  EXPECT_EQ(list.find(7, compareToKey), 1);
  EXPECT_EQ(list.find(9, compareToKey), 3);
  EXPECT_EQ(list.find(5, compareToKey), -1);
}

TEST(IndexedListTest, SortsInEitherDirection) {
  auto payloads = payloadsWithKeys({3, 1, 2});
  IndexedList<Payload> list;
  appendAll(list, payloads);
  list.sort(false, compareKeys);
  EXPECT_EQ(keysOf(list), (std::vector<int>{3, 2, 1}));
  list.sort(true, compareKeys);
  EXPECT_EQ(keysOf(list), (std::vector<int>{1, 2, 3}));
}

// The quicksort as the listing order is defined, over a plain array: pivot
// at (lo + hi) / 2, j first, exchange and step on i <= j, then both parts.
void referenceQuickSort(std::vector<const Payload*>& items, int lo, int hi, int d) {
  int i = lo;
  int j = hi;
  const Payload* const pivot = items[static_cast<std::size_t>((lo + hi) / 2)];
  do {
    while (compareKeys(*items[static_cast<std::size_t>(j)], *pivot) == d)
      --j;
    while (compareKeys(*pivot, *items[static_cast<std::size_t>(i)]) == d)
      ++i;
    if (i <= j) {
      std::swap(items[static_cast<std::size_t>(i)], items[static_cast<std::size_t>(j)]);
      ++i;
      --j;
    }
  } while (i <= j);
  if (lo < j) referenceQuickSort(items, lo, j, d);
  if (i < hi) referenceQuickSort(items, i, hi, d);
}

TEST(IndexedListTest, EqualPayloadsEndInTheOrderOfTheDefinedQuickSort) {
  std::mt19937 random(20240611);
  for (int round = 0; round < 200; ++round) {
    const int count = std::uniform_int_distribution<int>(0, 80)(random);
    std::uniform_int_distribution<int> key(0, std::uniform_int_distribution<int>(0, 6)(random));
    std::vector<int> keys(static_cast<std::size_t>(count));
    for (int& k : keys)
      k = key(random);
    auto payloads = payloadsWithKeys(keys);
    for (const bool ascending : {true, false}) {
      IndexedList<Payload> list;
      appendAll(list, payloads);
      std::vector<const Payload*> expected = contents(list);
      if (count > 1) referenceQuickSort(expected, 0, count - 1, ascending ? 1 : -1);
      list.sort(ascending, compareKeys);
      ASSERT_EQ(contents(list), expected) << "round " << round << " ascending " << ascending;
    }
  }
}

// Keys that defeat the pivot choice: the middle of every range is its
// smallest key, so each partition peels off one payload.
std::vector<int> keysDefeatingThePivot(int count) {
  std::vector<int> label(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i)
    label[static_cast<std::size_t>(i)] = i;
  std::vector<int> keys(static_cast<std::size_t>(count));
  for (int low = 0; low < count; ++low) {
    const auto middle = static_cast<std::size_t>((low + count - 1) / 2);
    keys[static_cast<std::size_t>(label[middle])] = low;
    std::swap(label[static_cast<std::size_t>(low)], label[middle]);
  }
  return keys;
}

// Distinct keys have one sorted order; a single tie brings the defined
// quicksort back, whose order of the tied pair must be kept.
TEST(IndexedListTest, DistinctAndTiedKeysGiveTheOrderOfTheDefinedQuickSort) {
  std::mt19937 random(42);
  std::vector<std::vector<int>> inputs = {keysDefeatingThePivot(3000)};
  inputs.push_back(inputs.back());
  inputs.back()[7] = inputs.back()[2000];  // one tie
  for (int round = 0; round < 100; ++round) {
    std::vector<int> keys(
        static_cast<std::size_t>(std::uniform_int_distribution<int>(0, 500)(random)));
    for (std::size_t i = 0; i < keys.size(); ++i)
      keys[i] = static_cast<int>(i) * 3 - 700;
    std::shuffle(keys.begin(), keys.end(), random);
    if (round % 3 == 0 && keys.size() > 2) keys[1] = keys[keys.size() - 1];
    inputs.push_back(keys);
  }
  for (const auto& keys : inputs) {
    auto payloads = payloadsWithKeys(keys);
    const int count = static_cast<int>(keys.size());
    for (const bool ascending : {true, false}) {
      IndexedList<Payload> list;
      appendAll(list, payloads);
      std::vector<const Payload*> expected = contents(list);
      if (count > 1) referenceQuickSort(expected, 0, count - 1, ascending ? 1 : -1);
      list.sort(ascending, compareKeys);
      ASSERT_EQ(contents(list), expected) << count << " keys, ascending " << ascending;
    }
  }
}

// The order built against the middle pivot, with one tie so that the
// quicksort runs: unbounded, each partition would peel off one payload, some
// n * n / 2 comparisons. The depth bound hands the range on to an
// O(n log n) sort, so the whole call stays within a small multiple of
// n log2 n, in either direction (the mirrored keys defeat the descending
// sort).
TEST(IndexedListTest, AnOrderBuiltAgainstThePivotStaysWithinNLogNComparisons) {
  constexpr int kCount = 6000;
  const double nLogN = kCount * std::log2(kCount);
  for (const bool ascending : {true, false}) {
    std::vector<int> keys = keysDefeatingThePivot(kCount);
    if (!ascending) {
      for (int& key : keys)
        key = -key;
    }
    keys[7] = keys[kCount / 2];
    auto payloads = payloadsWithKeys(keys);
    IndexedList<Payload> list;
    appendAll(list, payloads);

    std::vector<const Payload*> unbounded = contents(list);
    comparisons = 0;
    referenceQuickSort(unbounded, 0, kCount - 1, ascending ? 1 : -1);
    EXPECT_GT(comparisons, long{kCount} * kCount / 4) << "the order does not defeat the pivot";

    comparisons = 0;
    list.sort(ascending, compareKeys);
    EXPECT_LT(static_cast<double>(comparisons), 16 * nLogN) << "ascending " << ascending;
    std::vector<int> sortedKeys = keys;
    std::sort(sortedKeys.begin(), sortedKeys.end());
    if (!ascending) std::reverse(sortedKeys.begin(), sortedKeys.end());
    EXPECT_EQ(keysOf(list), sortedKeys);
    std::vector<const Payload*> sortedPayloads = contents(list);
    std::sort(sortedPayloads.begin(), sortedPayloads.end());
    std::sort(unbounded.begin(), unbounded.end());
    EXPECT_EQ(sortedPayloads, unbounded) << "every payload once";
  }
}

// Positional access remembers where it last was; inserting and removing
// must keep that in step. A vector is the model of every position.
TEST(IndexedListTest, PositionsStayRightThroughMixedOperations) {
  std::mt19937 random(7);
  auto payloads = payloadsWithKeys(std::vector<int>(400, 0));
  std::vector<Payload*> model;
  IndexedList<Payload> list;
  std::size_t nextPayload = 0;
  for (int step = 0; step < 4000; ++step) {
    const int size = static_cast<int>(model.size());
    const int position = std::uniform_int_distribution<int>(-1, size + 1)(random);
    const int operation = std::uniform_int_distribution<int>(0, 3)(random);
    if (operation == 0 && nextPayload < payloads.size()) {
      Payload* const payload = &payloads[nextPayload++];
      list.insert(position, payload);
      if (position >= 0) model.insert(model.begin() + std::min(position, size), payload);
    } else if (operation == 1) {
      list.removeAt(position);
      if (position >= 0 && position < size) model.erase(model.begin() + position);
    } else {
      const Payload* const expected =
          position >= 0 && position < size ? model[static_cast<std::size_t>(position)] : nullptr;
      ASSERT_EQ(list.at(position), expected) << "step " << step;
    }
    ASSERT_EQ(list.count(), static_cast<std::int32_t>(model.size()));
  }
  for (int i = 0; i < list.count(); ++i)
    ASSERT_EQ(list.at(i), model[static_cast<std::size_t>(i)]);
  for (int i = list.count() - 1; i >= 0; --i)
    ASSERT_EQ(list.at(i), model[static_cast<std::size_t>(i)]);
}

// Huge-page blocks hold items as ordinary ones do: across more than two
// blocks, with freed items handed out again and after a clear.
TEST(IndexedListTest, ItemsInOrdinaryAndHugePageBlocksKeepTheirPositions) {
  for (const bool hugePages : {false, true}) {
    SCOPED_TRACE(hugePages);
    auto payloads = payloadsWithKeys(std::vector<int>(200000, 0));
    IndexedList<Payload> list;
    list.useHugePages(hugePages);
    appendAll(list, payloads);
    for (int i = 0; i < 1000; ++i)
      list.removeAt(100000);
    for (int i = 0; i < 1000; ++i)
      list.insert(100000 + i, &payloads[static_cast<std::size_t>(100000 + i)]);
    const std::vector<const Payload*> all = contents(list);
    ASSERT_EQ(all.size(), payloads.size());
    for (std::size_t i = 0; i < all.size(); ++i)
      ASSERT_EQ(all[i], &payloads[i]);
    list.clear();
    list.append(&payloads[7]);
    EXPECT_EQ(contents(list), std::vector<const Payload*>{&payloads[7]});
  }
}

}  // namespace
}  // namespace tarnwick
