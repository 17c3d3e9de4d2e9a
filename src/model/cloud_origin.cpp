#include "model/cloud_origin.hpp"

#include <cstdlib>

#ifndef TAVRELLO_DEFAULT_CLOUD_ORIGIN
#error "the build defines TAVRELLO_DEFAULT_CLOUD_ORIGIN from the cache variable TAVRELLO_CLOUD_ORIGIN"
#endif

namespace tv {

std::string default_cloud_origin() { return TAVRELLO_DEFAULT_CLOUD_ORIGIN; }

std::string cloud_origin_from_environment() {
    // An empty value would make every image address a bare path; treat it as unset.
    const char* value = std::getenv("TAVRELLO_CLOUD_ORIGIN");
    if (value == nullptr || *value == '\0') return default_cloud_origin();
    return value;
}

}  // namespace tv
