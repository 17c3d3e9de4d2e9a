/*
 * Parses IPv4 and IPv6 text and CIDR networks into a 16-byte form, derives the key a client is
 * counted under, and walks X-Forwarded-For lists to find the request's client. IpAddress::parse
 * folds IPv4-mapped IPv6 into plain IPv4. Because of this, Network::contains and client_key treat
 * both spellings of an IPv4 address alike; contains never matches across families.
 * ClientResolver::resolve checks the peer with is_trusted, then checks each forwarded hop with
 * trusted, and both go through Network::contains.
 */
#include "server/http/client_address.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace tv::server {

namespace {

// An IPv6 address that starts with these twelve bytes is stored as the IPv4 address in its last
// four.
constexpr std::array<std::uint8_t, 12> kMappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

// Only spaces and tabs are trimmed, the separators around list entries.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
    // Brackets are removed only around something: "[]" stays as it is and fails to parse.
    if (text.size() > 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
    // Keeping the text under 64 bytes leaves the buffer zero-terminated, as inet_pton needs.
    if (text.empty() || text.size() >= 64) return std::nullopt;
    char buffer[64] = {};
    std::memcpy(buffer, text.data(), text.size());
    IpAddress address;
    // IPv4 fills the first four bytes; the other twelve stay zero and v6 stays false.
    if (inet_pton(AF_INET, buffer, address.bytes.data()) == 1) return address;
    if (inet_pton(AF_INET6, buffer, address.bytes.data()) != 1) return std::nullopt;
    if (std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), address.bytes.begin())) {
        std::array<std::uint8_t, 16> v4{};
        std::copy_n(address.bytes.begin() + 12, 4, v4.begin());
        // The mapped form ends up byte for byte equal to the dotted form, so both give the same
        // text and key.
        address.bytes = v4;
        return address;
    }
    address.v6 = true;
    return address;
}

std::string IpAddress::text() const {
    char buffer[INET6_ADDRSTRLEN] = {};
    // INET6_ADDRSTRLEN holds the longest text of either family.
    inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), buffer, sizeof(buffer));
    return buffer;
}

std::optional<Network> Network::parse(std::string_view cidr) {
    auto slash = cidr.find('/');
    // Without a slash, substr(0, npos) takes the whole text.
    auto address = IpAddress::parse(cidr.substr(0, slash));
    if (!address) return std::nullopt;
    const unsigned bits = address->v6 ? 128 : 32;
    // A bare address gets the full prefix: one host.
    unsigned prefix = bits;
    if (slash != std::string_view::npos) {
        std::string_view digits = cidr.substr(slash + 1);
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
        if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || prefix > bits)
            return std::nullopt;
    }
    return Network{*address, prefix};
}

std::string client_key(std::string_view address) {
    auto parsed = IpAddress::parse(address);
    // Text that is no address, such as a Unix socket peer, is its own key.
    if (!parsed) return std::string(address);
    if (!parsed->v6) return parsed->text();
    // Zeroing the last eight bytes leaves the /64 network: 2001:db8:1:2:a:b:c:d becomes
    // "2001:db8:1:2::/64".
    std::fill(parsed->bytes.begin() + 8, parsed->bytes.end(), std::uint8_t{0});
    return parsed->text() + "/64";
}

bool Network::contains(const IpAddress& address) const {
    if (address.v6 != base.v6) return false;
    // For prefix 20: whole is 2 and rest is 4, so two bytes are compared and then the top four
    // bits of the third.
    unsigned whole = prefix / 8, rest = prefix % 8;
    if (!std::equal(base.bytes.begin(), base.bytes.begin() + whole, address.bytes.begin())) return false;
    // Returning here also keeps a /128 or /32 from reading bytes[whole] past the prefix.
    if (rest == 0) return true;
    // rest 4 gives 0xf0; rest 1 gives 0x80.
    const auto mask = static_cast<std::uint8_t>(0xff << (8 - rest));
    return (base.bytes[whole] & mask) == (address.bytes[whole] & mask);
}

bool ClientResolver::trusted(const IpAddress& address) const {
    return std::any_of(trusted_.begin(), trusted_.end(), [&](const Network& n) { return n.contains(address); });
}

bool ClientResolver::is_trusted(std::string_view peer) const {
    // With no trusted networks, the peer is not even parsed.
    if (trusted_.empty()) return false;
    auto address = IpAddress::parse(peer);
    return address && trusted(*address);
}

std::string ClientResolver::resolve(std::string_view peer, const std::vector<std::string_view>& forwarded) const {
    // An untrusted peer is returned verbatim, not in its normalised text.
    if (!is_trusted(peer)) return std::string(peer);
    std::string client(peer);
    // Fields from last to first and entries from right to left: the hop nearest the peer comes
    // first.
    for (auto field = forwarded.rbegin(); field != forwarded.rend(); ++field) {
        std::string_view list = *field;
        while (!list.empty()) {
            auto comma = list.rfind(',');
            std::string_view entry = trim(comma == std::string_view::npos ? list : list.substr(comma + 1));
            list = comma == std::string_view::npos ? std::string_view() : list.substr(0, comma);
            auto address = IpAddress::parse(entry);
            // An entry that is no address ends the walk at the last trusted hop.
            if (!address) return client;
            client = address->text();
            // The first hop outside the trusted networks is the client.
            if (!trusted(*address)) return client;
        }
    }
    // Every hop was trusted: the left-most one is the client.
    return client;
}

}  // namespace tv::server
