/*
 * Keeps e-mail addresses in one folded form and finds accounts by them. fold_email runs ICU's
 * shared NFKC case-fold normalizer, has_control_or_separator checks each code point, and
 * unfolded_email rebuilds the older ASCII-lowercased form. find_account looks up both forms in one
 * query and prefers the exact older form. fold_stored_emails rewrites users and invites once, in
 * one write transaction that also records a done_once marker, so later starts skip the work.
 */
#include "server/checks/email_fold.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <vector>

#include "server/api/fields.hpp"

namespace tv::server {

std::optional<std::string> fold_email(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* fold = icu::Normalizer2::getNFKCCasefoldInstance(status);
    if (U_FAILURE(status)) return std::nullopt;
    icu::UnicodeString folded =
        fold->normalize(icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))),
                        status);
    if (U_FAILURE(status)) return std::nullopt;
    std::string out;
    folded.toUTF8String(out);
    return out;
}

bool has_control_or_separator(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < length;) {
        UChar32 c = 0;
        // U8_NEXT reads one code point and moves i past it; an ill-formed or truncated sequence
        // sets c negative.
        U8_NEXT(bytes, i, length, c);
        if (c < 0) return true;  // not UTF-8: refused as well
        const auto type = static_cast<UCharCategory>(u_charType(c));
        if (type == U_CONTROL_CHAR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR) return true;
    }
    return false;
}

std::string unfolded_email(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

Outcome<std::optional<AccountAddress>> find_account(sql::Connection& conn, std::string_view typed,
                                                    const std::string& folded) {
    const std::string exact = unfolded_email(typed);
    // email = ?1 is 1 only for the exact row, so DESC puts it first and LIMIT 1 keeps it: typed
    // "Straße@x" gives exact "straße@x" and folded "strasse@x", and when both are stored the
    // account holding "straße@x" is returned.
    auto find = TV_TRY(
        conn.prepare("SELECT id, email FROM users WHERE email IN (?1, ?2) ORDER BY email = ?1 DESC LIMIT 1"));
    find.bind(1, exact).bind(2, folded);
    if (!TV_TRY(find.step())) return std::optional<AccountAddress>();
    return std::optional<AccountAddress>(AccountAddress{find.integer(0), find.text(1)});
}

Status fold_stored_emails(sql::Pool& pool, const std::function<void()>& unlocked) {
    struct Row {
        std::int64_t id;
        std::string email;
    };
    // Tells the operator of accounts whose addresses fold to one, and what
    // can be done about them.
    auto report_collision = [](const std::vector<Row>& rows) {
        std::string list;
        for (const Row& row : rows) list += " " + row.email + " (account " + std::to_string(row.id) + ")";
        std::fprintf(stderr,
                     "tavrello-cloud: these accounts have one address once folded:%s. Each is kept with its address "
                     "as stored: it signs in with that address and keeps its invites, and an address typed exactly "
                     "as one of them is stored names that account. To settle them, give all but one another address "
                     "(UPDATE users SET email = '...' WHERE id = ...) or delete the ones no longer used "
                     "(DELETE FROM users WHERE id = ...), the service stopped.\n",
                     list.c_str());
    };
    auto lease = TV_TRY(pool.acquire());
    auto folded_before = [&]() -> Outcome<bool> {
        auto once = TV_TRY(lease->prepare("SELECT 1 FROM done_once WHERE name = 'emails_folded'"));
        return TV_TRY(once.step());
    };
    if (TV_TRY(folded_before())) return done();
    if (unlocked) unlocked();
    auto tx = TV_TRY(sql::WriteTransaction::begin(lease));
    // Again under the write lock: instances started together on one database
    // all found it not done, and the first of them has done it meanwhile.
    if (TV_TRY(folded_before())) return done();
    std::map<std::string, std::vector<Row>> by_folded;
    {
        auto users = TV_TRY(lease->prepare("SELECT id, email FROM users ORDER BY id"));
        while (TV_TRY(users.step())) {
            Row row{users.integer(0), users.text(1)};
            // An address clean_email gives nothing for is keyed by its own text, so when alone in
            // its group it matches its key and is not rewritten.
            std::string key = clean_email(row.email).value_or(row.email);
            by_folded[key].push_back(std::move(row));
        }
    }
    // The addresses of accounts kept as they are: invites to them stay theirs.
    std::set<std::string, std::less<>> kept;
    // A group of two or more accounts is reported and left unchanged; a lone account is rewritten
    // only when its stored text differs from its key.
    for (const auto& [folded, rows] : by_folded) {
        if (rows.size() > 1) {
            report_collision(rows);
            for (const Row& row : rows) kept.insert(row.email);
            continue;
        }
        if (rows[0].email == folded) continue;
        auto update = TV_TRY(lease->prepare("UPDATE users SET email = ?2 WHERE id = ?1"));
        TV_TRY(update.bind(1, rows[0].id).bind(2, folded).run());
    }
    // Invite rewrites are gathered first and applied after this select ends, so no invites row
    // changes while it is still stepping.
    std::vector<std::pair<std::int64_t, std::string>> invites;
    {
        auto stmt = TV_TRY(lease->prepare("SELECT id, email FROM invites"));
        while (TV_TRY(stmt.step())) {
            // kept compares through std::less<>, so the column's string_view is looked up without
            // building a string; invites to a colliding account's exact address stay as they are.
            if (kept.contains(stmt.view(1))) continue;
            if (auto folded = clean_email(stmt.view(1)); folded && *folded != stmt.view(1))
                invites.emplace_back(stmt.integer(0), *folded);
        }
    }
    for (const auto& [id, folded] : invites) {
        auto update = TV_TRY(lease->prepare("UPDATE invites SET email = ?2 WHERE id = ?1"));
        TV_TRY(update.bind(1, id).bind(2, folded).run());
    }
    // The marker is written in the same transaction as the rewrites, so it commits with them and
    // the next start's first check returns early.
    TV_TRY(lease->exec("INSERT INTO done_once (name) VALUES ('emails_folded')"));
    return tx.commit();
}

}  // namespace tv::server
