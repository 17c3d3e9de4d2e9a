// Speed of the JSON writers and the text reader on a large, realistic set of
// boards (20 boards, 5,000 cards with activity, comments and checklists),
// side by side with nlohmann::json's dump and parse of the same document.
// Every row reports MB/s of JSON text ("bytes_per_second"). The writers of
// both libraries write into one reused string, so the rows measure writing,
// not the growth of a fresh multi-megabyte string.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/board_json.hpp"
#include "model/json/doc.hpp"
#include "model/json/write.hpp"

namespace {

using namespace tv;

class Gen {
public:
    std::mt19937_64 rng{20240501};

    int between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    std::string id() {
        static constexpr char hex[] = "0123456789abcdef";
        std::string s(32, '0');
        for (auto& c : s) c = hex[between(0, 15)];
        return s;
    }
    std::string words(int lo, int hi) {
        static const char* const vocabulary[] = {
            "fix", "the", "login", "flow", "when", "user", "has", "no", "avatar", "update", "docs", "for",
            "release", "café", "naïve", "“quoted”", "cache", "sync", "offline", "retry", "board", "card",
            "drag", "drop", "list", "rule", "emoji ✓", "path/to/file", "tab\there", "\"quote\""};
        std::string s;
        const int n = between(lo, hi);
        for (int i = 0; i < n; ++i) {
            if (i) s += ' ';
            s += vocabulary[between(0, std::size(vocabulary) - 1)];
        }
        return s;
    }
    std::string stamp() {
        char buf[32];
        std::snprintf(buf, sizeof buf, "2024-%02d-%02dT%02d:%02d:%02d.%03dZ", between(1, 12), between(1, 28),
                      between(0, 23), between(0, 59), between(0, 59), between(0, 999));
        return buf;
    }
};

std::vector<Board> make_boards() {
    Gen g;
    std::vector<Board> boards;
    std::uint32_t number = 1;
    for (int bi = 0; bi < 20; ++bi) {
        Board b;
        b.id = g.id();
        b.name = g.words(1, 4);
        b.key = "B" + std::to_string(bi);
        b.color = "#6366f1";
        for (int i = 0; i < 8; ++i) b.members.push_back(Member{g.id(), g.words(1, 2), "#3ecf8e"});
        for (int i = 0; i < 10; ++i) b.tags.push_back(Tag{g.id(), g.words(1, 1), "#ef4444"});
        for (int i = 0; i < 6; ++i)
            b.lists.push_back(List{g.id(), g.words(1, 2), i == 5, std::nullopt,
                                   i == 1 ? std::optional(ListSort{SortKey::Due, SortDir::Asc}) : std::nullopt});
        for (int ci = 0; ci < 250; ++ci) {
            Card c;
            c.id = g.id();
            c.number = number++;
            c.list_id = b.lists[static_cast<std::size_t>(g.between(0, 5))].id;
            c.title = g.words(3, 10);
            c.description = "## Notes\n\n" + g.words(10, 60) + "\n\n- " + g.words(3, 8);
            for (int i = g.between(0, 3); i > 0; --i) c.tag_ids.push_back(b.tags[static_cast<std::size_t>(g.between(0, 9))].id);
            for (int i = g.between(0, 2); i > 0; --i) c.member_ids.push_back(b.members[static_cast<std::size_t>(g.between(0, 7))].id);
            if (g.between(0, 1)) c.due_date = g.stamp();
            c.priority = static_cast<Priority>(g.between(0, 3));
            c.kind = g.between(0, 1) ? std::optional<std::string>("fix") : std::nullopt;
            for (int k = g.between(0, 3); k > 0; --k) {
                Checklist cl{g.id(), g.words(1, 3), {}};
                for (int i = g.between(1, 6); i > 0; --i) cl.items.push_back(CheckItem{g.id(), g.words(2, 6), g.between(0, 1) == 1});
                c.checklists.push_back(std::move(cl));
            }
            for (int i = g.between(0, 5); i > 0; --i)
                c.comments.push_back(Comment{g.id(), b.members[0].id, g.words(4, 30), g.stamp()});
            for (int i = g.between(10, 40); i > 0; --i)
                c.activity.push_back(Activity{g.id(), "Moved from “" + g.words(1, 2) + "” to “" + g.words(1, 2) + "”",
                                              g.stamp(), g.between(0, 9) == 0});
            c.created_at = g.stamp();
            b.cards.push_back(std::move(c));
        }
        Rule r;
        r.id = g.id();
        r.name = "Done → archive";
        r.trigger = trigger::CardMoved{b.lists[4].id};
        r.conditions = {condition::NotComplete{}, condition::PriorityIs{Priority::High}};
        r.actions = {rule_action::MarkComplete{}, rule_action::MoveToList{b.lists[4].id, Position::Top},
                     rule_action::SetDueIn{-2}};
        b.rules.push_back(r);
        b.next_number = number;
        b.kinds = make_default_kinds();
        boards.push_back(std::move(b));
    }
    return boards;
}

struct Data {
    std::vector<Board> boards = make_boards();
    std::string compact = [&] {
        std::string out = "{\"boards\":[";
        for (std::size_t i = 0; i < boards.size(); ++i) {
            if (i) out += ',';
            out += serialize_board(boards[i]);
        }
        return out + "]}";
    }();
    nlohmann::json value = nlohmann::json::parse(compact);
};

const Data& data() {
    static const Data d;
    return d;
}

void OurCompactWrite(benchmark::State& state) {
    const auto& d = data();
    std::size_t bytes = 0;
    std::string out;
    for (auto _ : state) {
        out.clear();
        json::CompactWriter w(out);
        w.begin_object();
        w.key("boards");
        w.begin_array();
        for (const auto& b : d.boards) serialize_board(b, w);
        w.end_array();
        w.end_object();
        bytes += out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void OurPrettyWrite(benchmark::State& state) {
    const auto& d = data();
    std::size_t bytes = 0;
    std::string out;
    for (auto _ : state) {
        out.clear();
        json::PrettyWriter w(out);
        w.begin_object();
        w.key("boards");
        w.begin_array();
        write_board_pretty(d.boards, w);
        w.end_array();
        w.end_object();
        bytes += out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

// Text to boards: parse with positions and duplicates, then read every record.
void OurTextRead(benchmark::State& state) {
    const auto& d = data();
    for (auto _ : state) {
        auto boards = deserialize_boards_from_reader(d.compact);
        if (!boards || boards->size() != 20) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(boards);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(d.compact.size()));
}

// The parse alone, into the document that keeps order, duplicates and positions.
void OurTextParseOnly(benchmark::State& state) {
    const auto& d = data();
    for (auto _ : state) {
        json::Doc doc;
        json::SyntaxError err;
        if (!json::parse_text(d.compact, doc, err)) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(doc.nodes.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(d.compact.size()));
}

void OurValueWrite(benchmark::State& state) {
    const auto& d = data();
    for (auto _ : state) {
        for (const auto& b : d.boards) benchmark::DoNotOptimize(serialize_board_to_value(b));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(d.compact.size()));
}

// nlohmann::json's dump, writing into a reused string as our writers do (the
// serializer behind json::dump, given the string as its output).
void nlohmann_dump(benchmark::State& state, int indent) {
    const auto& d = data();
    std::size_t bytes = 0;
    std::string out;
    for (auto _ : state) {
        out.clear();
        nlohmann::detail::serializer<nlohmann::json> s(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
                                                       nlohmann::json::error_handler_t::strict);
        s.dump(d.value, indent >= 0, false, static_cast<unsigned>(indent >= 0 ? indent : 0));
        bytes += out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void NlohmannDump(benchmark::State& state) { nlohmann_dump(state, -1); }
void NlohmannDumpPretty(benchmark::State& state) { nlohmann_dump(state, 2); }

void NlohmannParse(benchmark::State& state) {
    const auto& d = data();
    for (auto _ : state) {
        auto v = nlohmann::json::parse(d.compact);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(d.compact.size()));
}

BENCHMARK(OurCompactWrite)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(NlohmannDump)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(OurPrettyWrite)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(NlohmannDumpPretty)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(OurTextRead)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(OurTextParseOnly)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(NlohmannParse)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(OurValueWrite)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace

int main(int argc, char** argv) {
    std::printf("document: %zu boards, %.1f MB of compact JSON\n", data().boards.size(),
                static_cast<double>(data().compact.size()) / 1e6);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
