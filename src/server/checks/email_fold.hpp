// E-mail addresses are compared and stored in one form: Unicode NFKC with
// case folding (ICU's NFKC_Casefold), so that addresses that differ only in
// case, width or compatibility forms ("ＡＮＮ@example.com", a Kelvin sign for
// a K, "ß" and "ss") name one account.
//
// Databases written before this kept addresses lower-cased in ASCII only:
// fold_stored_emails() brings their rows to the folded form once, at start.
// Two accounts whose addresses fold to one are both kept as they are, and
// reported on stderr for the operator to settle. Such an account keeps
// what is its own by its address as stored:
// - an invite to exactly its address keeps that address (it is not folded
//   into the other account's);
// - an address typed to sign in, share or invite names the account that
//   holds it exactly as typed in the older form (unfolded_email) before the
//   one that holds its folded form (find_account), and an invite to an
//   account is stored with the account's own address.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "server/outcome.hpp"
#include "server/storage/database.hpp"

namespace tv::server {

// The folded form of well-formed UTF-8 text; nothing when ICU refuses it.
std::optional<std::string> fold_email(std::string_view text);
// Whether well-formed UTF-8 text holds a control character, a line separator
// or a paragraph separator (Unicode categories Cc, Zl, Zp), which no address
// may hold: C1 controls and U+2028 pass a check of ASCII bytes alone.
bool has_control_or_separator(std::string_view text);

// An address in the form stored before folding: trimmed of blanks, its
// ASCII letters lower-cased.
std::string unfolded_email(std::string_view text);

// An account and its address as stored.
struct AccountAddress {
    std::int64_t id = 0;
    std::string email;
};
// The account that the address `typed` names, whose folded form
// (clean_email) is `folded`: the one that holds unfolded_email(typed), or
// else the one that holds `folded`; nothing when neither exists.
Outcome<std::optional<AccountAddress>> find_account(sql::Connection& conn, std::string_view typed,
                                                    const std::string& folded);

// Folds the stored addresses of accounts and invites, unless done before.
// `unlocked` (tests) runs once it found the work not done, before it takes
// the write lock: where another instance may do it meanwhile.
Status fold_stored_emails(sql::Pool& pool, const std::function<void()>& unlocked = {});

}  // namespace tv::server
