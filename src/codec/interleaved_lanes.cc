#include "codec/interleaved_lanes.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "platform/byte_order.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#define TARNWICK_TARGET_BMI2 __attribute__((target("bmi2,lzcnt")))
#else
#define TARNWICK_TARGET_BMI2
#endif
// The lanes' positions, added up side by side in vector registers, only
// cost moves in and out of them.
#if defined(__GNUC__) && !defined(__clang__)
#define TARNWICK_SCALAR __attribute__((optimize("no-tree-vectorize")))
#else
#define TARNWICK_SCALAR
#endif

namespace tarnwick {
namespace {

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Counting leading zeros in one step (lzcnt) has its own processor flag;
// not every compiler's feature test knows it.
bool hasLzcnt() {
  unsigned eax = 0;
  unsigned ebx = 0;
  unsigned ecx = 0;
  unsigned edx = 0;
  return __get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_LZCNT) != 0;
}
const bool kHasBmi2 = __builtin_cpu_supports("bmi2") && hasLzcnt();
#else
constexpr bool kHasBmi2 = false;
#endif

constexpr std::uint64_t kMaxBits = DecodeTable::kMaxBits;
constexpr std::size_t kNoLane = InterleavedLanes::kLanes;
// Look-ups per lane between two loads of its bits: a load at any bit
// position gives at least 57 bits.
constexpr std::uint64_t kRunLookups = 5;
static_assert(kRunLookups * kMaxBits <= 57, "a load must cover a run of look-ups");
constexpr std::uint64_t kRunBits = kRunLookups * kMaxBits;
// Runs whose start a lane records for the lane before it: a run begins
// every few symbols, so the records reach far enough for code words that
// fall into step only after a few hundred symbols.
constexpr std::size_t kRecords = 64;
// How far a lane may get past the end of its stretch: a run and, for the
// lane before another, the next lane's recorded runs, then one more symbol.
constexpr std::uint64_t kLastOvershootBits = kRunBits + 64;
constexpr std::uint64_t kJoinOvershootBits = kRunBits + kRecords * kRunBits + 64;
// Bits left alone at the end of the chunk: the last lane's overshoot and
// one whole 64-bit load.
constexpr std::uint64_t kTailBits = kLastOvershootBits + 64;
// A lane never produces more symbols than it uses bits; a 32-bit store
// may reach 3 bytes further.
constexpr std::size_t kLaneBytes = InterleavedLanes::kMaxStretchBits + kJoinOvershootBits + 8;
// Lanes stay in use while at least this share (in 1/16) of their recent
// joins succeed, judged every kJoinsJudged joins. Otherwise they rest for
// some chunks, twice as many after every further bad judgement up to
// kLongestRest, so that a bad stretch early on does not cost the rest of
// the entry.
constexpr std::size_t kJoinsJudged = 16;
constexpr std::size_t kJoinShare = 14;
constexpr std::size_t kLongestRest = 64;

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TARNWICK_ASM_LANES 1
// The seven instructions of one look-up of a lane whose bits and output
// pointer are the asm operands named b and o: the index kept in one step
// without a copy of the bits (bzhi), the entry's symbols stored, and its
// bits and count loaded where they lie. The operands e (entries), ib (index
// bits), c and v (scratch) are shared by every lane.
// clang-format off
#define TARNWICK_LOOK_UP(b, o)               \
  "bzhi %[ib], %[" b "], %[c]\n\t"           \
  "movl (%[e],%[c],8), %k[v]\n\t"            \
  "movl %k[v], (%[" o "])\n\t"               \
  "movzbl 4(%[e],%[c],8), %k[v]\n\t"         \
  "shrx %[v], %[" b "], %[" b "]\n\t"        \
  "movzbl 5(%[e],%[c],8), %k[c]\n\t"         \
  "addq %[c], %[" o "]\n\t"
// clang-format on
#define TARNWICK_TABLE_OPERAND \
  "m"(*reinterpret_cast<const DecodeEntry(*)[std::size_t{1} << DecodeTable::kMaxBits]>(entries))
#define TARNWICK_STORE_OPERAND(o) "=m"(*reinterpret_cast<std::uint8_t(*)[4]>(o))
// Five lanes' look-ups in one statement need fourteen registers; an
// unoptimised build keeps the output pointers in memory and would need
// five more to address the stores.
#if defined(__OPTIMIZE__)
#define TARNWICK_ASM_FIVE_LANES 1
#endif
#endif

// One look-up of a lane in the interleaved loop: the entry of the lane's
// low bits, its symbols stored, the lane's output and bits moved on;
// returns the entry's count of symbols (0 at a stop). On x86 with BMI2 it
// is written out, so that it stays seven instructions whatever the
// compiler makes of the loop.
template <bool kBmi2>
[[gnu::always_inline]] inline std::uint64_t lookUp(const DecodeEntry* entries, std::uint64_t mask,
                                                   std::uint64_t indexBits, std::uint64_t& bits,
                                                   std::uint8_t*& out) {
#ifdef TARNWICK_ASM_LANES
  if constexpr (kBmi2) {
    static_assert(offsetof(DecodeEntry, bits) == 4 && offsetof(DecodeEntry, count) == 5);
    std::uint64_t count;
    std::uint64_t value;
    asm(TARNWICK_LOOK_UP("b", "o")
        : [b] "+r"(bits), [o] "+r"(out), [c] "=&r"(count), [v] "=&r"(value),
          TARNWICK_STORE_OPERAND(out)
        : [e] "r"(entries), [ib] "r"(indexBits), TARNWICK_TABLE_OPERAND);
    return count;
  }
#endif
  (void)indexBits;
  const DecodeEntry entry = entries[bits & mask];
  storeLe32(out, entry.symbols);
  out += entry.count;
  bits >>= entry.bits;
  return entry.count;
}

#ifdef TARNWICK_ASM_FIVE_LANES
// One look-up of each of five lanes in one statement: the compiler, left to
// place the ten bits and output pointers between single look-ups, kept
// some of them on the stack.
[[gnu::always_inline]] inline void roundOfFive(const DecodeEntry* entries, std::uint64_t indexBits,
                                               std::uint64_t (&bits)[5], std::uint8_t* (&out)[5]) {
  std::uint64_t count;
  std::uint64_t value;
  asm(TARNWICK_LOOK_UP("b0", "o0") TARNWICK_LOOK_UP("b1", "o1") TARNWICK_LOOK_UP("b2", "o2")
          TARNWICK_LOOK_UP("b3", "o3") TARNWICK_LOOK_UP("b4", "o4")
      : [b0] "+r"(bits[0]), [b1] "+r"(bits[1]), [b2] "+r"(bits[2]), [b3] "+r"(bits[3]),
        [b4] "+r"(bits[4]), [o0] "+r"(out[0]), [o1] "+r"(out[1]), [o2] "+r"(out[2]),
        [o3] "+r"(out[3]), [o4] "+r"(out[4]), [c] "=&r"(count), [v] "=&r"(value),
        TARNWICK_STORE_OPERAND(out[0]), TARNWICK_STORE_OPERAND(out[1]),
        TARNWICK_STORE_OPERAND(out[2]), TARNWICK_STORE_OPERAND(out[3]),
        TARNWICK_STORE_OPERAND(out[4])
      : [e] "r"(entries), [ib] "r"(indexBits), TARNWICK_TABLE_OPERAND);
}
#endif

std::uint64_t bitsAt(const std::uint8_t* data, std::uint64_t bit) {
  return loadLe64(data + (bit >> 3)) >> (bit & 7);
}

// The lanes of one stretch. Positions are bit indices into the chunk; a
// lane always stands at the root between look-ups.
class Stretch final {
 public:
  Stretch(std::span<const std::uint8_t> chunk, const DecodeTable& table, const TreeWalk& walk)
      : data_(chunk.data()), table_(table), walk_(walk) {}

  InterleavedLanes::Result decode(std::uint64_t startBit, std::uint64_t usableBits,
                                  std::uint8_t* scratch);

 private:
  void place(std::uint64_t startBit, std::uint64_t stretchBits, std::uint8_t* scratch);
  template <bool kRecord>
  void interleave();
  template <std::size_t kCount, bool kRecord>
  std::size_t runSome(std::size_t count, const std::size_t* ids);
  template <std::size_t kCount, bool kRecord>
  TARNWICK_SCALAR std::size_t runLanes(const std::size_t* ids);
  template <std::size_t kCount, bool kRecord>
  TARNWICK_TARGET_BMI2 TARNWICK_SCALAR std::size_t runLanesBmi2(const std::size_t* ids);
  template <bool kBmi2, bool kRecord, std::size_t... L>
  [[gnu::always_inline]] inline std::size_t run(const std::size_t* ids, std::index_sequence<L...>);
  bool join(std::size_t lane);
  void finishLast(std::size_t lane);
  InterleavedLanes::Result collect() const;

  // Where the interleaved loop stops a lane: a run of look-ups before the
  // end of its stretch.
  std::uint64_t limit(std::size_t lane) const { return end_[lane] - kRunLookups * kMaxBits; }
  // After a first-level stop in a table without a second level: the rest
  // of the code word, where the whole of it takes no more bits than a run.
  // Out of line: the lanes' loop meets it rarely.
  struct Walked {
    std::uint64_t bits;
    std::uint8_t symbol;
  };
  static constexpr std::uint64_t kWalkBits = kRunBits - kMaxBits;
  [[gnu::noinline]] Walked walkOn(std::int32_t node, std::uint64_t bits) const;
  bool step(std::size_t lane);
  bool stepOne(std::size_t lane);
  bool longCode(std::size_t lane, const DecodeEntry& entry);

  const std::uint8_t* data_;
  const DecodeTable& table_;
  const TreeWalk& walk_;
  std::size_t lanes_ = 0;
  std::uint64_t start_[InterleavedLanes::kLanes] = {};
  std::uint64_t end_[InterleavedLanes::kLanes] = {};
  std::uint64_t hardEnd_[InterleavedLanes::kLanes] = {};  // no bit at or past it is used
  std::uint64_t pos_[InterleavedLanes::kLanes] = {};
  std::uint8_t* base_[InterleavedLanes::kLanes] = {};
  std::uint8_t* out_[InterleavedLanes::kLanes] = {};
  bool stopped_[InterleavedLanes::kLanes] = {};  // a code word ran past hardEnd_
  bool joined_[InterleavedLanes::kLanes] = {};   // lane + 1 carries on from this lane
  std::size_t joinRecord_[InterleavedLanes::kLanes] = {};
  // Where a recorded run started, and the lane's output before it. Only
  // the first recordCount_ records of a lane are ever read: the 4 KB of
  // them are not cleared for every stretch.
  struct Record {
    std::uint64_t bit;
    const std::uint8_t* out;
  };
  Record records_[InterleavedLanes::kLanes][kRecords];
  std::size_t recordCount_[InterleavedLanes::kLanes] = {};
};

InterleavedLanes::Result Stretch::decode(std::uint64_t startBit, std::uint64_t usableBits,
                                         std::uint8_t* scratch) {
  lanes_ = std::max<std::uint64_t>(
      std::min<std::uint64_t>(InterleavedLanes::kNarrowLanes,
                              usableBits / InterleavedLanes::kMinStretchBits),
      std::min<std::uint64_t>(InterleavedLanes::kLanes,
                              usableBits / InterleavedLanes::kWideStretchBits));
  // Stretches of whole bytes: code words of one fixed length of 1, 2, 4 or
  // 8 bits (a single repeated byte value, all byte values equally often)
  // then begin at every lane's start, and the lanes fall into step.
  const std::uint64_t stretchBits =
      std::min(InterleavedLanes::kMaxStretchBits, usableBits / lanes_) / 8 * 8;
  place(startBit, stretchBits, scratch);
  interleave<true>();
  interleave<false>();
  for (std::size_t lane = 0; lane + 1 < lanes_; ++lane) {
    if (!stopped_[lane]) joined_[lane] = join(lane);
  }
  if (!stopped_[lanes_ - 1]) finishLast(lanes_ - 1);
  return collect();
}

void Stretch::place(std::uint64_t startBit, std::uint64_t stretchBits, std::uint8_t* scratch) {
  const std::uint64_t lastHardEnd = startBit + lanes_ * stretchBits + kLastOvershootBits;
  for (std::size_t lane = 0; lane < lanes_; ++lane) {
    start_[lane] = startBit + lane * stretchBits;
    end_[lane] = start_[lane] + stretchBits;
    hardEnd_[lane] = std::min(end_[lane] + kJoinOvershootBits, lastHardEnd);
    pos_[lane] = start_[lane];
    base_[lane] = scratch + lane * kLaneBytes;
    out_[lane] = base_[lane];
  }
}

// All lanes still inside their stretches in one loop; a lane that meets a
// code word longer than both levels of the table leaves the loop for one
// step of its own. Recording, only lanes with records still to take, and
// only until they have them all.
template <bool kRecord>
void Stretch::interleave() {
  for (;;) {
    std::size_t ids[InterleavedLanes::kLanes];
    std::size_t count = 0;
    for (std::size_t lane = 0; lane < lanes_; ++lane) {
      if (!stopped_[lane] && pos_[lane] < limit(lane) &&
          (!kRecord || recordCount_[lane] < kRecords))
        ids[count++] = lane;
    }
    if (count < 2) return;
    const std::size_t stalled = runSome<InterleavedLanes::kLanes, kRecord>(count, ids);
    if (stalled != kNoLane) step(ids[stalled]);
  }
}

// The loop for count (2 ... kCount) lanes.
template <std::size_t kCount, bool kRecord>
std::size_t Stretch::runSome(std::size_t count, const std::size_t* ids) {
  if constexpr (kCount > 2) {
    if (count < kCount) return runSome<kCount - 1, kRecord>(count, ids);
  }
  return kHasBmi2 ? runLanesBmi2<kCount, kRecord>(ids) : runLanes<kCount, kRecord>(ids);
}

// The loop twice over: on processors that have them, bzhi and shifts by a
// count in any register (BMI2) make a look-up seven instructions, and
// lzcnt counts a run's bits in one step.
template <std::size_t kCount, bool kRecord>
std::size_t Stretch::runLanes(const std::size_t* ids) {
  return run<false, kRecord>(ids, std::make_index_sequence<kCount>{});
}

template <std::size_t kCount, bool kRecord>
std::size_t Stretch::runLanesBmi2(const std::size_t* ids) {
  return run<true, kRecord>(ids, std::make_index_sequence<kCount>{});
}

// Until a lane reaches its limit or needs the bit walk; returns that
// lane's place in ids, kNoLane when none stalled. A run of look-ups has no
// branch: a lane that meets a stop stands still on it (a stop uses no bits
// and its store is overwritten). Every lane's bits carry a marker in their
// top bit, far above the bits a run can use: how far it has fallen after
// the run is the number of bits used. A lane whose last look-up met a
// stop has its code word finished from the second level right after the
// run, without leaving the loop; only a code word longer than both levels
// stalls it. The limits are checked once for as many runs as every lane
// can surely start before its own.
template <bool kBmi2, bool kRecord, std::size_t... L>
std::size_t Stretch::run(const std::size_t* ids, std::index_sequence<L...>) {
  constexpr std::uint64_t kMarker = std::uint64_t{1} << 63;
  std::uint64_t pos[] = {pos_[ids[L]]...};
  std::uint8_t* out[] = {out_[ids[L]]...};
  const std::uint64_t limits[] = {limit(ids[L])...};
  // In locals: the output stores could alias any member.
  const std::uint8_t* const data = data_;
  const DecodeEntry* const entries = table_.entries();
  const std::uint64_t mask = table_.mask();
  const std::uint64_t indexBits = table_.bits();
  const bool secondLevel = table_.hasSecondLevel();
  // Recording: where each lane's next record goes, and its last.
  Record* record[] = {records_[ids[L]] + recordCount_[ids[L]]...};
  Record* const recordEnd[] = {records_[ids[L]] + kRecords...};
  const auto runsLeft = [&](std::size_t lane) -> std::uint64_t {
    return pos[lane] < limits[lane] ? (limits[lane] - pos[lane] + kRunBits - 1) / kRunBits : 0;
  };
  const auto runsToRecord = [&](std::size_t lane) -> std::uint64_t {
    return kRecord ? static_cast<std::uint64_t>(recordEnd[lane] - record[lane]) : ~std::uint64_t{0};
  };
  // After a run a lane stands inside its stretch, with a run's bits before
  // its hard end: its code word is finished from the second level or,
  // where the table has none, by the walk (false when neither ends it).
  const auto secondStep = [&](std::size_t lane) {
    const std::uint64_t bits = bitsAt(data, pos[lane]);
    const DecodeEntry first = entries[bits & mask];
    if (!secondLevel) {
      const Walked walked = walkOn(first.node(), bits >> first.firstBits);
      *out[lane] = walked.symbol;
      out[lane] += walked.bits != 0 ? 1 : 0;
      pos[lane] += walked.bits != 0 ? first.firstBits + walked.bits : 0;
      return walked.bits != 0;
    }
    const DecodeEntry second = table_.lookupSecond(first, bits >> first.firstBits);
    *out[lane] = static_cast<std::uint8_t>(second.symbols);
    out[lane] += second.count;
    pos[lane] += second.count != 0 ? first.firstBits + second.bits : 0;
    return second.count != 0;
  };
  std::size_t stalled = kNoLane;
  const auto runsAhead = [&] { return std::min({runsLeft(L)..., runsToRecord(L)...}); };
  for (std::uint64_t runs = runsAhead(); runs != 0 && stalled == kNoLane; runs = runsAhead()) {
    do {
      if constexpr (kRecord) ((*record[L]++ = Record{pos[L], out[L]}), ...);
      std::uint64_t bits[] = {bitsAt(data, pos[L]) | kMarker...};
      for (std::uint64_t round = 1; round < kRunLookups; ++round) {
#ifdef TARNWICK_ASM_FIVE_LANES
        if constexpr (kBmi2 && sizeof...(L) == 5) {
          roundOfFive(entries, indexBits, bits, out);
          continue;
        }
#endif
        (lookUp<kBmi2>(entries, mask, indexBits, bits[L], out[L]), ...);
      }
      // The last look-ups one by one: their counts tell the stops.
      const std::uint64_t last[] = {lookUp<kBmi2>(entries, mask, indexBits, bits[L], out[L])...};
      ((pos[L] += static_cast<std::uint64_t>(std::countl_zero(bits[L]))), ...);
      // A lane whose last look-up found no symbol stands on a stop.
      if ((((last[L] - 1) | ...) & kMarker) != 0) {
        ((stalled = stalled == kNoLane && last[L] == 0 && !secondStep(L) ? L : stalled), ...);
        // A code word finished after the run takes no more bits than one.
        if (stalled != kNoLane || --runs == 0) break;
      }
    } while (--runs != 0);
  }
  ((pos_[ids[L]] = pos[L]), ...);
  ((out_[ids[L]] = out[L]), ...);
  if constexpr (kRecord) {
    ((recordCount_[ids[L]] = static_cast<std::size_t>(record[L] - records_[ids[L]])), ...);
  }
  return stalled;
}

// Walks lane on from the start of the next lane, one symbol at a time
// where a recorded run start of the next lane is within a look-up, until
// it stands at the root where the next lane started one of its recorded
// runs. A look-up that ends before the next record cannot pass one.
bool Stretch::join(std::size_t lane) {
  const std::size_t next = lane + 1;
  const Record* const records = records_[next];
  const std::size_t count = recordCount_[next];
  std::size_t r = 0;
  for (;;) {
    while (r < count && records[r].bit < pos_[lane])
      ++r;
    if (r == count) return false;
    if (records[r].bit == pos_[lane]) {
      joinRecord_[next] = r;
      return true;
    }
    const bool stepped = pos_[lane] + table_.bits() <= records[r].bit ? step(lane) : stepOne(lane);
    if (!stepped) return false;
  }
}

void Stretch::finishLast(std::size_t lane) {
  while (pos_[lane] < end_[lane]) {
    if (!step(lane)) return;
  }
}

// Lane 0 and every lane joined to the one before it.
InterleavedLanes::Result Stretch::collect() const {
  InterleavedLanes::Result result{pos_[0], lanes_, 1, {}};
  result.segments[0] = std::span<const std::uint8_t>(base_[0], out_[0]);
  for (std::size_t lane = 0; lane + 1 < lanes_ && joined_[lane]; ++lane) {
    const std::size_t next = lane + 1;
    const std::uint8_t* const from = records_[next][joinRecord_[next]].out;
    result.segments[result.segmentCount++] = std::span<const std::uint8_t>(from, out_[next]);
    result.endBit = pos_[next];
  }
  return result;
}

// One look-up; false when the lane stops (see longCode).
bool Stretch::step(std::size_t lane) {
  if (pos_[lane] >= hardEnd_[lane]) {
    stopped_[lane] = true;
    return false;
  }
  const DecodeEntry& entry = table_.lookup(bitsAt(data_, pos_[lane]));
  if (entry.count == 0) return longCode(lane, entry);
  storeLe32(out_[lane], entry.symbols);
  out_[lane] += entry.count;
  pos_[lane] += entry.bits;
  return true;
}

// One symbol.
bool Stretch::stepOne(std::size_t lane) {
  if (pos_[lane] >= hardEnd_[lane]) {
    stopped_[lane] = true;
    return false;
  }
  const DecodeEntry& entry = table_.lookup(bitsAt(data_, pos_[lane]));
  if (entry.count == 0) return longCode(lane, entry);
  *out_[lane]++ = static_cast<std::uint8_t>(entry.symbols);
  pos_[lane] += entry.firstBits;
  return true;
}

// The walk from node over the next bits (the first lowest) until it
// completes a symbol within kWalkBits of them; bits 0 where it does not.
Stretch::Walked Stretch::walkOn(std::int32_t node, std::uint64_t bits) const {
  for (std::uint64_t used = 1; used <= kWalkBits; ++used, bits >>= 1) {
    node = walk_.follow(node, bits & 1);
    if (walk_.isLeaf(node)) return {used, walk_.symbol(node)};
  }
  return {0, 0};
}

// The rest of a code word longer than a look-up: from the second level,
// or bit by bit. A code word
// that runs to the lane's hard end stops the lane where it began.
bool Stretch::longCode(std::size_t lane, const DecodeEntry& entry) {
  std::uint64_t bit = pos_[lane] + entry.firstBits;
  std::int32_t node = entry.node();
  if (table_.hasSecondLevel() && bit + DecodeTable::kSecondBits <= hardEnd_[lane]) {
    const DecodeEntry& second = table_.lookupSecond(entry, bitsAt(data_, bit));
    if (second.count != 0) {
      *out_[lane]++ = static_cast<std::uint8_t>(second.symbols);
      pos_[lane] = bit + second.bits;
      return true;
    }
    bit += second.firstBits;
    node = second.node();
  }
  while (bit < hardEnd_[lane]) {
    node = walk_.follow(node, (data_[bit >> 3] >> (bit & 7)) & 1);
    ++bit;
    if (walk_.isLeaf(node)) {
      *out_[lane]++ = walk_.symbol(node);
      pos_[lane] = bit;
      return true;
    }
  }
  stopped_[lane] = true;
  return false;
}

std::uint64_t usableBits(std::size_t chunkBytes, std::uint64_t startBit, std::uint64_t maxBits) {
  if (chunkBytes < 8) return 0;
  const std::uint64_t end = (chunkBytes - 8) * 8;
  return end > startBit + kTailBits ? std::min(end - startBit - kTailBits, maxBits) : 0;
}

}  // namespace

void InterleavedLanes::startEntry() {
  joinsTried_ = 0;
  joinsMade_ = 0;
  restChunks_ = 0;
  nextRest_ = 1;
}

void InterleavedLanes::startChunk() {
  if (restChunks_ > 0) --restChunks_;
}

void InterleavedLanes::judge(const Result& result) {
  joinsMade_ += result.segmentCount - 1;
  joinsTried_ += std::min(result.lanes - 1, result.segmentCount);
  if (joinsTried_ < kJoinsJudged) return;
  if (joinsMade_ * 16 < joinsTried_ * kJoinShare) {
    restChunks_ = nextRest_;
    nextRest_ = std::min(2 * nextRest_, kLongestRest);
  } else {
    nextRest_ = 1;
  }
  joinsTried_ = 0;
  joinsMade_ = 0;
}

bool InterleavedLanes::worthwhile(std::size_t chunkBytes, std::uint64_t startBit,
                                  std::uint64_t maxBits) {
  return usableBits(chunkBytes, startBit, maxBits) >= 2 * kMinStretchBits;
}

InterleavedLanes::Result InterleavedLanes::decode(std::span<const std::uint8_t> chunk,
                                                  std::uint64_t startBit, std::uint64_t maxBits,
                                                  const DecodeTable& table, const TreeWalk& walk) {
  // Made on first use: decoders that never meet a long entry never need it.
  if (scratch_.empty()) scratch_.resize(kLanes * kLaneBytes);
  Stretch stretch(chunk, table, walk);
  const Result result =
      stretch.decode(startBit, usableBits(chunk.size(), startBit, maxBits), scratch_.data());
  judge(result);
  return result;
}

}  // namespace tarnwick
