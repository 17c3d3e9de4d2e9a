// Uploading the boards made before sign-in to the signed-in account. Copies go
// up, with the local member "You" turned into the user; the board file and the
// boards read from it never change, so the import can be repeated after a
// partial failure.
#include <set>

#include <nlohmann/json.hpp>

#include "cloud/cloud_client.hpp"
#include "main/app.hpp"
#include "main/claim_member.hpp"
#include "model/ids.hpp"

namespace tv {
namespace {

CloudResult post_board(const CloudClient& client, const Board& board) {
    const nlohmann::json body = {{"id", board.id}, {"data", serialize_board_to_value(board)}};
    return client.send("POST", "boards", &body, generate_id());
}

}  // namespace

Result<View> App::import_local_view() {
    std::set<std::string> known;
    std::vector<Board> copies;
    std::string token;
    std::int64_t user_id = 0;
    {
        auto db = db_.lock();
        if (!db->session) return make_error("Sign in first.");
        for (const auto& [id, facts] : db->meta) known.insert(id);
        copies = clone_boards(db->local);
        for (Board& board : copies) claim_local_member(board, db->session->user.id, db->session->user.name);
        token = db->session->token;
        user_id = db->session->user.id;
    }

    const CloudClient client(context_.cloud_origin, std::move(token));
    std::vector<std::string> failures;
    for (Board& board : copies) {
        if (known.contains(board.id)) continue;
        auto sent = post_board(client, board);
        if (!sent && read_error_code(sent.error()) == "exists") {
            // The id is taken in the cloud: one more try under a fresh one.
            board.id = generate_id();
            sent = post_board(client, board);
        }
        if (!sent) failures.push_back(board.name + ": " + sent.error().message);
    }

    if (failures.empty()) {
        auto db = db_.lock();
        (void)write_file(make_imported_flag_path(db->data_dir, user_id), "1");
        // Another user may have signed in meanwhile; the decision is not theirs.
        if (db->session && db->session->user.id == user_id) {
            db->session->imported_local = true;
            save_session(*db);
        }
    }

    auto refreshed = refresh();
    if (!refreshed) return make_error(refreshed.message());
    if (!failures.empty()) {
        std::string joined;
        for (const std::string& item : failures) joined += (joined.empty() ? "" : "; ") + item;
        return make_error("Some boards couldn't be uploaded: " + joined);
    }
    auto db = db_.lock();
    return build_view(*db);
}

}  // namespace tv
