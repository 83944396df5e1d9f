// Checks a package against its minisign signature with the configured public key.
#include <glib.h>
#include <sodium.h>

#include <array>
#include <cstring>

#include "updater_internal.hpp"

namespace webshell::updater_detail {
namespace {

// One text serves every layout failure in the key and signature files, whichever line or length
// was wrong.
constexpr std::string_view INVALID_ENCODING = "Invalid encoding in minisign data";
constexpr std::size_t KEY_ID_BYTES = 8;

// Mirrors the decoded key line byte for byte: 2 + 8 + 32 = 42 bytes, read in the order of the
// fields.
struct PublicKey {
    std::array<std::uint8_t, 2> algorithm{};
    std::array<std::uint8_t, KEY_ID_BYTES> key_id{};
    std::array<std::uint8_t, 32> key{};
};

// The first three fields come from one Base64 line of 2 + 8 + 64 = 74 bytes. The global signature
// has its own 64-byte line and covers the first signature together with the trusted comment.
struct Signature {
    std::array<std::uint8_t, 2> algorithm{};
    std::array<std::uint8_t, KEY_ID_BYTES> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// Values of the standard Base64 alphabet. Anything else gives -1, including "=", white space and
// the URL-safe "-" and "_".
int base64_value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Lines without their ending; a final line break gives no extra empty line.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        // Without a line break `end` is npos and substr takes the whole rest, which the break
        // below then treats as the last line.
        auto line = text.substr(0, end);
        // Dropping the carriage return lets files with CRLF endings parse like those with LF.
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Copies the next N bytes and moves `at` past them. When too few remain, both `at` and `into` stay
// untouched.
template <std::size_t N>
bool take(const std::vector<std::uint8_t>& bytes, std::size_t& at, std::array<std::uint8_t, N>& into) {
    if (at + N > bytes.size()) return false;
    std::memcpy(into.data(), bytes.data() + at, N);
    at += N;
    return true;
}

// The lines of a minisign file after the untrusted comment: only empty lines may follow them.
Result<std::vector<std::string_view>> minisign_lines(std::string_view text, std::size_t wanted) {
    auto lines = lines_of(text);
    // The count is tested before lines[0] is read, so an empty text fails here. The untrusted
    // comment stays at index 0 of the result, and callers find their data from index 1 on.
    if (lines.size() < wanted || !lines[0].starts_with("untrusted comment:"))
        return fail(std::string(INVALID_ENCODING));
    for (std::size_t i = wanted; i < lines.size(); ++i)
        if (!lines[i].empty()) return fail(std::string(INVALID_ENCODING));
    lines.resize(wanted);
    return lines;
}

Result<PublicKey> parse_public_key(std::string_view text) {
    auto lines = minisign_lines(text, 2);
    if (!lines) return std::unexpected(lines.error());
    auto bytes = base64_decode((*lines)[1]);
    PublicKey key;
    std::size_t at = 0;
    // The exact size refuses trailing bytes, which the three reads alone would let through.
    if (!bytes || bytes->size() != 42 || !take(*bytes, at, key.algorithm) || !take(*bytes, at, key.key_id) ||
        !take(*bytes, at, key.key))
        return fail(std::string(INVALID_ENCODING));
    return key;
}

Result<Signature> parse_signature(std::string_view text) {
    constexpr std::string_view trusted_prefix = "trusted comment: ";
    // The four lines are the untrusted comment, the signature, the trusted comment and the global
    // signature.
    auto lines = minisign_lines(text, 4);
    if (!lines) return std::unexpected(lines.error());
    Signature signature;
    auto main = base64_decode((*lines)[1]);
    auto global = base64_decode((*lines)[3]);
    std::size_t at = 0, global_at = 0;
    if (!main || main->size() != 74 || !take(*main, at, signature.algorithm) || !take(*main, at, signature.key_id) ||
        !take(*main, at, signature.signature) || !(*lines)[2].starts_with(trusted_prefix) || !global ||
        global->size() != 64 || !take(*global, global_at, signature.global_signature))
        return fail(std::string(INVALID_ENCODING));
    // Stored without its prefix, because verify_signature checks the global signature over the
    // text after the prefix only.
    signature.trusted_comment = std::string((*lines)[2].substr(trusted_prefix.size()));
    return signature;
}

// Base64, then UTF-8: both settings arrive as Base64 of a text file.
Result<std::string> decode_text(std::string_view base64) {
    auto bytes = base64_decode(base64);
    if (!bytes) return std::unexpected(bytes.error());
    std::string text(bytes->begin(), bytes->end());
    // The variant that takes a length also refuses NUL bytes, so the accepted text holds none.
    if (!g_utf8_validate_len(text.data(), text.size(), nullptr)) {
        return fail("\"" + quoted_prefix(text) + "\" cannot be decoded as a signature: it is not UTF-8 text");
    }
    return text;
}

bool verifies(const std::array<std::uint8_t, 64>& signature, const std::uint8_t* data, std::size_t length,
              const std::array<std::uint8_t, 32>& key) {
    return crypto_sign_ed25519_verify_detached(signature.data(), data, length, key.data()) == 0;
}

// Compares the version in the trusted comment with the announced one. The comment is read as
// tab-separated fields, as in "timestamp:1\tfile:app\tversion:1.2.0", and the first "version:"
// field decides. A comment without such a field passes.
Result<void> check_signed_version(const std::string& trusted_comment, const std::string& announced_version) {
    constexpr std::string_view field_name = "version:";
    std::string_view rest(trusted_comment);
    while (true) {
        auto tab = rest.find('\t');
        auto field = rest.substr(0, tab);
        if (field.starts_with(field_name)) {
            std::string signed_version = strip_leading_v(field.substr(field_name.size()));
            std::string announced = strip_leading_v(announced_version);
            auto a = SemVer::parse(signed_version);
            auto b = SemVer::parse(announced);
            // Both sides are compared as parsed versions after leading "v"s are dropped, so
            // "v1.2.0" matches "1.2.0". A version that cannot be parsed on either side counts as a
            // mismatch.
            if (a && b && *a == *b) return {};
            return fail("The update was signed for version " + signed_version +
                        " but the update endpoint announced version " + announced +
                        ". The endpoint response may have been tampered with to force installing a different release.");
        }
        if (tab == std::string_view::npos) return {};
        rest.remove_prefix(tab + 1);
    }
}

}  // namespace

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    std::size_t padding = 0;
    while (padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    std::size_t symbols = text.size() - padding;
    std::vector<std::uint8_t> out;
    out.reserve(symbols * 3 / 4);
    std::uint32_t bits = 0;
    int bit_count = 0;
    for (std::size_t i = 0; i < symbols; ++i) {
        int value = base64_value(static_cast<unsigned char>(text[i]));
        if (value < 0)
            return fail("Invalid symbol " + std::to_string(static_cast<unsigned char>(text[i])) + ", offset " +
                        std::to_string(i) + ".");
        // `bits` holds at most 12 bits here: up to 6 left over plus the 6 new ones. Whenever 8 are
        // present the upper 8 become a byte and the mask keeps the rest. For "QQ==" that is 010000
        // 010000, giving 0x41 and four zero bits.
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        bit_count += 6;
        if (bit_count >= 8) {
            bit_count -= 8;
            out.push_back(static_cast<std::uint8_t>(bits >> bit_count));
            bits &= (1u << bit_count) - 1;
        }
    }
    // One symbol beyond a multiple of four carries 6 bits, too few for a byte.
    if (symbols % 4 == 1) return fail("Invalid input length.");
    // Padding is mandatory: "QQ==" is accepted and "QQ" is not.
    if (padding > 2 || (symbols + padding) % 4 != 0) return fail("Invalid padding");
    // Leftover bits must be zero, so each byte sequence has a single accepted spelling. "QR=="
    // would also give 0x41 but leaves 0001 behind and is refused.
    if (bits != 0)
        return fail("Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[symbols - 1])) +
                    ", offset " + std::to_string(symbols - 1) + ".");
    return out;
}

Result<void> verify_signature(const std::vector<std::uint8_t>& data, const std::string& signature_b64,
                              const std::string& pubkey_b64, const std::string& announced_version) {
    // sodium_init returns 1 when the library is already initialised, so only a negative result is
    // a failure and repeated calls are fine.
    if (sodium_init() < 0) return fail("The signature library could not start");
    auto key_text = decode_text(pubkey_b64);
    if (!key_text) return std::unexpected(key_text.error());
    auto signature_text = decode_text(signature_b64);
    if (!signature_text) return std::unexpected(signature_text.error());
    auto key = parse_public_key(*key_text);
    if (!key) return std::unexpected(key.error());
    auto signature = parse_signature(*signature_text);
    if (!signature) return std::unexpected(signature.error());

    // "ED" means the signature covers a hash of the package, "Ed" that it covers the package bytes
    // themselves. The public key carries "Ed" in both cases.
    bool prehashed = signature->algorithm == std::array<std::uint8_t, 2>{'E', 'D'};
    if ((!prehashed && signature->algorithm != std::array<std::uint8_t, 2>{'E', 'd'}) ||
        key->algorithm != std::array<std::uint8_t, 2>{'E', 'd'})
        return fail("Unexpected signature algorithm");
    // Comparing the ids first gives a clear message for a wrong key. The cryptographic checks
    // below still decide whether the signature holds.
    if (signature->key_id != key->key_id)
        return fail("The signature was created with a different key than the one provided");

    bool valid = false;
    if (prehashed) {
        // The digest must have the full 64 bytes of BLAKE2b, as that is the message a prehashed
        // minisign signature covers.
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
        valid = verifies(signature->signature, digest.data(), digest.size(), key->key);
    } else {
        valid = verifies(signature->signature, data.data(), data.size(), key->key);
    }
    // The signed message is the 64 signature bytes followed directly by the trusted comment.
    // Another order or a separator would make the check fail.
    std::vector<std::uint8_t> global_data(signature->signature.begin(), signature->signature.end());
    global_data.insert(global_data.end(), signature->trusted_comment.begin(), signature->trusted_comment.end());
    if (!valid || !verifies(signature->global_signature, global_data.data(), global_data.size(), key->key))
        return fail("The signature verification failed");

    // The comment's version is read only after both signatures hold, since until then the comment
    // could be any text.
    return check_signed_version(signature->trusted_comment, announced_version);
}

}  // namespace webshell::updater_detail
