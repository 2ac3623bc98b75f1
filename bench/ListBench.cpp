// Reading an earlier version's list: one record of many pieces, streamed item by item. Its cost grows with the
// pieces in a line (`Complexity` reports it), where reading each piece once looked through all those before it.

#include "System/Json.h"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <string>

namespace {

// A list of one record whose pieces run back to back.
std::string listOfOneRecord(std::int64_t pieces) {
    std::string text = R"({"downloads": [{"id": 1, "pieces": [)";
    for (std::int64_t i = 0; i < pieces; ++i) {
        text += (i == 0 ? "" : ",") + std::string(R"({"done": 0, "end": )") + std::to_string(i + 1) + R"(, "start": )" +
                std::to_string(i) + "}";
    }
    return text + R"(]}], "version": 1})";
}

void ReadAListOfOneRecordOfManyPieces(benchmark::State& state) {
    const std::string text = listOfOneRecord(state.range(0));
    for (auto _ : state) {
        std::size_t items = 0;
        const System::Json::Value rest = System::Json::parseItems(
            text, "downloads", [&](System::Json::Value&& item) { items += item.at("pieces").size(); }, [] {});
        benchmark::DoNotOptimize(items);
        benchmark::DoNotOptimize(rest);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(ReadAListOfOneRecordOfManyPieces)
    ->RangeMultiplier(2)
    ->Range(50'000, 400'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

} // namespace

BENCHMARK_MAIN();
