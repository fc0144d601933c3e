// The reader of outside JSON against input size and nesting depth: the time per byte stays the
// same as either grows (bytes_per_second in the report), and refusing too deep input costs no
// more than reading up to the limit.
#include <benchmark/benchmark.h>

#include <string>

#include "shell/json_reader.hpp"

namespace {

// `width` members of small arrays in one object.
std::string wide(std::int64_t width) {
    std::string text = "{";
    for (std::int64_t i = 0; i < width; ++i)
        text += (i ? ",\"key" : "\"key") + std::to_string(i) + "\":[" + std::to_string(i) +
                ",\"v\",true,null]";
    return text + "}";
}

// Objects nested `depth` deep, each with a long key and a sibling list.
std::string deep(std::int64_t depth) {
    std::string text;
    const std::string key(64, 'k');
    for (std::int64_t i = 0; i < depth; ++i)
        text += "{\"list\":[1,2,3],\"" + key + "\":";
    text += "0";
    for (std::int64_t i = 0; i < depth; ++i)
        text += "}";
    return text;
}

// `count` objects 127 deep in one list (128 levels with the list), each with a repeated key at the
// bottom.
std::string deep_repeats(std::int64_t count) {
    std::string one;
    for (int i = 0; i < 126; ++i)
        one += "{\"" + std::string(32, 'a' + i % 26) + "\":";
    one += "{\"x\":1,\"x\":2}";
    for (int i = 0; i < 126; ++i)
        one += "}";
    std::string text = "[";
    for (std::int64_t i = 0; i < count; ++i)
        text += (i ? "," : "") + one;
    return text + "]";
}

void run(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        auto r = hvn::read_json_noting(text);
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void BM_ReadWide(benchmark::State& state) {
    run(state, wide(state.range(0)));
}
BENCHMARK(BM_ReadWide)->RangeMultiplier(4)->Range(256, 262144)->Unit(benchmark::kMicrosecond);

void BM_ReadDeep(benchmark::State& state) {
    run(state, deep(state.range(0)));
}
BENCHMARK(BM_ReadDeep)->DenseRange(16, 128, 16)->Unit(benchmark::kMicrosecond);

void BM_ReadDeepRepeats(benchmark::State& state) {
    run(state, deep_repeats(state.range(0)));
}
BENCHMARK(BM_ReadDeepRepeats)->RangeMultiplier(4)->Range(4, 1024)->Unit(benchmark::kMicrosecond);

// Input far deeper than the limit: refused after the first 128 levels.
void BM_RefuseTooDeep(benchmark::State& state) {
    run(state, std::string(static_cast<std::size_t>(state.range(0)), '['));
}
BENCHMARK(BM_RefuseTooDeep)
    ->RangeMultiplier(8)
    ->Range(1024, 1 << 21)
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
