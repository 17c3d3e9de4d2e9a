// A test build of the program: the version comes from the build of this one
// file, and the update key from TAVRELLO_TEST_UPDATER_PUBKEY, so a test can
// sign packages with a throwaway key. Never part of the shipped program.
#include <cstdlib>

#include "shell/build_info.hpp"

#ifndef TAVRELLO_PROBE_VERSION
#error "each update probe defines TAVRELLO_PROBE_VERSION"
#endif

namespace tv::shell {

std::string build_version() { return TAVRELLO_PROBE_VERSION; }

std::string build_updater_key() {
    const char* key = std::getenv("TAVRELLO_TEST_UPDATER_PUBKEY");
    return key != nullptr ? key : "";
}

}  // namespace tv::shell
