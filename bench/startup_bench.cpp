// The set-up's reading of the data files on the benchmarks' data sets: the
// cache file's bytes (copied, and mapped as the set-up takes them), its parse
// into boards (with and without the whole parse tree), the hash that journal lines are checked against, and the whole
// load as the set-up runs it at start.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "dataset.hpp"
#include "main/app.hpp"
#include "model/json/read_streamed.hpp"

namespace {

using namespace bench;

// A data folder whose cache file holds the data set of `boards` x `cards`,
// written once per shape.
std::filesystem::path folder(int boards, int cards) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("tavrello-startup-bench-" + std::to_string(boards) + "x" + std::to_string(cards));
    if (std::filesystem::exists(dir / "data" / tv::CacheStore::kFileName)) return dir;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "data");
    tv::CacheStore writer(dir / "data");
    if (!writer.save(tv::CacheContent{7, tv::BoardSet(make_data_set(boards, cards)), {}, {}, {}})) std::abort();
    return dir;
}

std::filesystem::path cache_file(const benchmark::State& state) {
    return folder(static_cast<int>(state.range(0)), static_cast<int>(state.range(1))) / "data" /
           tv::CacheStore::kFileName;
}

std::string cache_text(const benchmark::State& state) { return *tv::read_file(cache_file(state)); }

void ReadFile(benchmark::State& state) {
    const auto file = cache_file(state);
    for (auto _ : state) benchmark::DoNotOptimize(tv::read_file(file));
}

// The same bytes as the set-up takes them: mapped, not copied.
void MapFile(benchmark::State& state) {
    const auto file = cache_file(state);
    for (auto _ : state) benchmark::DoNotOptimize(tv::MappedFile::open(file));
}

void Parse(benchmark::State& state) {
    const std::string text = cache_text(state);
    for (auto _ : state) benchmark::DoNotOptimize(tv::json::read_text<tv::Cache>(text));
}

// The same read walking the text, without the whole parse tree.
void ParseStreamed(benchmark::State& state) {
    const std::string text = cache_text(state);
    for (auto _ : state) benchmark::DoNotOptimize(tv::json::read_text_streamed<tv::Cache>(text));
}

void ParseDoc(benchmark::State& state) {
    const std::string text = cache_text(state);
    for (auto _ : state) {
        tv::json::Doc doc;
        tv::json::SyntaxError error;
        benchmark::DoNotOptimize(tv::json::parse_text(text, doc, error));
    }
}

void Hash(benchmark::State& state) {
    const std::string text = cache_text(state);
    for (auto _ : state) benchmark::DoNotOptimize(tv::cache_text_hash(text));
}

void Load(benchmark::State& state) {
    const auto dir = folder(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        tv::CacheStore store(dir / "data");
        benchmark::DoNotOptimize(store.load(7));
    }
}

}  // namespace

BENCHMARK(ReadFile)->Args({20, 250})->Args({1, 5000})->Unit(benchmark::kMillisecond);
BENCHMARK(MapFile)->Args({20, 250})->Args({1, 5000})->Unit(benchmark::kMillisecond);
BENCHMARK(Parse)->Args({20, 250})->Args({1, 5000})->Unit(benchmark::kMillisecond);
BENCHMARK(ParseStreamed)->Args({20, 250})->Args({1, 5000})->Unit(benchmark::kMillisecond);
BENCHMARK(ParseDoc)->Args({20, 250})->Args({1, 5000})->Unit(benchmark::kMillisecond);
BENCHMARK(Hash)->Args({20, 250})->Args({1, 5000})->Unit(benchmark::kMillisecond);
BENCHMARK(Load)->Args({20, 250})->Args({1, 5000})->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
