/*
 * Seals the session token with a libsodium secretbox under a random key kept in its own file, and
 * opens it again. protect reads the key, or makes and writes a fresh one, then stores the marker,
 * a random nonce and the ciphertext as standard padded base64; unprotect reverses those steps.
 */
#include "main/token_vault.hpp"

#include <sodium.h>

#include <array>
#include <cstdlib>

#include "main/files.hpp"

namespace tv {
namespace {

// Leads every sealed value, so unprotect can tell a sealed token from one stored in the clear.
constexpr std::string_view kMarker = "TVT1";
using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

// sodium_init must succeed before any randombytes_buf or secretbox call; the constructor runs it
// for each vault.
void init_sodium() {
    // Without a working random source nothing can be sealed: a broken system.
    if (sodium_init() < 0) std::abort();
}

std::optional<Key> read_key(const fs::path& path) {
    auto bytes = read_file(path);
    // A file of any other length counts as no key, so protect replaces it with a fresh one, and
    // tokens sealed under the old file can no longer be opened.
    if (!bytes || bytes->size() != Key{}.size()) return std::nullopt;
    Key key;
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

std::string to_base64(const std::string& bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

std::optional<std::string> from_base64(std::string_view text) {
    // Decoded bytes never outnumber the text, so its length is room enough; len then trims to the
    // real size.
    std::string out(text.size(), '\0');
    std::size_t len = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                          text.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    out.resize(len);
    return out;
}

}  // namespace

TokenVault::TokenVault(std::filesystem::path key_dir) : key_path_(std::move(key_dir) / "token.key") {
    init_sodium();
}

Result<std::string> TokenVault::protect(std::string_view token) const {
    auto key = read_key(key_path_);
    if (!key) {
        Key fresh;
        randombytes_buf(fresh.data(), fresh.size());
        std::error_code ec;
        fs::create_directories(key_path_.parent_path(), ec);
        if (ec) return make_error("cannot create " + key_path_.parent_path().string() + ": " + ec.message());
        TV_TRY(write_file_atomic(key_path_, std::string_view(reinterpret_cast<const char*>(fresh.data()), fresh.size())));
        key = fresh;
    }
    // Example: 4 + 24 + 16 = 44 bytes plus the token, so a 100-byte token seals to 144 bytes
    // before base64.
    std::string sealed(kMarker.size() + crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + token.size(), '\0');
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    std::copy(kMarker.begin(), kMarker.end(), sealed.begin());
    unsigned char* nonce = out + kMarker.size();
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    // The easy form writes the MAC ahead of the ciphertext, straight after the nonce, which is the
    // order unprotect reads back.
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(token.data()), token.size(), nonce,
                          key->data());
    return to_base64(sealed);
}

std::optional<std::string> TokenVault::unprotect(std::string_view stored) const {
    auto sealed = from_base64(stored);
    // Anything that is not base64 of a marked value is taken as a token written in the clear and
    // returned unchanged.
    if (!sealed || !sealed->starts_with(kMarker)) return std::string(stored);
    const std::size_t header = kMarker.size() + crypto_secretbox_NONCEBYTES;
    // Too short to hold a nonce and a MAC, so it cannot be a sealed token.
    if (sealed->size() < header + crypto_secretbox_MACBYTES) return std::nullopt;
    auto key = read_key(key_path_);
    if (!key) return std::nullopt;
    const auto* bytes = reinterpret_cast<const unsigned char*>(sealed->data());
    std::string token(sealed->size() - header - crypto_secretbox_MACBYTES, '\0');
    // Fails when the key file now holds a different key or the stored bytes were altered.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(token.data()), bytes + header,
                                   sealed->size() - header, bytes + kMarker.size(), key->data()) != 0)
        return std::nullopt;
    return token;
}

}  // namespace tv
