// Which client a request comes from: the peer of its connection, or, for a
// peer that is a trusted proxy, the address the proxy names in
// X-Forwarded-For. The log names this address; the sign-in and sign-up
// throttles, the connection limit per client and the fair shares count it by
// its key (client_key): an IPv6 address by its /64, the block one subscriber
// is given, so that the 2^64 addresses of one block are one client.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tv::server {

// An IPv4 or IPv6 address (IPv4 also when written as ::ffff:a.b.c.d).
struct IpAddress {
    bool v6 = false;
    std::array<std::uint8_t, 16> bytes{};  // IPv4: the first four

    static std::optional<IpAddress> parse(std::string_view text);
    // The address's usual text; the same for every spelling of one address.
    std::string text() const;
};

// A network in CIDR notation ("10.0.0.0/8", "fd00::/8"; a bare address is
// one host).
struct Network {
    IpAddress base;
    unsigned prefix = 0;

    static std::optional<Network> parse(std::string_view cidr);
    bool contains(const IpAddress& address) const;
};

// The key a client is counted under: an IPv4 address as it is written
// usually, an IPv6 address as its /64 network ("2001:db8:1:2::/64"); a text
// that is no address as it is.
std::string client_key(std::string_view address);

class ClientResolver {
public:
    explicit ClientResolver(std::vector<Network> trusted) : trusted_(std::move(trusted)) {}

    bool is_trusted(std::string_view peer) const;
    // The client of a request from `peer` whose X-Forwarded-For fields, in
    // the order received, are `forwarded`: for a trusted peer, the right-most
    // address of the list that is not itself trusted (the left-most one when
    // all are; the last trusted hop when the next one is not an address);
    // otherwise the peer.
    std::string resolve(std::string_view peer, const std::vector<std::string_view>& forwarded) const;

private:
    bool trusted(const IpAddress& address) const;
    std::vector<Network> trusted_;
};

}  // namespace tv::server
