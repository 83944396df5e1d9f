// An absolute URL, normalised the way the program's handlers compare it:
// scheme in lower case; for special schemes (http, https, ws, wss, ftp, file) the host in
// lower case and in its ASCII (IDNA) form; the port absent when it is the scheme's default.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "webshell/error.hpp"

namespace webshell {

class Url {
public:
    // Parses an absolute URL; a relative reference or malformed text is an error.
    static Result<Url> parse(std::string_view text);

    // Converts a local file path to a file URL (percent-escaping what must be).
    static Result<Url> from_file_path(std::string_view absolute_path);

    [[nodiscard]] const std::string& scheme() const { return scheme_; }
    [[nodiscard]] const std::optional<std::string>& host() const { return host_; }
    // The explicit port when it differs from the scheme's default, else none.
    [[nodiscard]] std::optional<std::uint16_t> port() const { return port_; }
    [[nodiscard]] const std::string& username() const { return username_; }
    [[nodiscard]] const std::optional<std::string>& password() const { return password_; }
    // The path as the parser gives it (still percent-encoded), "" for URLs without one.
    [[nodiscard]] const std::string& path() const { return path_; }
    [[nodiscard]] const std::optional<std::string>& query() const { return query_; }
    [[nodiscard]] const std::optional<std::string>& fragment() const { return fragment_; }

    // The whole URL as text, query and fragment included.
    [[nodiscard]] std::string to_string() const;

    // For a file URL of the local machine (no host, empty host or "localhost"): the path with
    // percent-escapes decoded. None for any other URL.
    [[nodiscard]] std::optional<std::string> to_file_path() const;

    bool operator==(const Url&) const = default;

private:
    std::string scheme_;
    std::string username_;
    std::optional<std::string> password_;
    std::optional<std::string> host_;
    std::optional<std::uint16_t> port_;
    std::string path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
    bool has_authority_ = false;
};

}  // namespace webshell
