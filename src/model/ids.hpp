// Record identifiers: random version-4 UUIDs written as 32 lower-case hex digits.
#pragma once

#include <string>

namespace tv {

// A new id from the current id source (the OS random source in production).
std::string generate_id();

}  // namespace tv
