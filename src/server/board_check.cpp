// Board data is checked with the project's own Board reader, so the service
// never stores a board that the desktop program would fail to open. Until that
// reader is part of the model library, only the outer shape is checked.
#include "server/board_check.hpp"

#include <string>

#if __has_include("model/board_json.hpp")
#include "model/board_json.hpp"
#define TV_HAVE_BOARD_READER 1
#endif

namespace tv::server {

Result<nlohmann::json> validate_board_data(const nlohmann::json& data, std::string_view id) {
    if (!data.is_object()) return make_error("board data must be a JSON object");
    nlohmann::json board = data;
    board["id"] = std::string(id);
#ifdef TV_HAVE_BOARD_READER
    auto read = deserialize_board_from_value(board);
    if (!read.ok()) return make_error(read.message());
#else
    auto name = board.find("name");
    if (name != board.end() && !name->is_string()) return make_error("board name must be text");
#endif
    return board;
}

}  // namespace tv::server
