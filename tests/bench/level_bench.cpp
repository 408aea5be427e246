// ConvertLevel on levels of about 256 MiB, in both directions:
// - a few large records, where the conversion is one block move: "vs_memmove" is its time
//   over that of a plain memmove of the same bytes;
// - millions of element-less records, where the walk dominates: "ns_per_record".
#include "level_format.h"

#include <benchmark/benchmark.h>

#include <bit>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <variant>

namespace {

constexpr std::size_t LevelSize = std::size_t{256} << 20;
constexpr std::size_t TailLength = 64;

struct Level {
    std::unique_ptr<std::byte[]> bytes;
    std::size_t size;
    std::size_t blockLength;
    std::int32_t records;
};

void PutLe(std::byte* at, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
        at[i] = static_cast<std::byte>(value >> (8 * i));
    }
}

// An External level of about LevelSize bytes whose records have elementsPerRecord elements.
Level MakeExternal(std::int32_t elementsPerRecord) {
    const std::size_t recordLength =
        LeadWordSize + ElementCountSize + ElementSize * static_cast<std::size_t>(elementsPerRecord);
    const std::size_t records =
        (LevelSize - ExternalBlockStart - MovedValueSize - TailLength) / recordLength;
    Level level{std::make_unique<std::byte[]>(LevelSize), LevelSize, records * recordLength,
                static_cast<std::int32_t>(records)};
    std::byte* bytes = level.bytes.get();
    std::memset(bytes, 0x5A, level.size);
    std::memcpy(bytes, "POT1\x34", 5);
    PutLe(bytes + RecordCountOffset, std::bit_cast<std::uint64_t>(static_cast<double>(records)), 8);
    for (std::size_t record = 0; record < records; ++record) {
        PutLe(bytes + ExternalBlockStart + record * recordLength + LeadWordSize,
              static_cast<std::uint32_t>(elementsPerRecord), 4);
    }
    return level;
}

double Seconds(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// Times one direction of the conversion and, in the same iteration, a memmove of the same
// block over the same 8 bytes; the untimed moves back keep the level as it started.
void ConvertBench(benchmark::State& state, std::int32_t elementsPerRecord, LevelLayout from) {
    Level level = MakeExternal(elementsPerRecord);
    const std::span<std::byte> bytes(level.bytes.get(), level.size);
    if (from == LevelLayout::Internal) {
        ConvertLevel(bytes);
    }
    const std::size_t source =
        from == LevelLayout::External ? ExternalBlockStart : InternalBlockStart;
    const std::size_t destination =
        from == LevelLayout::External ? InternalBlockStart : ExternalBlockStart;
    double convertSeconds = 0;
    double memmoveSeconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto result = ConvertLevel(bytes);
        const auto converted = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(result);
        if (!std::holds_alternative<LevelLayout>(result) ||
            !std::holds_alternative<LevelLayout>(ConvertLevel(bytes))) {
            state.SkipWithError("the level does not convert");
            return;
        }
        const auto moveStart = std::chrono::steady_clock::now();
        std::memmove(bytes.data() + destination, bytes.data() + source, level.blockLength);
        benchmark::ClobberMemory();
        const auto moved = std::chrono::steady_clock::now();
        std::memmove(bytes.data() + source, bytes.data() + destination, level.blockLength);
        benchmark::ClobberMemory();

        state.SetIterationTime(Seconds(converted - start));
        convertSeconds += Seconds(converted - start);
        memmoveSeconds += Seconds(moved - moveStart);
    }
    state.counters["vs_memmove"] = convertSeconds / memmoveSeconds;
    const double conversions = static_cast<double>(state.iterations());
    state.counters["ns_per_record"] = convertSeconds * 1e9 / conversions / level.records;
    state.counters["records"] = level.records;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(level.blockLength));
}

// Four records of just under 64 MiB each.
constexpr std::int32_t LargeRecordElements = (std::int32_t{64} << 20) / 16 - 16;

BENCHMARK_CAPTURE(ConvertBench, FewLargeRecords / ToInternal, LargeRecordElements,
                  LevelLayout::External)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ConvertBench, FewLargeRecords / ToExternal, LargeRecordElements,
                  LevelLayout::Internal)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ConvertBench, ElementlessRecords / ToInternal, 0, LevelLayout::External)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ConvertBench, ElementlessRecords / ToExternal, 0, LevelLayout::Internal)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
