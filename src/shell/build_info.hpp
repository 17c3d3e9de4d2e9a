// What one build of the program is: its version and the key that verifies its
// updates. Kept in one small file of its own so that test builds of the
// program can state another version and take their key from the environment
// without recompiling anything else.
#pragma once

#include <string>

namespace tv::shell {

// The running program's semantic version, e.g. "0.2.1".
std::string build_version();

// Base64 text of the minisign public key file that verifies updates; empty
// when this build trusts no key (then no update is ever offered).
std::string build_updater_key();

}  // namespace tv::shell
