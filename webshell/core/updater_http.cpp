// The updater's HTTP side: the check against the endpoints, the download, and the updater
// that ties them to the signature check and the installation.
#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <mutex>

#include "updater_internal.hpp"

namespace webshell::updater_detail {
namespace {

constexpr std::string_view DEFAULT_USER_AGENT = "webshell-updater";

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

struct Transfer {
    HttpHead head;
    const HeadSink* on_head = nullptr;
    const ChunkSink* on_chunk = nullptr;
    bool head_given = false;
    bool stopped = false;
};

// A status line starts a new response (redirects and interim answers each have their own).
void read_status_line(std::string_view line, HttpHead& head) {
    head = HttpHead{};
    auto space = line.find(' ');
    if (space == std::string_view::npos) return;
    auto rest = line.substr(space + 1);
    auto code_end = rest.find(' ');
    auto code = rest.substr(0, code_end);
    std::from_chars(code.data(), code.data() + code.size(), head.status);
    if (code_end != std::string_view::npos) head.reason = std::string(trim(rest.substr(code_end + 1)));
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
    return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    std::size_t length = size * count;
    // The body of a redirect that is being followed is not the answer.
    if (transfer.head.status >= 300 && transfer.head.status < 400) return length;
    if (!transfer.head_given) {
        transfer.head_given = true;
        if (!(*transfer.on_head)(transfer.head)) {
            transfer.stopped = true;
            return CURL_WRITEFUNC_ERROR;
        }
    }
    (*transfer.on_chunk)(std::string_view(data, length));
    return length;
}

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Result<void> require_https(const std::string& url) {
    auto scheme = url_scheme(url);
    if (!scheme) return std::unexpected(scheme.error());
    if (*scheme != "https") return fail("Refusing to fetch `" + url + "`: only HTTPS addresses are allowed");
    return {};
}

}  // namespace

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
    if (value.empty()) return std::nullopt;
    if (!std::all_of(value.begin(), value.end(), [](char c) { return c > 0x20 && c < 0x7F; })) return std::nullopt;
    if (value.front() == '+') value.remove_prefix(1);
    if (value.empty() || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t length = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
    return length;
}

std::string_view standard_reason(long status) {
    switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 204:
            return "No Content";
        case 206:
            return "Partial Content";
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        default:
            return "";
    }
}

std::map<std::string, std::string> with_default_accept(std::map<std::string, std::string> headers,
                                                       std::string_view value) {
    bool has_accept =
        std::any_of(headers.begin(), headers.end(), [](const auto& h) { return iequals(h.first, "accept"); });
    if (!has_accept) headers.emplace("Accept", std::string(value));
    return headers;
}

Result<std::string> url_scheme(const std::string& url) {
    std::unique_ptr<CURLU, CurlDeleter> handle(curl_url());
    if (!handle) return fail("Out of memory");
    if (auto code = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME); code != CURLUE_OK)
        return fail("Invalid URL `" + url + "`: " + curl_url_strerror(code));
    char* scheme = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || !scheme)
        return fail("Invalid URL `" + url + "`: no scheme");
    std::string text(scheme);
    curl_free(scheme);
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

Result<HttpHead> http_get(const HttpRequest& request, const HeadSink& on_head, const ChunkSink& on_chunk) {
    if (auto https = require_https(request.url); !https) return std::unexpected(https.error());
    init_curl_once();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return fail("Could not start an HTTP request");

    curl_slist* raw_list = nullptr;
    for (const auto& [name, value] : request.headers) {
        std::string line = name + ": " + value;
        curl_slist* grown = curl_slist_append(raw_list, line.c_str());
        if (!grown) {
            curl_slist_free_all(raw_list);
            return fail("Out of memory");
        }
        raw_list = grown;
    }
    std::unique_ptr<curl_slist, CurlDeleter> header_list(raw_list);

    Transfer transfer;
    transfer.on_head = &on_head;
    transfer.on_chunk = &on_chunk;
    char error_text[CURL_ERROR_SIZE] = {};
    std::string user_agent = request.user_agent.empty() ? std::string(DEFAULT_USER_AGENT) : request.user_agent;
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    if (request.ca_file) curl_easy_setopt(h, CURLOPT_CAINFO, request.ca_file->c_str());

    CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && transfer.stopped))
        return fail(error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(code)));
    if (transfer.head.reason.empty()) transfer.head.reason = std::string(standard_reason(transfer.head.status));
    return transfer.head;
}

namespace {

constexpr std::uint64_t MAX_RESERVED_PACKAGE = std::uint64_t{1} << 30;

bool is_success(long status) {
    return status >= 200 && status <= 299;
}

class HttpUpdater final : public Updater {
public:
    explicit HttpUpdater(UpdaterConfig config) : config_(std::move(config)) {}

    Result<std::optional<Update>> check() override {
        std::optional<Error> remembered;
        std::optional<Manifest> manifest;
        for (const auto& endpoint : config_.endpoints) {
            HttpRequest request{render_endpoint(endpoint, config_),
                                with_default_accept(config_.headers, "application/json"), config_.user_agent,
                                config_.ca_file};
            std::string body;
            auto head = http_get(
                request, [](const HttpHead& h) { return is_success(h.status); },
                [&](std::string_view chunk) { body.append(chunk); });
            if (!head) {
                remembered = head.error();
                continue;
            }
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
        auto entry = choose_platform(*manifest, config_);
        if (!entry) return std::unexpected(entry.error());
        if (!(manifest->version > config_.current_version)) return std::optional<Update>{};

        return std::optional<Update>(describe_update(std::move(*manifest), *entry, config_));
    }

    Result<void> download_and_install(const Update& update, ChunkCallback on_chunk, FinishCallback on_finish) override {
        auto package = download(update, on_chunk);
        if (!package) return std::unexpected(package.error());
        if (on_finish) on_finish();
        if (auto verified = verify_signature(*package, update.signature, config_.pubkey, update.version); !verified)
            return verified;
        auto bundle = bundle_of_executable(config_.executable_path);
        if (!bundle) return std::unexpected(bundle.error());
        return install_bundle(*package, *bundle);
    }

private:
    Result<std::vector<std::uint8_t>> download(const Update& update, const ChunkCallback& on_chunk) {
        HttpRequest request{update.download_url, with_default_accept(update.headers, "application/octet-stream"),
                            config_.user_agent, config_.ca_file};
        std::vector<std::uint8_t> package;
        std::optional<std::uint64_t> total;
        auto head = http_get(
            request,
            [&](const HttpHead& h) {
                total = h.content_length;
                // Growing a package of tens of MiB by doubling would copy it and hold twice its size.
                if (total && *total <= MAX_RESERVED_PACKAGE) package.reserve(static_cast<std::size_t>(*total));
                return is_success(h.status);
            },
            [&](std::string_view chunk) {
                if (on_chunk) on_chunk(chunk.size(), total);
                package.insert(package.end(), chunk.begin(), chunk.end());
            });
        if (!head) return std::unexpected(head.error());
        if (!is_success(head->status))
            return fail("`Download request failed with status: " + std::to_string(head->status) + " " + head->reason +
                        "`");
        return package;
    }

    UpdaterConfig config_;
};

}  // namespace
}  // namespace webshell::updater_detail

namespace webshell {

std::shared_ptr<Updater> make_http_updater(UpdaterConfig config) {
    return std::make_shared<updater_detail::HttpUpdater>(std::move(config));
}

}  // namespace webshell
