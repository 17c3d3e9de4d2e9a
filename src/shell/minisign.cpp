/*
 * Checks a downloaded file against a minisign signature with libsodium. parse_minisign_key turns
 * the configured base64 text into a key id and an Ed25519 key. verify_minisign splits the
 * four-line signature text, compares key ids, verifies the signature over either the whole file or
 * its BLAKE2b-512 digest, then checks the global signature over the signature bytes and the
 * trusted comment, returning that comment. Both public calls start libsodium through init_sodium
 * first, and every failure comes back as an error with a message for the user.
 */
#include "shell/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace tv::shell {
namespace {

// 2 + 8 + 32 = 42 bytes; key_from_line copies the id from offset 2 and the key from offset 10.
constexpr std::size_t kKeyBytes = 2 + 8 + crypto_sign_PUBLICKEYBYTES;
// 2 + 8 + 64 = 74 bytes, with the same offsets as the key.
constexpr std::size_t kSignatureBytes = 2 + 8 + crypto_sign_BYTES;
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";

// libsodium is safe to use only once it has started (0: now, 1: before).
[[nodiscard]] Result<void> init_sodium() {
    // A function-local static, so sodium_init runs once, even with concurrent first callers; a
    // failure is remembered for the life of the process.
    static const bool ready = sodium_init() >= 0;
    if (!ready) return make_error("the signature can't be checked: the crypto library didn't start.");
    return {};
}

std::optional<std::vector<std::uint8_t>> from_base64(std::string_view text) {
    // Base64 never decodes to more bytes than its text, so the text's length bounds the output;
    // spaces, tabs and line breaks are skipped, so wrapped text decodes.
    std::vector<std::uint8_t> out(text.size());
    std::size_t length = 0;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    out.resize(length);
    return out;
}

// "a\r\nb\n" gives {"a", "b"}: a final newline adds no line, but blank lines inside are kept as
// empty views. The views point into `text`, which must outlive them.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::optional<MinisignKey> key_from_line(std::string_view line) {
    auto raw = from_base64(line);
    // Only "Ed" is accepted here; "ED" exists only as a signature algorithm.
    if (!raw || raw->size() != kKeyBytes || (*raw)[0] != 'E' || (*raw)[1] != 'd') return std::nullopt;
    MinisignKey key;
    std::memcpy(key.id.data(), raw->data() + 2, key.id.size());
    std::memcpy(key.key.data(), raw->data() + 10, key.key.size());
    return key;
}

Result<std::string> read_file(const std::filesystem::path& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    std::ifstream in(path, std::ios::binary);
    if (ec || !in) return make_error("the downloaded package can't be read.");
    // The buffer is sized from file_size and filled exactly, so a short read is an error.
    std::string data(size, '\0');
    if (!in.read(data.data(), static_cast<std::streamsize>(size))) return make_error("the downloaded package can't be read.");
    return data;
}

// The file is hashed in 64 KiB chunks rather than held whole; the last partial chunk is counted
// through gcount.
Result<std::array<std::uint8_t, crypto_generichash_BYTES_MAX>> blake2b_of(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return make_error("the downloaded package can't be read.");
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<char> chunk(1 << 16);
    while (in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const auto got = in.gcount();
        if (got > 0)
            crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(chunk.data()),
                                      static_cast<unsigned long long>(got));
    }
    // Reaching end of file sets fail and eof, which end the loop normally; only bad() means the
    // read broke.
    if (in.bad()) return make_error("the downloaded package can't be read.");
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash_final(&state, digest.data(), digest.size());
    return digest;
}

struct SignatureFile {
    // Two characters with no terminator, compared through a two-byte string_view.
    char algorithm[2]{};
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, crypto_sign_BYTES> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, crypto_sign_BYTES> global{};
};

Result<SignatureFile> parse_signature_file(std::string_view text) {
    const auto lines = lines_of(text);
    const auto malformed = make_error("the signature is malformed.");
    // Lines after the fourth are ignored.
    if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix))
        return malformed;
    auto sig = from_base64(lines[1]);
    auto global = from_base64(lines[3]);
    if (!sig || sig->size() != kSignatureBytes || !global || global->size() != crypto_sign_BYTES) return malformed;
    SignatureFile file;
    std::memcpy(file.algorithm, sig->data(), 2);
    std::memcpy(file.key_id.data(), sig->data() + 2, file.key_id.size());
    std::memcpy(file.signature.data(), sig->data() + 10, file.signature.size());
    // The text after the prefix is kept byte for byte, since the global signature covers exactly
    // these bytes.
    file.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    std::memcpy(file.global.data(), global->data(), file.global.size());
    return file;
}

bool signature_holds(const std::uint8_t* signature, const void* message, std::size_t length,
                     const MinisignKey& key) {
    return crypto_sign_verify_detached(signature, static_cast<const unsigned char*>(message),
                                       static_cast<unsigned long long>(length), key.key.data()) == 0;
}

}  // namespace

Result<MinisignKey> parse_minisign_key(std::string_view base64_of_key_file) {
    TV_TRY(init_sodium());
    const auto bad = make_error("the update key is not a minisign public key.");
    // The whole input is tried as a key line first, then as the base64 of a key file.
    if (auto key = key_from_line(base64_of_key_file)) return *key;
    auto file = from_base64(base64_of_key_file);
    if (!file) return bad;
    const std::string text(file->begin(), file->end());
    for (auto line : lines_of(text)) {
        if (line.empty() || line.starts_with(kUntrustedPrefix)) continue;
        if (auto key = key_from_line(line)) return *key;
        // The first line that is neither blank nor the untrusted comment must be the key; later
        // lines are never tried.
        return bad;
    }
    return bad;
}

Result<std::string> verify_minisign(const MinisignKey& key, std::string_view signature_file,
                             const std::filesystem::path& path) {
    TV_TRY(init_sodium());
    auto sig = TV_TRY(parse_signature_file(signature_file));
    // The key ids are compared before the package is read, so a foreign signature costs no disk
    // work.
    if (sig.key_id != key.id) return make_error("the package is signed with a key this program doesn't trust.");
    const std::string_view algorithm(sig.algorithm, 2);
    bool holds = false;
    // "ED" streams the file through the digest; "Ed" reads the whole package into memory.
    if (algorithm == "ED") {
        const auto digest = TV_TRY(blake2b_of(path));
        holds = signature_holds(sig.signature.data(), digest.data(), digest.size(), key);
    } else if (algorithm == "Ed") {
        const auto data = TV_TRY(read_file(path));
        holds = signature_holds(sig.signature.data(), data.data(), data.size(), key);
    } else {
        return make_error("the signature's algorithm is unknown.");
    }
    if (!holds) return make_error("the signature doesn't verify.");
    // The global signature's message is the 64 signature bytes followed by the comment text.
    std::string signed_comment(sig.signature.begin(), sig.signature.end());
    signed_comment += sig.trusted_comment;
    if (!signature_holds(sig.global.data(), signed_comment.data(), signed_comment.size(), key))
        return make_error("the signature's trusted comment doesn't verify.");
    // The comment is returned only after both signatures hold.
    return std::move(sig.trusted_comment);
}

}  // namespace tv::shell
