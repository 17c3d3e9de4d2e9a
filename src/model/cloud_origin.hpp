// The origin of the cloud service (scheme, host and port, no trailing slash):
// one setting for the whole program. The build fixes the default; the
// environment may override it for development and tests. The program reads it
// once at start-up and passes it down to whatever needs it.
#pragma once

#include <string>

namespace tv {

// The origin the program was built with.
std::string default_cloud_origin();

// TAVRELLO_CLOUD_ORIGIN when it is set and not empty, else the built-in default.
std::string cloud_origin_from_environment();

}  // namespace tv
