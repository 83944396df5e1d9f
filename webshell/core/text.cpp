/*
 * Helpers for text and bytes: checking and lowering UTF-8, encoding base64, and moving whole
 * contents through file descriptors. They share no state, and each works on an explicit length, so
 * input needs no terminating zero. The file helpers retry interrupted calls and report failure
 * through their result instead of throwing for it.
 */
#include "webshell/text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <glib.h>

namespace webshell {

bool is_utf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char lead = *p;
        if (lead < 0x80) {
            ++p;
            continue;
        }
        std::size_t length = 0;
        char32_t code = 0;
        // The smallest code point that needs this length; a lower one is an overlong form, such as
        // C0 80 for zero.
        char32_t least = 0;
        if ((lead & 0xE0) == 0xC0) {
            length = 2, code = lead & 0x1F, least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, code = lead & 0x0F, least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, code = lead & 0x07, least = 0x10000;
        } else {
            return false;
        }
        // Checked before the continuation bytes are read, so a sequence cut off at the end is
        // never read past.
        if (static_cast<std::size_t>(end - p) < length) return false;
        for (std::size_t i = 1; i < length; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            code = (code << 6) | (p[i] & 0x3F);
        }
        // Also refuses surrogates and values above the Unicode range, which the lead byte masks
        // let through: F5 80 80 80 gives 0x140000.
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        p += length;
    }
    return true;
}

// Expects valid UTF-8. The result is a GLib allocation, hence g_free, and its length in bytes may
// differ from the input's.
std::string utf8_lower(std::string_view text) {
    gchar* lower = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
    std::string result(lower);
    g_free(lower);
    return result;
}

// Writes four characters for every started group of three bytes and returns the position after the
// last; `out` must have that room, and no terminating zero is added. "Man" is 0x4D616E, whose
// six-bit groups 19, 22, 5 and 46 give "TWFu".
char* base64_encode(std::span<const std::uint8_t> bytes, char* out) {
    static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::uint8_t* p = bytes.data();
    const std::uint8_t* const whole = p + bytes.size() / 3 * 3;
    for (; p != whole; p += 3) {
        const std::uint32_t v = std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
        out[0] = ALPHABET[v >> 18];
        out[1] = ALPHABET[(v >> 12) & 63];
        out[2] = ALPHABET[(v >> 6) & 63];
        out[3] = ALPHABET[v & 63];
        out += 4;
    }
    // Missing bytes count as zero bits and missing characters become padding: "M" gives "TQ==",
    // "Ma" gives "TWE=".
    switch (bytes.size() % 3) {
        case 1: {
            const std::uint32_t v = std::uint32_t{p[0]} << 16;
            out[0] = ALPHABET[v >> 18];
            out[1] = ALPHABET[(v >> 12) & 63];
            out[2] = out[3] = '=';
            out += 4;
            break;
        }
        case 2: {
            const std::uint32_t v = std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8;
            out[0] = ALPHABET[v >> 18];
            out[1] = ALPHABET[(v >> 12) & 63];
            out[2] = ALPHABET[(v >> 6) & 63];
            out[3] = '=';
            out += 4;
            break;
        }
        default:
            break;
    }
    return out;
}

// `bytes` must not point into `out`, whose buffer may move when it grows. Doubling the capacity
// keeps many small appends from copying the text each time.
void base64_append(std::string& out, std::span<const std::uint8_t> bytes) {
    const std::size_t before = out.size();
    const std::size_t after = before + base64_length(bytes.size());
    // Grown here: g++ 12's resize_and_overwrite, when it has to grow, hands the operation the
    // new capacity as the size, so that the text would take its garbage tail.
    if (after > out.capacity()) out.reserve(std::max(after, 2 * out.capacity()));
    out.resize_and_overwrite(after, [&](char* p, std::size_t) {
        base64_encode(bytes, p + before);
        return after;
    });
}

// Returns 0 or an errno value; after a failure, part of the bytes may already be written.
int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        // No progress without an error would loop forever, so it counts as a full device.
        if (n == 0) return ENOSPC;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// Returns nothing on any failure or when the content exceeds `limit`; exactly `limit` bytes pass,
// and an empty file gives an empty string.
std::optional<std::string> read_small_file(const std::string& path, std::size_t limit) {
    // Without O_NONBLOCK, opening a pipe waits for a writer that may never come.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    std::optional<std::string> text;
    // Asked of the open descriptor, not the path, so the file checked is the file read.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::uintmax_t>(info.st_size) <= limit) {
        // A file may grow after fstat, or hold more than it claims (/proc): the limit is kept
        // while reading too.
        std::string content;
        char chunk[4096];
        for (;;) {
            const auto n = ::read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            if (n == 0) {
                // Set only at the end of the file, so a read error or an excess never returns
                // partial content.
                text = std::move(content);
                break;
            }
            content.append(chunk, static_cast<std::size_t>(n));
            if (content.size() > limit) break;
        }
    }
    ::close(fd);
    return text;
}

}  // namespace webshell
