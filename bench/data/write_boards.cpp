// Writes the benchmarks' data set as a board file ({"boards": [...]}) of the
// shape asked for, for the window's edit benchmark (scripts/bench-edit.sh).
// Usage: tavrello_bench_boards BOARDS CARDS_PER_BOARD FILE
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../dataset.hpp"
#include "main/files.hpp"
#include "model/board_json.hpp"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s BOARDS CARDS_PER_BOARD FILE\n", argv[0]);
        return 2;
    }
    const tv::AppState state{bench::make_data_set(std::atoi(argv[1]), std::atoi(argv[2]))};
    std::string text;
    tv::json::write_compact(text, state);
    auto written = tv::write_file(argv[3], text);
    if (!written) {
        std::fprintf(stderr, "%s\n", written.message().c_str());
        return 1;
    }
    return 0;
}
