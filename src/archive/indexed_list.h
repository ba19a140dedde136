// The one collection type of the archiver: a doubly linked list of payload
// pointers addressed by position (0 = head ... count - 1 = tail). The list
// never owns its payloads; it frees one only through a release function its
// owner passes to removeAt() or clear(). Destroying the list frees its own
// items, never the payloads.
//
// Positions are reached by walking links. Callers iterate by position
// (at(0), at(1), ...), so the list remembers the last item it reached and
// walks from whichever of head, tail or that item is nearest: a sequential
// pass over n items costs O(n) in total.
//
// sort() leaves payloads that compare equal in one fixed order, that of a
// payload-exchanging quicksort whose every step is fixed; the listing
// command relies on that. When no two payloads compare equal there is only
// one sorted order, which a sort that cannot be driven quadratic reaches
// too; the quicksort runs only where ties need its order. An order built
// against its pivot choice would still make it quadratic, so, as introsort
// does, a range that lies more than 4 * floor(log2 n) + 8 partitions deep is
// finished by a stable O(n log n) sort instead: within that bound every
// order is the quicksort's, past it equal payloads keep the order the
// partitions had left them in. Random orders, ties or none, stay well
// within the bound (their deepest range lies below 3.8 * floor(log2 n)),
// while the work of a call stays of order n log n.
//
// Items come from blocks the list allocates in growing sizes, so a list of
// many payloads costs no allocation (and no allocator overhead) per item;
// a list told to expect a great many takes huge-page blocks instead
// (directory_memory.h).
#pragma once

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "archive/directory_memory.h"

namespace tarnwick {

template <class T>
class IndexedList final {
 public:
  // Frees a payload the owner hands back to it.
  using Release = void (*)(T*);

  IndexedList() = default;
  ~IndexedList() = default;
  IndexedList(const IndexedList&) = delete;
  IndexedList& operator=(const IndexedList&) = delete;

  std::int32_t count() const { return count_; }
  // Whether the blocks allocated from now on are huge-page blocks.
  void useHugePages(bool hugePages) { hugePages_ = hugePages; }

  // Inserts payload (never null) before the item now at position, or at the
  // tail when position >= count. Returns payload, or null and changes
  // nothing when position < 0.
  T* insert(std::int32_t position, T* payload);
  void append(T* payload) { insert(count_, payload); }

  // The payload at position, or null outside 0 ... count - 1.
  T* at(std::int32_t position) const;

  // Unlinks the item at position (nothing outside 0 ... count - 1) and hands
  // its payload to release when one is given.
  void removeAt(std::int32_t position, Release release = nullptr);
  // removeAt(0, release) until the list is empty.
  void clear(Release release = nullptr);

  // First position, walking from the head, whose payload compares equal (0)
  // to key; -1 when there is none.
  template <class Key>
  std::int32_t find(const Key& key, int (*compare)(const T&, const Key&)) const;

  // Ascending leaves the smallest payload by compare (-1, 0, +1) at the
  // head; descending the largest. compare must be a consistent ordering.
  void sort(bool ascending, int (*compare)(const T&, const T&));
  // The payload-exchanging quicksort itself (with its depth bound),
  // whatever the payloads: the order sort() gives where payloads compare
  // equal.
  void quickSort(bool ascending, int (*compare)(const T&, const T&));

 private:
  struct Item {
    T* payload;
    Item* next;  // toward the tail, null at the tail
    Item* prev;  // toward the head, null at the head
  };
  // The comparison and direction of one sort() call.
  struct SortOrder {
    int (*compare)(const T&, const T&);
    int direction;  // +1 ascending, -1 descending
  };

  Item* newItem(T* payload);
  void freeItem(Item* item);
  // Sorts by a sort that cannot be driven quadratic when no two payloads
  // compare equal; false (and nothing changed) when some do.
  bool sortDistinct(const SortOrder& order);

  // The item at position, which must lie in 0 ... count - 1; remembered as
  // the starting point of the next walk.
  Item* locate(std::int32_t position) const;
  static Item* walk(Item* from, std::int32_t steps);
  void linkBefore(Item* successor, Item* item);
  void unlink(Item* item);
  // Partitions deeper than this finish their range with sortRange().
  static std::int32_t depthLimit(std::int32_t count) {
    const auto floorLog2 =
        static_cast<std::int32_t>(std::bit_width(static_cast<std::uint32_t>(count))) - 1;
    return 4 * floorLog2 + 8;
  }
  void quickSort(Item* lowItem, std::int32_t low, Item* highItem, std::int32_t high,
                 const SortOrder& order, std::int32_t depthLeft);
  static void sortRange(Item* first, std::int32_t count, const SortOrder& order);

  static constexpr std::size_t kFirstBlockItems = 16;
  static constexpr std::size_t kLargestBlockItems = 4096;

  std::vector<MemoryBlock> blocks_;
  std::size_t lastBlockSize_ = 0;
  std::size_t lastBlockUsed_ = 0;
  Item* freeItems_ = nullptr;  // linked through next
  bool hugePages_ = false;

  Item* head_ = nullptr;
  Item* tail_ = nullptr;
  std::int32_t count_ = 0;
  // The item the last walk reached and its position; null when unknown.
  // Kept in step by insert and removeAt; sort moves payloads, not items.
  mutable Item* cursor_ = nullptr;
  mutable std::int32_t cursorPosition_ = 0;
};

template <class T>
T* IndexedList<T>::insert(std::int32_t position, T* payload) {
  assert(payload != nullptr);
  if (position < 0) return nullptr;
  Item* const successor = position < count_ ? locate(position) : nullptr;
  linkBefore(successor, newItem(payload));
  if (cursor_ != nullptr && cursorPosition_ >= position) ++cursorPosition_;
  return payload;
}

template <class T>
T* IndexedList<T>::at(std::int32_t position) const {
  if (position < 0 || position >= count_) return nullptr;
  return locate(position)->payload;
}

template <class T>
void IndexedList<T>::removeAt(std::int32_t position, Release release) {
  if (position < 0 || position >= count_) return;
  Item* const item = locate(position);
  if (item->next != nullptr) {
    cursor_ = item->next;  // moves up into the freed position
  } else {
    cursor_ = item->prev;
    cursorPosition_ = position - 1;
  }
  unlink(item);
  if (release != nullptr) release(item->payload);
  freeItem(item);
}

template <class T>
typename IndexedList<T>::Item* IndexedList<T>::newItem(T* payload) {
  Item* item = freeItems_;
  if (item != nullptr) {
    freeItems_ = item->next;
  } else {
    if (lastBlockUsed_ == lastBlockSize_) {
      lastBlockSize_ = hugePages_
                           ? kHugePageBytes / sizeof(Item)
                           : std::clamp(lastBlockSize_ * 2, kFirstBlockItems, kLargestBlockItems);
      const std::size_t bytes = hugePages_ ? kHugePageBytes : lastBlockSize_ * sizeof(Item);
      blocks_.push_back(allocateMemoryBlock(bytes, hugePages_));
      lastBlockUsed_ = 0;
    }
    item = static_cast<Item*>(blocks_.back().get()) + lastBlockUsed_++;
  }
  return std::construct_at(item, Item{payload, nullptr, nullptr});
}

template <class T>
void IndexedList<T>::freeItem(Item* item) {
  item->next = freeItems_;
  freeItems_ = item;
}

// Without a release function no payload needs visiting: the items go with
// their blocks.
template <class T>
void IndexedList<T>::clear(Release release) {
  if (release == nullptr) {
    blocks_.clear();
    lastBlockSize_ = lastBlockUsed_ = 0;
    freeItems_ = head_ = tail_ = cursor_ = nullptr;
    count_ = cursorPosition_ = 0;
    return;
  }
  while (count_ > 0)
    removeAt(0, release);
}

template <class T>
template <class Key>
std::int32_t IndexedList<T>::find(const Key& key, int (*compare)(const T&, const Key&)) const {
  std::int32_t position = 0;
  for (const Item* item = head_; item != nullptr; item = item->next, ++position) {
    if (compare(*item->payload, key) == 0) return position;
  }
  return -1;
}

template <class T>
void IndexedList<T>::sort(bool ascending, int (*compare)(const T&, const T&)) {
  if (count_ <= 1) return;
  const SortOrder order{compare, ascending ? 1 : -1};
  if (!sortDistinct(order)) quickSort(head_, 0, tail_, count_ - 1, order, depthLimit(count_));
}

template <class T>
void IndexedList<T>::quickSort(bool ascending, int (*compare)(const T&, const T&)) {
  if (count_ <= 1) return;
  quickSort(head_, 0, tail_, count_ - 1, SortOrder{compare, ascending ? 1 : -1},
            depthLimit(count_));
}

template <class T>
bool IndexedList<T>::sortDistinct(const SortOrder& order) {
  std::vector<T*> payloads;
  payloads.reserve(static_cast<std::size_t>(count_));
  for (const Item* item = head_; item != nullptr; item = item->next)
    payloads.push_back(item->payload);
  const auto before = [&order](const T* a, const T* b) {
    return order.compare(*a, *b) == -order.direction;
  };
  std::sort(payloads.begin(), payloads.end(), before);
  const auto tie = [&order](const T* a, const T* b) { return order.compare(*a, *b) == 0; };
  if (std::adjacent_find(payloads.begin(), payloads.end(), tie) != payloads.end()) return false;
  auto next = payloads.begin();
  for (Item* item = head_; item != nullptr; item = item->next)
    item->payload = *next++;
  return true;
}

template <class T>
typename IndexedList<T>::Item* IndexedList<T>::locate(std::int32_t position) const {
  assert(position >= 0 && position < count_);
  Item* from = head_;
  std::int32_t steps = position;
  const std::int32_t fromTail = position - (count_ - 1);
  if (std::abs(fromTail) < steps) {
    from = tail_;
    steps = fromTail;
  }
  const std::int32_t fromCursor = position - cursorPosition_;
  if (cursor_ != nullptr && std::abs(fromCursor) < std::abs(steps)) {
    from = cursor_;
    steps = fromCursor;
  }
  cursor_ = walk(from, steps);
  cursorPosition_ = position;
  return cursor_;
}

// Positive steps go toward the tail, negative ones toward the head.
template <class T>
typename IndexedList<T>::Item* IndexedList<T>::walk(Item* from, std::int32_t steps) {
  for (; steps > 0; --steps)
    from = from->next;
  for (; steps < 0; ++steps)
    from = from->prev;
  return from;
}

// A null successor links the item at the tail.
template <class T>
void IndexedList<T>::linkBefore(Item* successor, Item* item) {
  Item* const predecessor = successor != nullptr ? successor->prev : tail_;
  item->next = successor;
  item->prev = predecessor;
  (predecessor != nullptr ? predecessor->next : head_) = item;
  (successor != nullptr ? successor->prev : tail_) = item;
  ++count_;
}

template <class T>
void IndexedList<T>::unlink(Item* item) {
  (item->prev != nullptr ? item->prev->next : head_) = item->next;
  (item->next != nullptr ? item->next->prev : tail_) = item->prev;
  --count_;
}

// Sorts positions low ... high, whose items are lowItem and highItem: the
// pivot payload is read once from position (low + high) / 2; cursor j moves
// toward the head while compare(payload at j, pivot) == direction, cursor i
// toward the tail while compare(pivot, payload at i) == direction; crossing
// cursors end a partition. The part low ... j recurses, the part i ... high
// loops. With a consistent ordering the cursors never leave low ... high;
// the bounds on them only keep an inconsistent one from walking off the list.
// Every partition, of a part recursed into or of the part that loops, costs
// one of depthLeft.
template <class T>
void IndexedList<T>::quickSort(Item* lowItem, std::int32_t low, Item* highItem, std::int32_t high,
                               const SortOrder& order, std::int32_t depthLeft) {
  for (;; --depthLeft) {
    if (depthLeft == 0) return sortRange(lowItem, high - low + 1, order);
    Item* iItem = lowItem;
    Item* jItem = highItem;
    std::int32_t i = low;
    std::int32_t j = high;
    // (low + high) / 2 without overflow. Payloads move between items, the
    // pivot object does not.
    const T* const pivot = walk(lowItem, (high - low) / 2)->payload;
    do {
      while (j > low && order.compare(*jItem->payload, *pivot) == order.direction) {
        jItem = jItem->prev;
        --j;
      }
      while (i < high && order.compare(*pivot, *iItem->payload) == order.direction) {
        iItem = iItem->next;
        ++i;
      }
      if (i <= j) {
        std::swap(iItem->payload, jItem->payload);
        iItem = iItem->next;
        jItem = jItem->prev;
        ++i;
        --j;
      }
    } while (i <= j);
    // The two parts are disjoint, so which one is sorted first changes
    // nothing; recursing into the smaller keeps the depth logarithmic even
    // for an archive built to defeat the pivot choice.
    if (j - low < high - i) {
      if (low < j) quickSort(lowItem, low, jItem, j, order, depthLeft - 1);
      if (i >= high) return;
      lowItem = iItem;
      low = i;
    } else {
      if (i < high) quickSort(iItem, i, highItem, high, order, depthLeft - 1);
      if (low >= j) return;
      highItem = jItem;
      high = j;
    }
  }
}

// The count payloads from first on, sorted in place; equal ones keep the
// order they have.
template <class T>
void IndexedList<T>::sortRange(Item* first, std::int32_t count, const SortOrder& order) {
  std::vector<T*> payloads;
  payloads.reserve(static_cast<std::size_t>(count));
  Item* item = first;
  for (std::int32_t i = 0; i < count; ++i, item = item->next)
    payloads.push_back(item->payload);
  std::stable_sort(payloads.begin(), payloads.end(), [&order](const T* a, const T* b) {
    return order.compare(*a, *b) == -order.direction;
  });
  item = first;
  for (T* const payload : payloads) {
    item->payload = payload;
    item = item->next;
  }
}

}  // namespace tarnwick
