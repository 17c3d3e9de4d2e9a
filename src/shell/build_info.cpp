// The shipped program: the project's version, and the update key the build was
// configured with (none by default). Nothing here can be changed at run time.
#include "shell/build_info.hpp"

#ifndef TAVRELLO_VERSION
#error "the build defines TAVRELLO_VERSION from the project version"
#endif
#ifndef TAVRELLO_UPDATER_PUBKEY
#error "the build defines TAVRELLO_UPDATER_PUBKEY from the cache variable of the same name"
#endif

namespace tv::shell {

std::string build_version() { return TAVRELLO_VERSION; }
std::string build_updater_key() { return TAVRELLO_UPDATER_PUBKEY; }

}  // namespace tv::shell
