// What the backend's memory holds on the benchmarks' data sets, as counters
// of one-iteration rows (bytes in use by malloc, mapped blocks included):
// - Model: the boards themselves, per card and in all;
// - Loaded: the state as the set-up reads it from a cache file, beside the
//   model, and what the load leaves allocated once it is done;
// - Edits: what 20 moves (each saved as a journal line and sent as a view
//   channel message) leave allocated after the first; the upload a worker
//   is making at that moment (the service is out of reach) counts too.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <nlohmann/json.hpp>

#include <filesystem>

#include "dataset.hpp"
#include "main/app.hpp"
#include "main/view_channel.hpp"

namespace {

using namespace bench;

double in_use() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd);
}

class NullSink final : public tv::EventSink {
public:
    void emit(std::string_view, std::string) override {}
    void emit_view(tv::View) override {}
};

void Model(benchmark::State& state) {
    const int boards = static_cast<int>(state.range(0));
    const int cards = static_cast<int>(state.range(1));
    for (auto _ : state) {
        malloc_trim(0);
        const double before = in_use();
        tv::BoardSet set(make_data_set(boards, cards));
        const double model = in_use() - before;
        state.counters["model_MiB"] = model / (1 << 20);
        state.counters["bytes_per_card"] = model / (boards * cards);
    }
}

// The cache file written, then read as the set-up reads it; then 20 moves.
void LoadedAndEdits(benchmark::State& state) {
    const int boards = static_cast<int>(state.range(0));
    const int cards = static_cast<int>(state.range(1));
    const auto dir = std::filesystem::temp_directory_path() / ("tavrello-memory-bench-" + std::to_string(boards) + "x" +
                                                              std::to_string(cards));
    for (auto _ : state) {
        std::filesystem::remove_all(dir);
        std::vector<tv::Board> data = make_data_set(boards, cards);
        const tv::Board middle = data[data.size() / 2];
        {
            tv::CacheStore writer(dir / "data");
            std::filesystem::create_directories(dir / "data");
            if (!writer.save(tv::CacheContent{7, tv::BoardSet(std::move(data)), {}, {}, {}})) state.SkipWithError("save failed");
        }
        malloc_trim(0);
        const double before = in_use();
        auto db = tv::setup_db(dir / "data", dir / "keys");
        if (!db) state.SkipWithError("setup failed");
        db->session = tv::Session{"token", {7, "ann@example.org", "Ann", false}, true};
        tv::restore_cloud_cache(*db, 7);
        const double loaded = in_use() - before;
        malloc_trim(0);
        state.counters["loaded_MiB"] = loaded / (1 << 20);

        NullSink sink;
        tv::App app(std::move(db).value(), sink, tv::ActionContext{"http://127.0.0.1:9"});
        tv::ViewChannel channel;
        channel.encode(tv::build_view(*app.db().lock()));
        auto move = [&](std::size_t i) {
            const std::size_t at = (static_cast<std::size_t>(cards) / 2 + i) % middle.cards.size();
            const std::string args =
                nlohmann::json{{"boardId", middle.id},
                               {"action", {{"type", "move_card"}, {"card_id", middle.cards[at].id}, {"list_id", middle.lists[4].id}}}}
                    .dump();
            app.invoke("dispatch", args, [&](tv::Result<tv::Answer> answer) {
                if (answer && answer->view) benchmark::DoNotOptimize(channel.encode(*answer->view));
            });
        };
        move(0);
        malloc_trim(0);
        const double after_first = in_use();
        for (std::size_t i = 1; i <= 20; ++i) move(i);
        malloc_trim(0);
        state.counters["after_load_MiB"] = (after_first - before) / (1 << 20);
        state.counters["growth_20_edits_MiB"] = (in_use() - after_first) / (1 << 20);
    }
    std::filesystem::remove_all(dir);
}

BENCHMARK(Model)->Args({kBoards, kCardsPerBoard})->Args({1, 5000})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(LoadedAndEdits)->Args({kBoards, kCardsPerBoard})->Args({1, 5000})->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
