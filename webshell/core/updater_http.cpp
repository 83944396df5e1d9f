// The updater's HTTP side: the check against the endpoints, the download, and the updater
// that ties them to the signature check and the installation.
#include <curl/curl.h>
#include <glib.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <mutex>

#include "updater_internal.hpp"

namespace webshell::updater_detail {
namespace {

// Fetches release manifests and update packages over HTTPS with libcurl, and hands a downloaded
// package to signature verification and then to installation. Both kinds of request go through
// http_get, which passes the response head to one sink and the body to another, so each caller
// sets its own size cap and can stop a transfer midway. A Transfer object on the stack of http_get
// carries that state between the libcurl callbacks. Failures travel as results: exceptions are
// turned into errors inside the body callback and again at the updater's public methods.
constexpr std::string_view DEFAULT_USER_AGENT = "webshell-updater";

// Compares ASCII names without regard to case, as HTTP header names require. The casts to unsigned
// char matter because std::tolower has undefined behaviour for negative values, which a plain char
// above 0x7F can be.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    // Header lines arrive from libcurl with their line ending, so CR and LF are stripped here, at
    // the back.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// State of one http_get call, reached by both callbacks through their user pointer. The sinks are
// borrowed, so they must outlive curl_easy_perform.
struct Transfer {
    HttpHead head;
    const HeadSink* on_head = nullptr;
    const ChunkSink* on_chunk = nullptr;
    // Set before the head sink runs, so that sink is called at most once per transfer however many
    // chunks follow.
    bool head_given = false;
    // Tells a stop requested by a sink apart from a genuine libcurl write error; without a failure
    // beside it, the stop counts as a normal end.
    bool stopped = false;
    std::optional<Error> failure;  // why a sink stopped the transfer
};

// A status line starts a new response (redirects and interim answers each have their own).
// Its reason phrase is not kept: HTTP/2 has none and a server may send any text.
void read_status_line(std::string_view line, HttpHead& head) {
    // Resetting the whole head also drops the Content-Length of the previous response, which would
    // otherwise be taken for that of the final answer.
    head = HttpHead{};
    auto space = line.find(' ');
    if (space == std::string_view::npos) return;
    // For "HTTP/1.1 200 OK" the space is at index 8, so the three characters from index 9 give
    // 200.
    auto code = line.substr(space + 1, 3);
    std::from_chars(code.data(), code.data() + code.size(), head.status);
}

// No exception may cross libcurl's C frames: each callback turns one into a failure.
Error failure_of_exception() {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return Error("Out of memory");
    } catch (const std::exception& e) {
        return Error(e.what());
    } catch (...) {
        return Error("Unexpected failure");
    }
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        read_status_line(trim(line), transfer.head);
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        if (iequals(trim(line.substr(0, colon)), "content-length"))
            transfer.head.content_length = parse_content_length(trim(line.substr(colon + 1)));
    }
    // Any count other than the one delivered would make libcurl abort the transfer, so lines of no
    // interest are reported as consumed too.
    return size * count;
}

// Gives the head to its sink when the first body bytes arrive, since by then the headers are
// complete, then passes every chunk on. An answer without a body may therefore finish without the
// head sink having run, which is why callers check the status again after http_get returns.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    std::size_t length = size * count;
    // The body of a redirect that is being followed is not the answer.
    if (transfer.head.status >= 300 && transfer.head.status < 400) return length;
    try {
        if (!transfer.head_given) {
            transfer.head_given = true;
            auto go_on = (*transfer.on_head)(transfer.head);
            // Two different stops: an error is kept as the failure to report, while a plain false
            // ends the transfer quietly and lets http_get return the head.
            if (!go_on || !*go_on) {
                transfer.stopped = true;
                if (!go_on) transfer.failure = go_on.error();
                return CURL_WRITEFUNC_ERROR;
            }
        }
        if (auto taken = (*transfer.on_chunk)(std::string_view(data, length)); !taken) {
            transfer.stopped = true;
            transfer.failure = taken.error();
            return CURL_WRITEFUNC_ERROR;
        }
    } catch (...) {
        transfer.stopped = true;
        transfer.failure = failure_of_exception();
        return CURL_WRITEFUNC_ERROR;
    }
    return length;
}

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// Global initialisation must happen once before the first easy handle; call_once makes threads
// that arrive together wait for it.
void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// Shortens text to a number of characters, not bytes, and makes it valid UTF-8 for display. The
// byte cut keeps four bytes more than the limit needs, so an overlong text still counts as too
// long afterwards and gets its ellipsis. With a limit of 2, at most 12 bytes are examined; they
// hold at least 3 characters, and one split by the cut lies beyond the 2 that are shown.
std::string quoted_prefix(std::string_view text, std::size_t characters) {
    // A character takes at most four bytes: what lies further cannot be shown anyway.
    if (text.size() > 4 * characters + 4) text = text.substr(0, 4 * characters + 4);
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string shown(valid);
    g_free(valid);
    if (static_cast<std::size_t>(g_utf8_strlen(shown.c_str(), -1)) <= characters) return shown;
    const char* cut = g_utf8_offset_to_pointer(shown.c_str(), static_cast<glong>(characters));
    shown.resize(static_cast<std::size_t>(cut - shown.c_str()));
    return shown + "…";
}

// Uses a larger unit only when the value divides evenly, so the text is exact: 1073741824 gives "1
// GiB", 1610612736 gives "1536 MiB" and 1500000 stays "1500000 bytes".
std::string size_text(std::uint64_t bytes) {
    constexpr std::uint64_t MIB = std::uint64_t{1} << 20;
    if (bytes >= (MIB << 10) && bytes % (MIB << 10) == 0) return std::to_string(bytes >> 30) + " GiB";
    if (bytes >= MIB && bytes % MIB == 0) return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes) + " bytes";
}

// Covers the address a request starts with; redirect targets are held to HTTPS by the libcurl
// options in http_get.
Result<void> require_https(const std::string& url) {
    auto scheme = url_scheme(url);
    if (!scheme) return std::unexpected(scheme.error());
    if (*scheme != "https")
        return fail("Refusing to fetch `" + quoted_prefix(url) + "`: only HTTPS addresses are allowed");
    return {};
}

// Returns nothing for a value that is not one plain decimal number, and callers then treat the
// length as unknown and rely on their running size checks. "+5" gives 5, while "+", "5,5" and
// 18446744073709551616 (one past the 64-bit range) give nothing.
std::optional<std::uint64_t> parse_content_length(std::string_view value) {
    if (value.empty()) return std::nullopt;
    if (!std::all_of(value.begin(), value.end(), [](char c) { return c > 0x20 && c < 0x7F; })) return std::nullopt;
    // std::from_chars does not accept a leading plus sign, so it is removed first.
    if (value.front() == '+') value.remove_prefix(1);
    if (value.empty() || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t length = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
    return length;
}

// Gives an empty view for a code that is not listed. The views point to string literals, so they
// stay valid for the whole run.
std::string_view standard_reason(long status) {
    // The registered phrases, by code.
    static constexpr std::pair<long, std::string_view> REASONS[] = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {102, "Processing"},
        {103, "Early Hints"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non-Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {207, "Multi-Status"},
        {208, "Already Reported"},
        {226, "IM Used"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Content Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Content"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {425, "Too Early"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
    };
    // Binary search: the table must stay sorted by code when entries are added. For 306 the search
    // lands on 307, and the equality test turns that into an empty result.
    auto found = std::lower_bound(std::begin(REASONS), std::end(REASONS), status,
                                  [](const auto& entry, long code) { return entry.first < code; });
    return found != std::end(REASONS) && found->first == status ? found->second : std::string_view();
}

std::string download_status_error(long status) {
    // The backticks are part of the message: 404 gives "`Download request failed with status: 404
    // Not Found`", and an unlisted code such as 599 ends right after the number.
    std::string text = "`Download request failed with status: " + std::to_string(status);
    if (auto reason = standard_reason(status); !reason.empty()) text += " " + std::string(reason);
    return text + "`";
}

std::map<std::string, std::string> with_default_accept(std::map<std::string, std::string> headers,
                                                       std::string_view value) {
    // The map's keys are case-sensitive, so looking up "Accept" would miss a configured "accept"
    // and the request would carry both headers.
    bool has_accept =
        std::any_of(headers.begin(), headers.end(), [](const auto& h) { return iequals(h.first, "accept"); });
    if (!has_accept) headers.emplace("Accept", std::string(value));
    return headers;
}

Result<std::string> url_scheme(const std::string& url) {
    std::unique_ptr<CURLU, CurlDeleter> handle(curl_url());
    if (!handle) return fail("Out of memory");
    // Schemes libcurl cannot fetch are accepted at this point, so that require_https can refuse
    // them with its own message instead of a parse error.
    if (auto code = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME); code != CURLUE_OK)
        return fail("Invalid URL `" + quoted_prefix(url) + "`: " + curl_url_strerror(code));
    char* scheme = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || !scheme)
        return fail("Invalid URL `" + quoted_prefix(url) + "`: no scheme");
    std::string text(scheme);
    // The scheme was allocated by libcurl and has to be released with curl_free, once it has been
    // copied.
    curl_free(scheme);
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Runs one blocking GET and returns the head of the last response. An HTTP error status is not a
// failure here; callers must look at the status themselves. An error means a refused address, a
// failed setup or transfer, or a sink that reported one.
Result<HttpHead> http_get(const HttpRequest& request, const HeadSink& on_head, const ChunkSink& on_chunk) {
    if (auto https = require_https(request.url); !https) return std::unexpected(https.error());
    init_curl_once();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return fail("Could not start an HTTP request");

    curl_slist* raw_list = nullptr;
    for (const auto& [name, value] : request.headers) {
        std::string line = name + ": " + value;
        // On failure curl_slist_append returns null and leaves the old list alone, so the result
        // is checked before raw_list is overwritten; otherwise the list could no longer be freed.
        // The line's text is copied, so the temporary string may go.
        curl_slist* grown = curl_slist_append(raw_list, line.c_str());
        if (!grown) {
            curl_slist_free_all(raw_list);
            return fail("Out of memory");
        }
        raw_list = grown;
    }
    // libcurl keeps a pointer to this list rather than a copy, so it has to live until the
    // transfer is over. The same holds for the transfer state and the error buffer below.
    std::unique_ptr<curl_slist, CurlDeleter> header_list(raw_list);

    Transfer transfer;
    transfer.on_head = &on_head;
    transfer.on_chunk = &on_chunk;
    char error_text[CURL_ERROR_SIZE] = {};
    std::string user_agent = request.user_agent.empty() ? std::string(DEFAULT_USER_AGENT) : request.user_agent;
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    // Keeps libcurl from using signals for timeouts, which does not work well in a program with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    // require_https saw just the first address; this makes a redirect to plain HTTP fail instead
    // of being followed.
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    // Without a configured file, libcurl's default certificate store applies.
    if (request.ca_file) curl_easy_setopt(h, CURLOPT_CAINFO, request.ca_file->c_str());
    // A server that goes silent ends the transfer; a slow one that still sends does not.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // libcurl reads this count as seconds: the transfer fails once the speed has stayed below 1
    // byte per second for that long. Zero turns the check off.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_time.count()));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(request.connect_timeout.count()));

    CURLcode code = curl_easy_perform(h);
    // Looked at before the libcurl code, because a failing sink also ends in CURLE_WRITE_ERROR,
    // whose general text would hide the real reason.
    if (transfer.failure) return std::unexpected(*transfer.failure);
    // A write error counts as success when a sink asked for the stop, as for a status it did not
    // want to read.
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && transfer.stopped))
        return fail(error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(code)));
    return transfer.head;
}

namespace {

bool is_success(long status) {
    return status >= 200 && status <= 299;
}

// Everything the updater does is reported as a result, whatever fails inside it.
template <class T, class Work>
Result<T> guarded(Work&& work) {
    try {
        return work();
    } catch (...) {
        return std::unexpected(failure_of_exception());
    }
}

// Keeps its own copy of the configuration and implements both operations as guarded work.
// Downloaded packages are held in memory until their signature has been checked.
class HttpUpdater final : public Updater {
public:
    explicit HttpUpdater(UpdaterConfig config) : config_(std::move(config)) {}

    Result<std::optional<Update>> check() override {
        return guarded<std::optional<Update>>([&] { return check_endpoints(); });
    }

    Result<void> download_and_install(const Update& update, ChunkCallback on_chunk, FinishCallback on_finish) override {
        return guarded<void>([&]() -> Result<void> {
            auto package = download(update, on_chunk);
            if (!package) return std::unexpected(package.error());
            // Announces the end of the download, not of the installation: the signature check and
            // the installation still follow and may fail.
            if (on_finish) on_finish();
            // Must stay ahead of install_bundle, so that a package whose signature does not match
            // is never unpacked to disk.
            if (auto verified = verify_signature(*package, update.signature, config_.pubkey, update.version); !verified)
                return verified;
            return install_bundle(*package, config_.executable_path, config_.limits);
        });
    }

private:
    HttpRequest request_for(std::string url, std::string_view accept,
                            const std::map<std::string, std::string>& headers) const {
        // The values fill HttpRequest by position, so their order has to follow its fields.
        return HttpRequest{std::move(url),
                           with_default_accept(headers, accept),
                           config_.user_agent,
                           config_.ca_file,
                           config_.limits.stall_time,
                           config_.limits.connect_timeout};
    }

    // Tries the endpoints in order and stops at the first manifest that parses. An empty optional
    // is a success and means there is no update.
    Result<std::optional<Update>> check_endpoints() {
        const std::size_t cap = config_.limits.manifest_bytes;
        auto too_large = [&] { return fail("The release JSON is larger than " + size_text(cap)); };
        // Holds the latest transfer or parse error. An unsuccessful status does not replace it: if
        // the first endpoint sends broken JSON and the second answers 500, the JSON error is
        // reported.
        std::optional<Error> remembered;
        std::optional<Manifest> manifest;
        for (const auto& endpoint : config_.endpoints) {
            auto request = request_for(render_endpoint(endpoint, config_), "application/json", config_.headers);
            std::string body;
            auto head = http_get(
                request,
                [&](const HttpHead& h) -> Result<bool> {
                    if (!is_success(h.status)) return false;
                    if (h.content_length && *h.content_length > cap) return too_large();
                    return true;
                },
                [&](std::string_view chunk) -> Result<void> {
                    // The body never exceeds the cap, so the subtraction cannot wrap; adding the
                    // sizes instead could. With a cap of 10 and 8 bytes held, a chunk of 3 is
                    // refused because just 2 still fit.
                    if (chunk.size() > cap - body.size()) return too_large();
                    body.append(chunk);
                    return {};
                });
            if (!head) {
                remembered = head.error();
                continue;
            }
            // Has to come before the success test, which 204 would pass, leaving an empty body to
            // be parsed as JSON. It ends the whole check, so later endpoints are not asked.
            if (head->status == 204) return std::optional<Update>{};
            if (!is_success(head->status)) continue;
            auto parsed = parse_manifest(body);
            if (!parsed) {
                remembered = parsed.error();
                continue;
            }
            manifest = std::move(*parsed);
            break;
        }
        if (!manifest) {
            if (remembered) return std::unexpected(*remembered);
            return fail("Could not fetch a valid release JSON from the remote");
        }
        // Done before the versions are compared, so a manifest without a usable platform entry is
        // an error even when it offers nothing newer.
        auto entry = choose_platform(*manifest, config_);
        if (!entry) return std::unexpected(entry.error());
        if (!(manifest->version > config_.current_version)) return std::optional<Update>{};

        return std::optional<Update>(describe_update(std::move(*manifest), *entry, config_));
    }

    // Collects the package in memory under the configured cap. The announced length is tested
    // first, and the bytes that really arrive are counted too, since the length may be absent.
    Result<std::vector<std::uint8_t>> download(const Update& update, const ChunkCallback& on_chunk) {
        const std::uint64_t cap = config_.limits.package_bytes;
        auto too_large = [&](std::string_view detail) {
            return fail("The update package is larger than " + size_text(cap) + std::string(detail));
        };
        auto request = request_for(update.download_url, "application/octet-stream", update.headers);
        std::vector<std::uint8_t> package;
        std::optional<std::uint64_t> total;
        auto head = http_get(
            request,
            [&](const HttpHead& h) -> Result<bool> {
                if (!is_success(h.status)) return false;
                total = h.content_length;
                // Checked ahead of the reserve below, so an announced length cannot make the
                // program allocate more than the cap.
                if (total && *total > cap)
                    return too_large(" (the server announces " + std::to_string(*total) + " bytes)");
                // Growing a package of tens of MiB by doubling would copy it and hold twice its size.
                if (total) package.reserve(static_cast<std::size_t>(*total));
                return true;
            },
            [&](std::string_view chunk) -> Result<void> {
                if (chunk.size() > cap - package.size()) return too_large("");
                // The callback gets the size of this chunk, not a running sum, and an empty total
                // when the server announced no length. If it throws, on_body ends the transfer
                // with that failure.
                if (on_chunk) on_chunk(chunk.size(), total);
                package.insert(package.end(), chunk.begin(), chunk.end());
                return {};
            });
        if (!head) return std::unexpected(head.error());
        // The head sink stopped the transfer without an error for such a status, so the message is
        // made here.
        if (!is_success(head->status)) return fail(download_status_error(head->status));
        return package;
    }

    UpdaterConfig config_;
};

}  // namespace
}  // namespace webshell::updater_detail

namespace webshell {

// The one way to create the updater from outside, since HttpUpdater itself sits in an unnamed
// namespace; callers work through the Updater interface.
std::shared_ptr<Updater> make_http_updater(UpdaterConfig config) {
    return std::make_shared<updater_detail::HttpUpdater>(std::move(config));
}

}  // namespace webshell
