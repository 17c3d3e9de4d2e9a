// Desktop notification servers that understand markup read the body as a
// fragment of it; the bodies carry other users' text, which must show as typed.
#pragma once

#include <string>
#include <string_view>

namespace tv::shell {

// The text with &, <, >, ' and " written as entities.
std::string escape_markup(std::string_view text);

}  // namespace tv::shell
