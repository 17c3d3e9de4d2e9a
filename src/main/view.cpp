/*
 * Builds the View from the shared state and writes it as one compact JSON object, members in their
 * declared order.
 */
#include "main/view.hpp"

#include <string_view>
#include <type_traits>

#include "model/json/write.hpp"

namespace tv {

BoardFacts facts_of(const BoardMeta& meta) {
    return BoardFacts{meta.id,   meta.scope,   meta.org_id,     meta.org_name,       meta.owner_name,
                      meta.role, meta.version, meta.updated_at, meta.updated_by_name};
}

View build_view(const Db& db) {
    View view;
    if (db.session) {
        view.user = db.session->user;
        view.imported_local = db.session->imported_local;
    }
    view.boards = db.state;
    // When db.meta yields ids in ascending order, the end hint places each fact without a search.
    for (const auto& [id, meta] : db.meta) view.meta.emplace_hint(view.meta.end(), id, facts_of(meta));
    view.orgs = db.orgs;
    view.set_aside = db.set_aside;
    // A failed cache save outranks whatever the upload task set, until save_cloud_cache clears it.
    view.sync = db.save_error ? make_sync_status(SyncState::Error, db.save_error) : db.sync;
    view.local_boards = static_cast<std::uint32_t>(db.local.size());
    view.invite_count = db.invite_count;
    view.notification_count = db.notification_count;
    return view;
}

void serialize_view(const View& view, std::string& out) {
    // The boards are most of the text and each is kept written: one
    // allocation of the right size, then copies.
    std::size_t size = 4096;
    // Example: three boards of 1000 bytes reserve 4096 + 3 × 1512 = 8632 bytes.
    for (std::size_t i = 0; i < view.boards.size(); ++i) size += view.boards.compact_json(i).size() + 512;
    out.reserve(out.size() + size);
    json::CompactWriter w(out);
    w.begin_object();
    for_each_view_member(view, [&](std::string_view name, const auto& value) {
        using T = std::decay_t<decltype(value)>;
        w.key(name);
        // Each board's stored compact text is copied in raw, not written again.
        if constexpr (std::is_same_v<T, BoardSet>) {
            w.begin_object();
            w.key("boards");
            w.begin_array();
            for (std::size_t i = 0; i < value.size(); ++i) w.raw(value.compact_json(i));
            w.end_array();
            w.end_object();
        } else {
            w.value(value);
        }
    });
    w.end_object();
}

std::string serialize_view(const View& view) {
    std::string out;
    serialize_view(view, out);
    return out;
}

}  // namespace tv
