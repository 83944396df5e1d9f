// Pieces of the updater shared by its source files (not part of the public interface).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "webshell/error.hpp"
#include "webshell/semver.hpp"
#include "webshell/updater.hpp"

namespace webshell::updater_detail {

// ---- manifest ----------------------------------------------------------------------------

struct PlatformEntry {
    std::string url;
    std::string signature;
};

struct Manifest {
    SemVer version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::optional<std::map<std::string, PlatformEntry>> platforms;
    std::optional<PlatformEntry> top_level;
    nlohmann::json raw;
};

// "%XX" for control characters, DEL, "+" and every byte above 127.
std::string percent_encode_version(std::string_view version);
bool is_rfc3339(std::string_view text);
std::string strip_leading_v(std::string_view text);
Result<Manifest> parse_manifest(std::string_view body);
// The download for the configured platform; an error when the manifest has none for it.
Result<PlatformEntry> choose_platform(const Manifest& manifest, const UpdaterConfig& config);
Update describe_update(Manifest manifest, const PlatformEntry& entry, const UpdaterConfig& config);

// ---- texts -------------------------------------------------------------------------------

// Outside input as an error may quote it: valid UTF-8, at most `characters` characters, and
// "…" where it was cut.
std::string quoted_prefix(std::string_view text, std::size_t characters = 80);
// A cap for a message: "512 MiB", "2 GiB", or a number of bytes.
std::string size_text(std::uint64_t bytes);

// ---- HTTP --------------------------------------------------------------------------------

struct HttpHead {
    long status = 0;
    std::optional<std::uint64_t> content_length;
};

struct HttpRequest {
    std::string url;
    std::map<std::string, std::string> headers;
    std::string user_agent;
    std::optional<std::string> ca_file;
    std::chrono::seconds stall_time{60};
    std::chrono::seconds connect_timeout{30};
};

// Called once, before the first chunk of the final response's body; false stops the transfer
// without an error (the caller then judges the status it was given), an error stops it with
// that error.
using HeadSink = std::function<Result<bool>(const HttpHead&)>;
// An error stops the transfer with that error.
using ChunkSink = std::function<Result<void>(std::string_view)>;

// The scheme of an absolute URL, in lower case; an error when the text is not a URL.
Result<std::string> url_scheme(const std::string& url);
// An error unless the URL is an HTTPS address.
Result<void> require_https(const std::string& url);

// A GET over HTTPS only, following redirects; the head of the final response.
Result<HttpHead> http_get(const HttpRequest& request, const HeadSink& on_head, const ChunkSink& on_chunk);

// The Content-Length value when it is visible ASCII and an unsigned 64-bit decimal ("+" allowed).
std::optional<std::uint64_t> parse_content_length(std::string_view value);
// The standard reason phrase of a status code ("" when unknown).
std::string_view standard_reason(long status);
// The text of a download answered outside 200 to 299; the server's own phrase is not used,
// as HTTP/2 sends none and a server may send anything.
std::string download_status_error(long status);
// Adds "Accept: <value>" unless the headers already hold an Accept header (in any case).
std::map<std::string, std::string> with_default_accept(std::map<std::string, std::string> headers,
                                                       std::string_view value);

// ---- signatures --------------------------------------------------------------------------

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace webshell::updater_detail
