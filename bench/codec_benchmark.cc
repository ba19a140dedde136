// Throughput of every codec stage on each corpus file, in bytes of the
// original file per second (tree build and description parse count whole
// files): the first pass (counting, with and without the CF value), the CF
// value alone, building, packing (the second pass, which checks the source
// against the first), parsing, and decoding in both modes (with the
// interleaved lanes, and by table alone for a same-run ratio), next to the
// plain bit walk the table decoder replaces; and the cost per entry of
// testing entries of 1, 2 and 4 KB and of setting up their decoders (the
// parse, and the parse with the table); the first pass and packing also on all
// corpus files in one, which is counted and packed by pairs. Generated
// inputs that have been slow to decode (all byte values equally often,
// nearly so, a run of one byte before prose, Fibonacci-like frequencies with
// code words up to 23 bits) are decoded next to the corpus, also counted per
// packed byte, which should be close to the prose's; decoding also gives
// its cost in cycles of the time-stamp counter per output byte (tsc/B).
// Files go through the page cache and output goes to /dev/null, so the
// figures are the codec's own cost plus the system's copying.
#include <benchmark/benchmark.h>
#include <unistd.h>
#if defined(__x86_64__)
#include <x86intrin.h>
#endif

#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codec/bit_packer.h"
#include "codec/cf_value.h"
#include "codec/decode_table.h"
#include "codec/huffman_tree.h"
#include "codec/source_reader.h"
#include "codec/stream_decoder.h"
#include "platform/file_handle.h"
#include "reference_codec.h"
#include "support/files.h"

namespace tarnwick {
namespace {

using test::Bytes;

constexpr std::int32_t kBufferWords = 4096;  // the default ReadBuffer and WriteBuffer
constexpr char kNullDevice[] = "/dev/null";

// One corpus file with everything the stages need, prepared once.
struct Sample {
  std::filesystem::path source;
  std::filesystem::path packedPath;
  Bytes bytes;
  Bytes packed;
  FrequencyTable frequency{};
  std::uint32_t cf = 0;
  HuffmanTree built;
  HuffmanTree parsed;

  std::int32_t size() const { return static_cast<std::int32_t>(bytes.size()); }
};

std::unique_ptr<Sample> prepare(const std::filesystem::path& source,
                                const std::filesystem::path& workDir) {
  auto sample = std::make_unique<Sample>();
  sample->source = source;
  sample->bytes = test::readBytes(source);
  sample->frequency = test::referenceCount(sample->bytes);
  sample->cf = test::referenceCf(sample->bytes);
  sample->built.build(sample->frequency);
  sample->packed = test::referencePack(sample->bytes, sample->built);
  sample->packedPath = workDir / (source.filename().string() + ".packed");
  test::writeBytes(sample->packedPath, sample->packed);
  if (!sample->parsed.parse(sample->built.description().bytes())) return nullptr;
  return sample;
}

// The decoder prints its verdict on every run; keep that off the report.
class QuietStdout {
 public:
  QuietStdout() : saved_(dup(STDOUT_FILENO)) {
    std::fflush(stdout);
    const FileHandle null = FileHandle::openReadWrite(kNullDevice);
    dup2(null.descriptor(), STDOUT_FILENO);
  }
  ~QuietStdout() {
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

 private:
  int saved_;
};

void setBytes(benchmark::State& state, const Sample& sample) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * sample.size());
}

// Decoding is also judged per packed byte: inputs that pack well produce
// more output per look-up.
void setPackedBytes(benchmark::State& state, const Sample& sample) {
  state.counters["packed"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(sample.packed.size()),
      benchmark::Counter::kIsRate, benchmark::Counter::kIs1024);
}

// The processor's time-stamp counter, which ticks at a constant rate
// whatever the clock of the core: cycles in the sense of that rate (0
// where there is no such counter).
std::uint64_t timeStampTicks() {
#if defined(__x86_64__)
  return __rdtsc();
#else
  return 0;
#endif
}

// Cycles per output byte, counted in time-stamp ticks.
void setTicksPerByte(benchmark::State& state, const Sample& sample, std::uint64_t ticks) {
  const double bytes = static_cast<double>(state.iterations()) * sample.size();
  if (bytes > 0) state.counters["tsc/B"] = static_cast<double>(ticks) / bytes;
}

// The inputs that have been slow to decode, generated: every byte value
// equally often (8-bit code words), the first quarter of the values twice
// as often (7 and 9 bits), 64 KiB of one byte before the corpus prose, and
// 24 values with Fibonacci-like frequencies (code words up to 23 bits).
std::vector<std::pair<std::string, Bytes>> slowInputs(const Bytes& prose) {
  constexpr std::size_t kSize = 8 << 20;
  std::mt19937 random(2026);
  std::vector<std::pair<std::string, Bytes>> inputs;
  Bytes flat(kSize);
  for (auto& b : flat)
    b = static_cast<std::uint8_t>(random());
  inputs.emplace_back("uniform", flat);
  Bytes nearly(kSize);
  for (auto& b : nearly)
    b = static_cast<std::uint8_t>(random() % 5 < 2 ? random() % 64 : random() % 256);
  inputs.emplace_back("near-uniform", nearly);
  Bytes leading(64 * 1024, 'e');
  while (leading.size() < kSize && !prose.empty())
    leading.insert(leading.end(), prose.begin(), prose.end());
  inputs.emplace_back("run-before-prose", leading);
  std::vector<double> weights;
  for (double a = 1, b = 1; weights.size() < 24; std::swap(a, b), b += a)
    weights.insert(weights.begin(), a);
  std::discrete_distribution<int> fibonacci(weights.begin(), weights.end());
  Bytes skewed(kSize);
  for (auto& b : skewed)
    b = static_cast<std::uint8_t>(fibonacci(random));
  inputs.emplace_back("fibonacci", skewed);
  return inputs;
}

void firstPass(benchmark::State& state, const Sample& sample, bool withCf) {
  const std::string path = sample.source.string();
  SourceReader reader(kBufferWords);
  for (auto _ : state) {
    reader.open(FileHandle::openReadOnly(path), "");
    while ((withCf ? reader.readCountingCF() : reader.readCounting()) != 0)
      reader.resetFill();
    benchmark::DoNotOptimize(reader.frequency());
  }
  setBytes(state, sample);
}

void cfValue(benchmark::State& state, const Sample& sample) {
  for (auto _ : state) {
    CfAccumulator cf;
    cf.fold(sample.bytes);
    benchmark::DoNotOptimize(cf.value());
  }
  setBytes(state, sample);
}

void cfValueByteByByte(benchmark::State& state, const Sample& sample) {
  for (auto _ : state)
    benchmark::DoNotOptimize(test::referenceCf(sample.bytes));
  setBytes(state, sample);
}

void treeBuild(benchmark::State& state, const Sample& sample) {
  HuffmanTree tree;
  for (auto _ : state) {
    tree.build(sample.frequency);
    benchmark::DoNotOptimize(tree.root());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void descriptionParse(benchmark::State& state, const Sample& sample) {
  HuffmanTree tree;
  const auto description = sample.built.description().bytes();
  for (auto _ : state)
    benchmark::DoNotOptimize(tree.parse(description));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// The table of several symbols per look-up (large entries) and of up to
// two (entries of a few KB).
void decodeTableBuild(benchmark::State& state, const Sample& sample, DecodeTable::Kind kind,
                      std::uint32_t bits) {
  DecodeTable table;
  for (auto _ : state) {
    table.build(sample.parsed, bits, kind);
    benchmark::DoNotOptimize(table.lookup(0));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void packing(benchmark::State& state, const Sample& sample) {
  const std::string path = sample.source.string();
  FileHandle archive = FileHandle::openReadWrite(kNullDevice);
  SourceReader reader(kBufferWords);
  BitPacker packer(archive, kBufferWords);
  const std::int64_t packedLength = BitPacker::packedLength(sample.frequency, sample.built);
  for (auto _ : state) {
    // The first pass an add makes before packing is not part of the figure.
    state.PauseTiming();
    reader.open(FileHandle::openReadOnly(path), "");
    while (reader.readCountingCF() != 0)
      reader.resetFill();
    state.ResumeTiming();
    if (packer.encode(reader, sample.built, packedLength) != PackResult::packed)
      state.SkipWithError("packing failed");
  }
  setBytes(state, sample);
}

enum class Mode { extract, test };

void decoding(benchmark::State& state, const Sample& sample, Mode mode, DecodePath path) {
  FileHandle archive = FileHandle::openReadOnly(sample.packedPath.string());
  FileHandle output = FileHandle::openReadWrite(kNullDevice);
  StreamDecoder decoder({.writeBufferWords = kBufferWords, .readBufferWords = kBufferWords}, path);
  decoder.attach(archive);
  const QuietStdout quiet;
  const PackedEntry entry{.dataOffset = 0, .fileSize = sample.size(), .storedCF = sample.cf};
  const std::uint64_t startTicks = timeStampTicks();
  for (auto _ : state) {
    if (!decoder.setup(sample.parsed, true, entry)) break;
    const DecodeVerdict verdict = mode == Mode::extract ? decoder.extract(output) : decoder.test();
    if (verdict != DecodeVerdict::ok) state.SkipWithError("decoding failed");
  }
  setTicksPerByte(state, sample, timeStampTicks() - startTicks);
  setBytes(state, sample);
  setPackedBytes(state, sample);
}

// Entries of a few KB, each with its own tree, tested one after another as
// "-test" does: parse, setup, decode. Items are entries.
struct SmallEntries {
  std::filesystem::path packedPath;
  std::vector<Bytes> descriptions;
  std::vector<std::int32_t> sizes;
  std::vector<std::uint32_t> cfs;
  std::vector<std::int32_t> offsets;
  std::vector<std::int32_t> packedLengths;
  std::vector<Bytes> scattered;  // for the set-up alone
};

// The descriptions of many pieces of a sample at scattered offsets, as
// many different trees as an archive of small entries has.
std::vector<Bytes> scatteredDescriptions(const Sample& sample, std::size_t entryBytes) {
  constexpr std::size_t kPieces = 2048;
  std::vector<Bytes> descriptions;
  if (sample.bytes.size() < entryBytes) return descriptions;
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  for (std::size_t i = 0; i < kPieces; ++i) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    const std::size_t at = (state >> 33) % (sample.bytes.size() - entryBytes + 1);
    HuffmanTree built;
    built.build(test::referenceCount(std::span(sample.bytes).subspan(at, entryBytes)));
    const auto description = built.description().bytes();
    descriptions.emplace_back(description.begin(), description.end());
  }
  return descriptions;
}

std::unique_ptr<SmallEntries> prepareSmall(const Sample& sample, std::size_t entryBytes,
                                           const std::filesystem::path& workDir) {
  auto small = std::make_unique<SmallEntries>();
  Bytes archive;
  for (std::size_t at = 0; at + entryBytes <= sample.bytes.size() && small->sizes.size() < 64;
       at += entryBytes) {
    const std::span<const std::uint8_t> piece = std::span(sample.bytes).subspan(at, entryBytes);
    HuffmanTree built;
    built.build(test::referenceCount(piece));
    const auto description = built.description().bytes();
    small->descriptions.emplace_back(description.begin(), description.end());
    small->sizes.push_back(static_cast<std::int32_t>(entryBytes));
    small->cfs.push_back(test::referenceCf(piece));
    small->offsets.push_back(static_cast<std::int32_t>(archive.size()));
    const Bytes packed = test::referencePack(piece, built);
    small->packedLengths.push_back(static_cast<std::int32_t>(packed.size()));
    archive.insert(archive.end(), packed.begin(), packed.end());
  }
  small->scattered = scatteredDescriptions(sample, entryBytes);
  small->packedPath =
      workDir / (sample.source.filename().string() + "." + std::to_string(entryBytes));
  test::writeBytes(small->packedPath, archive);
  return small;
}

void smallEntryTests(benchmark::State& state, const SmallEntries& small, DecodePath path) {
  FileHandle archive = FileHandle::openReadOnly(small.packedPath.string());
  StreamDecoder decoder({.writeBufferWords = kBufferWords, .readBufferWords = kBufferWords}, path);
  decoder.attach(archive);
  HuffmanTree tree;
  const QuietStdout quiet;
  for (auto _ : state) {
    for (std::size_t i = 0; i < small.sizes.size(); ++i) {
      const bool parsed = tree.parse(small.descriptions[i]);
      const PackedEntry entry{.dataOffset = small.offsets[i],
                              .fileSize = small.sizes[i],
                              .storedCF = small.cfs[i],
                              .packedLength = small.packedLengths[i]};
      if (!decoder.setup(tree, parsed, entry)) break;
      if (decoder.test() != DecodeVerdict::ok) state.SkipWithError("decoding failed");
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * small.sizes.size()));
}

// The set-up of a decoder for each of them in turn, without decoding: the
// description parse alone, and with the table of two symbols that entries
// of a few KB get. Items are entries.
void smallEntrySetup(benchmark::State& state, const std::vector<Bytes>& descriptions,
                     bool withTable) {
  HuffmanTree tree;
  DecodeTable table;
  for (auto _ : state) {
    for (const Bytes& description : descriptions) {
      if (!tree.parse(description) || tree.root() == -1) continue;
      if (withTable) table.build(tree, 10, DecodeTable::Kind::twoSymbols);
      benchmark::DoNotOptimize(tree.nodeCount());
      benchmark::DoNotOptimize(table.lookup(0));
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * descriptions.size()));
}

// The walk of one step per stored bit, from memory: no reads at all, so
// the table decoder's advantage over it is if anything understated.
void bitWalk(benchmark::State& state, const Sample& sample) {
  for (auto _ : state) {
    const test::ReferenceDecode walk =
        test::referenceWalk(sample.parsed, sample.packed, sample.size(), kBufferWords * 4);
    benchmark::DoNotOptimize(walk.cf);
  }
  setBytes(state, sample);
}

void registerSmall(const Sample& sample, const SmallEntries& small, std::size_t entryBytes) {
  const std::string suffix =
      std::to_string(entryBytes / 1024) + "KB/" + sample.source.filename().string();
  const SmallEntries* const p = &small;
  benchmark::RegisterBenchmark(("SmallEntryTest" + suffix).c_str(), [p](benchmark::State& s) {
    smallEntryTests(s, *p, DecodePath::fastest);
  });
  benchmark::RegisterBenchmark(
      ("SmallEntryTestBitWalk" + suffix).c_str(),
      [p](benchmark::State& s) { smallEntryTests(s, *p, DecodePath::bitWalk); });
  const std::vector<Bytes>* const d = &small.scattered;
  benchmark::RegisterBenchmark(("SmallEntryParse" + suffix).c_str(),
                               [d](benchmark::State& s) { smallEntrySetup(s, *d, false); });
  benchmark::RegisterBenchmark(("SmallEntrySetup" + suffix).c_str(),
                               [d](benchmark::State& s) { smallEntrySetup(s, *d, true); });
}

// Every corpus file in one: large enough (1 MB and more) to be counted and
// packed by pairs of bytes, as the large files of an add are.
std::unique_ptr<Sample> prepareLarge(const std::vector<std::filesystem::path>& files,
                                     const std::filesystem::path& workDir) {
  Bytes all;
  for (const auto& file : files) {
    const Bytes bytes = test::readBytes(file);
    all.insert(all.end(), bytes.begin(), bytes.end());
  }
  const std::filesystem::path path = workDir / "corpus-all";
  test::writeBytes(path, all);
  return prepare(path, workDir);
}

template <class Function>
void registerStage(const std::string& stage, const Sample& sample, Function function) {
  benchmark::RegisterBenchmark((stage + "/" + sample.source.filename().string()).c_str(), function);
}

// The stages of an add: the first pass and packing.
void registerEncodeStages(const Sample& sample) {
  const Sample* const p = &sample;
  registerStage("Count", sample, [p](benchmark::State& s) { firstPass(s, *p, false); });
  registerStage("CountAndCf", sample, [p](benchmark::State& s) { firstPass(s, *p, true); });
  registerStage("Pack", sample, [p](benchmark::State& s) { packing(s, *p); });
}

void registerAll(const Sample& sample) {
  registerEncodeStages(sample);
  const Sample* const p = &sample;
  const auto add = [&](const std::string& stage, auto function) {
    registerStage(stage, sample, function);
  };
  add("CfValue", [p](benchmark::State& s) { cfValue(s, *p); });
  add("CfValueByteByByte", [p](benchmark::State& s) { cfValueByteByByte(s, *p); });
  add("TreeBuild", [p](benchmark::State& s) { treeBuild(s, *p); });
  add("DescriptionParse", [p](benchmark::State& s) { descriptionParse(s, *p); });
  add("DecodeTableBuild", [p](benchmark::State& s) {
    decodeTableBuild(s, *p, DecodeTable::Kind::manySymbols, DecodeTable::kMaxBits);
  });
  add("DecodeTableBuildTwoSymbols",
      [p](benchmark::State& s) { decodeTableBuild(s, *p, DecodeTable::Kind::twoSymbols, 10); });
  add("DecodeTest", [p](benchmark::State& s) { decoding(s, *p, Mode::test, DecodePath::fastest); });
  add("DecodeExtract",
      [p](benchmark::State& s) { decoding(s, *p, Mode::extract, DecodePath::fastest); });
  add("DecodeTestTableOnly",
      [p](benchmark::State& s) { decoding(s, *p, Mode::test, DecodePath::tableOnly); });
  add("DecodeExtractTableOnly",
      [p](benchmark::State& s) { decoding(s, *p, Mode::extract, DecodePath::tableOnly); });
  add("BitWalk", [p](benchmark::State& s) { bitWalk(s, *p); });
}

}  // namespace
}  // namespace tarnwick

int main(int argc, char** argv) {
  using namespace tarnwick;
  const auto files = test::corpusFiles();
  if (files.empty()) {
    std::printf("corpus not found at %s: nothing to measure\n", TARNWICK_CORPUS_DIR);
    return 0;
  }
  std::string pattern = (std::filesystem::temp_directory_path() / "tarnwick-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const std::filesystem::path workDir = pattern;
  std::vector<std::unique_ptr<Sample>> samples;
  for (const auto& file : files) {
    if (auto sample = prepare(file, workDir)) samples.push_back(std::move(sample));
  }
  Bytes prose;
  for (const auto& sample : samples) {
    if (sample->source.filename() == "alice29.txt") prose = sample->bytes;
  }
  for (auto& [name, bytes] : slowInputs(prose)) {
    test::writeBytes(workDir / name, bytes);
    if (auto sample = prepare(workDir / name, workDir)) samples.push_back(std::move(sample));
  }
  for (const auto& sample : samples)
    registerAll(*sample);
  const std::unique_ptr<Sample> large = prepareLarge(files, workDir);
  if (large) registerEncodeStages(*large);
  std::vector<std::unique_ptr<SmallEntries>> smallSets;
  for (const auto& sample : samples) {
    for (const std::size_t entryBytes : {1024, 2048, 4096}) {
      smallSets.push_back(prepareSmall(*sample, entryBytes, workDir));
      registerSmall(*sample, *smallSets.back(), entryBytes);
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(workDir, ignored);
  return 0;
}
