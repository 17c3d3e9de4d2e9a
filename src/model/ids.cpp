#include "model/ids.hpp"

#include <array>
#include <cstdint>

#include "model/clock.hpp"

namespace tv {

std::string generate_id() {
    std::array<std::uint8_t, 16> bytes{};
    id_source().random_bytes(bytes);
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id(32, '0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        id[2 * i] = kHex[bytes[i] >> 4];
        id[2 * i + 1] = kHex[bytes[i] & 0x0f];
    }
    return id;
}

}  // namespace tv
