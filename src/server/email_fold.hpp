// E-mail addresses are compared and stored in one form: Unicode NFKC with
// case folding (ICU's NFKC_Casefold), so that addresses that differ only in
// case, width or compatibility forms ("ＡＮＮ@example.com", a Kelvin sign for
// a K, "ß" and "ss") name one account.
//
// Databases written before this kept addresses lower-cased in ASCII only:
// fold_stored_emails() brings their rows to the folded form once, at start.
// Two accounts whose addresses fold to one are both kept as they are, and
// reported on stderr for the operator to settle.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "server/outcome.hpp"
#include "server/database.hpp"

namespace tv::server {

// The folded form of well-formed UTF-8 text; nothing when ICU refuses it.
std::optional<std::string> fold_email(std::string_view text);

// Folds the stored addresses of accounts and invites, unless done before.
Status fold_stored_emails(sql::Pool& pool);

}  // namespace tv::server
