// Cost of one edit as the window waits for it: a whole `dispatch` of a
// move_card on the 5,000-card data set, and each of its steps alone (copy and
// apply, the save made durable as a journal line, the View built, the View
// written as JSON), beside one nlohmann::json dump of the same boards in the
// same run. WholeCacheFile is the background compaction's write, off the
// command's path. HeadlessDispatch is the same edit as tavrello-headless
// serves it: the request line read, the command run, the answer written out.
// WindowDispatch and its steps (WindowJournalLine, WindowChannelMessage) are
// the same edit as the window serves it, its answer written as a message of
// the view channel, on the 20x250 set and on one board of 5,000 cards.
// OfflineJournalLine is the edit's journal line while uploads wait, by the
// number of edits queued (the line carries them all).
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <sstream>
#include <streambuf>

#include "actions/action_json.hpp"
#include "dataset.hpp"
#include "main/app.hpp"
#include "main/headless.hpp"
#include "main/view_channel.hpp"
#include "model/board_json.hpp"

namespace {

using namespace bench;

class NullSink final : public tv::EventSink {
public:
    void emit(std::string_view, std::string) override {}
    void emit_view(tv::View) override {}
};

// An output stream that keeps nothing.
class Discard final : public std::streambuf {
protected:
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
};

// A signed-in App holding the data set, with its files in a fresh folder.
struct Fixture {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "tavrello-dispatch-bench";
    NullSink sink;
    std::unique_ptr<tv::App> app;
    std::string board_id;
    std::string args;

    explicit Fixture(int board_count = kBoards, int cards_per_board = kCardsPerBoard) {
        dir += "-" + std::to_string(board_count) + "x" + std::to_string(cards_per_board);
        std::filesystem::remove_all(dir);
        auto db = tv::setup_db(dir / "data", dir / "keys");
        if (!db) std::abort();
        db->session = tv::Session{"token", {7, "ann@example.org", "Ann", false}, true};
        std::vector<tv::Board> boards = make_data_set(board_count, cards_per_board);
        board_id = boards[boards.size() / 2].id;
        const auto move = move_to_done(boards[boards.size() / 2]);
        args = nlohmann::json{{"boardId", board_id},
                              {"action", {{"type", "move_card"}, {"card_id", move.card_id}, {"list_id", move.list_id}}}}
                   .dump();
        db->state = tv::BoardSet(std::move(boards));
        app = std::make_unique<tv::App>(std::move(db).value(), sink, tv::ActionContext{"http://127.0.0.1:8787"});
    }
    // The App first: its compactor may still be writing in the folder.
    ~Fixture() {
        app.reset();
        std::filesystem::remove_all(dir);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// The fixture of a benchmark's shape: range(0) boards of range(1) cards.
Fixture& shaped(const benchmark::State& state) {
    if (state.range(0) == kBoards && state.range(1) == kCardsPerBoard) return fixture();
    static Fixture one_board(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    return one_board;
}

// The edit as the window asks for it: the View answered, written as the
// channel's message after the View before it.
std::string window_dispatch(Fixture& f, tv::ViewChannel& channel) {
    std::string message;
    f.app->invoke("dispatch", f.args, [&](tv::Result<tv::Answer> answer) {
        if (answer && answer->view) message = channel.encode(*answer->view);
    });
    return message;
}

void WindowDispatch(benchmark::State& state) {
    Fixture& f = shaped(state);
    tv::ViewChannel channel;
    channel.encode(tv::build_view(*f.app->db().lock()));
    if (window_dispatch(f, channel).empty()) state.SkipWithError("warm-up failed");
    std::size_t bytes = 0;
    for (auto _ : state) bytes = window_dispatch(f, channel).size();
    state.counters["message_bytes"] = static_cast<double>(bytes);
}

// The edit's journal line: the board with one card moved.
void WindowJournalLine(benchmark::State& state) {
    Fixture& f = shaped(state);
    if (!f.app->dispatch(f.args)) state.SkipWithError("warm-up failed");
    auto db = f.app->db().lock();
    const std::size_t i = db->state.index_of(f.board_id).value();
    // The two states share their board values: the loop copies no board.
    const tv::BoardSet before = db->state;
    tv::BoardSet after = before;
    tv::Board moved = before[i];
    std::rotate(moved.cards.begin(), moved.cards.begin() + 1, moved.cards.begin() + 2);
    after.replace(i, std::move(moved));
    bool flip = false;
    for (auto _ : state) {
        db->state = flip ? before : after;
        flip = !flip;
        tv::save_cloud_cache(*db);
    }
    state.counters["journal_bytes"] = static_cast<double>(db->cache.journal_bytes()) / static_cast<double>(state.iterations());
}

// The edit's journal line while offline: the board's upload waits with
// range(0) edits queued, which the line carries with the rest of the state.
void OfflineJournalLine(benchmark::State& state) {
    Fixture& f = fixture();
    auto db = f.app->db().lock();
    const std::size_t i = db->state.index_of(f.board_id).value();
    const tv::Action action = tv::deserialize_action(nlohmann::json::parse(f.args)["action"]).value();
    const auto saved_dirty = std::move(db->dirty);
    db->dirty.clear();
    tv::DirtyEntry& entry = db->dirty_entry(f.board_id);
    for (std::int64_t n = 0; n < state.range(0); ++n) entry.queued.emplace_back(tv::clone_action(action));
    const tv::BoardSet before = db->state;
    tv::BoardSet after = before;
    tv::Board moved = before[i];
    std::rotate(moved.cards.begin(), moved.cards.begin() + 1, moved.cards.begin() + 2);
    after.replace(i, std::move(moved));
    tv::save_cloud_cache(*db);
    const std::size_t bytes_before = db->cache.journal_bytes();
    db->state = after;
    tv::save_cloud_cache(*db);
    // One line's size; the loop's lines may reach the journal's ceiling.
    state.counters["line_bytes"] = static_cast<double>(db->cache.journal_bytes() - bytes_before);
    bool flip = false;
    for (auto _ : state) {
        db->state = flip ? before : after;
        flip = !flip;
        tv::save_cloud_cache(*db);
    }
    db->state = before;
    db->dirty = saved_dirty;
    tv::save_cloud_cache(*db);
}

// The answer's channel message alone: the View after one card moved.
void WindowChannelMessage(benchmark::State& state) {
    Fixture& f = shaped(state);
    const tv::View before = tv::build_view(*f.app->db().lock());
    tv::View after = before;
    const std::size_t i = after.boards.index_of(f.board_id).value();
    tv::Board moved = after.boards[i];
    std::rotate(moved.cards.begin(), moved.cards.begin() + 1, moved.cards.begin() + 2);
    after.boards.replace(i, std::move(moved));
    tv::ViewChannel channel;
    channel.encode(before);
    // Each message moves the card one way or back: the same cost both ways.
    bool flip = false;
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = channel.encode(flip ? before : after).size();
        flip = !flip;
    }
    state.counters["message_bytes"] = static_cast<double>(bytes);
}

void WholeDispatch(benchmark::State& state) {
    Fixture& f = fixture();
    // The first save of a session writes the whole cache file: not what an edit costs.
    if (!f.app->dispatch(f.args)) state.SkipWithError("warm-up failed");
    for (auto _ : state) {
        auto answer = f.app->dispatch(f.args);
        if (!answer) state.SkipWithError(answer.message().c_str());
        benchmark::DoNotOptimize(answer);
    }
}

void HeadlessDispatch(benchmark::State& state) {
    Fixture& f = fixture();
    Discard discard;
    std::ostream out(&discard);
    tv::HeadlessHost host(out);
    const std::string line = R"({"id":1,"cmd":"dispatch","args":)" + f.args + "}\n";
    if (!f.app->dispatch(f.args)) state.SkipWithError("warm-up failed");
    for (auto _ : state) {
        std::istringstream in(line);
        host.serve(in, *f.app);
    }
}

void CopyAndApply(benchmark::State& state) {
    Fixture& f = fixture();
    const tv::BoardSet boards = f.app->db().lock()->state;
    const tv::Action action = tv::deserialize_action(nlohmann::json::parse(f.args)["action"]).value();
    for (auto _ : state) {
        tv::BoardSet next = boards;
        auto r = tv::apply_action(next, f.board_id, tv::clone_action(action), f.app->context());
        benchmark::DoNotOptimize(r);
    }
}

// One save after an edit replaced one board: its text is written afresh.
void SaveJournalLine(benchmark::State& state) {
    Fixture& f = fixture();
    auto db = f.app->db().lock();
    const std::size_t i = db->state.index_of(f.board_id).value();
    for (auto _ : state) {
        db->state.replace(i, tv::clone_board(db->state[i]));
        tv::save_cloud_cache(*db);
    }
}

void WholeCacheFile(benchmark::State& state) {
    Fixture& f = fixture();
    const tv::CacheContent content{7, f.app->db().lock()->state, {}, {}, {}};
    std::string text;
    for (auto _ : state) {
        text.clear();
        tv::write_cache_text(content, text);
        if (!tv::write_file_atomic(f.dir / "whole.json", text)) state.SkipWithError("write failed");
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void BuildView(benchmark::State& state) {
    Fixture& f = fixture();
    auto db = f.app->db().lock();
    for (auto _ : state) benchmark::DoNotOptimize(tv::build_view(*db));
}

void SerializeView(benchmark::State& state) {
    Fixture& f = fixture();
    const tv::View view = tv::build_view(*f.app->db().lock());
    std::string out;
    for (auto _ : state) {
        out.clear();
        tv::serialize_view(view, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(out.size()));
}

void NlohmannDump(benchmark::State& state) {
    Fixture& f = fixture();
    nlohmann::json boards = nlohmann::json::array();
    for (const tv::Board& b : f.app->db().lock()->state) boards.push_back(nlohmann::json::parse(tv::serialize_board(b)));
    for (auto _ : state) benchmark::DoNotOptimize(boards.dump());
}

BENCHMARK(WholeDispatch)->Unit(benchmark::kMillisecond);
BENCHMARK(WindowDispatch)->Args({kBoards, kCardsPerBoard})->Args({1, 5000})->Unit(benchmark::kMillisecond);
BENCHMARK(WindowJournalLine)->Args({kBoards, kCardsPerBoard})->Args({1, 5000})->Unit(benchmark::kMillisecond);
BENCHMARK(WindowChannelMessage)->Args({kBoards, kCardsPerBoard})->Args({1, 5000})->Unit(benchmark::kMillisecond);
BENCHMARK(OfflineJournalLine)->Arg(0)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(HeadlessDispatch)->Unit(benchmark::kMillisecond);
BENCHMARK(CopyAndApply)->Unit(benchmark::kMillisecond);
BENCHMARK(SaveJournalLine)->Unit(benchmark::kMillisecond);
BENCHMARK(BuildView)->Unit(benchmark::kMillisecond);
BENCHMARK(SerializeView)->Unit(benchmark::kMillisecond);
BENCHMARK(NlohmannDump)->Unit(benchmark::kMillisecond);
BENCHMARK(WholeCacheFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
