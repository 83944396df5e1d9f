// The update endpoint's address and the manifest it answers with.
#include <array>

#include "updater_internal.hpp"

namespace webshell::updater_detail {
namespace {

// Searching resumes after the inserted text, so a value that itself holds `from` is not expanded
// again. `from` must not be empty: it would match at every position and the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Reads exactly `count` decimal digits starting at `at`. A text that is too short gives false
// before a character is read. After a non-digit `value` holds a partial number, so callers use it
// only on true.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
    if (at + count > text.size()) return false;
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

int days_in_month(int year, int month) {
    static constexpr std::array<int, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // `month` must already be 1 to 12, as it indexes the table. is_rfc3339 tests the month earlier
    // in the same condition, and short-circuiting keeps a bad one from getting here.
    return month == 2 && leap ? 29 : days[static_cast<std::size_t>(month - 1)];
}

// An absent key and a JSON null both give an empty optional, and any other non-string is an error.
// Callers test the outer Result first and the inner optional second.
Result<std::optional<std::string>> optional_string(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string()) return fail(std::string("Invalid release JSON: `") + key + "` is not a string");
    return std::optional<std::string>(it->get<std::string>());
}

Result<PlatformEntry> read_entry(const nlohmann::json& object, std::string_view where) {
    PlatformEntry entry;
    // The pairs point into `entry`, so one loop fills both fields under the same checks. The first
    // key that is absent or not a string refuses the entry.
    for (auto [key, field] : {std::pair{"url", &entry.url}, std::pair{"signature", &entry.signature}}) {
        auto it = object.find(key);
        if (it == object.end() || !it->is_string())
            return fail("Invalid release JSON: " + std::string(where) + " has no `" + key + "` text");
        *field = it->get<std::string>();
    }
    // Here the text only has to be a URL. HTTPS is demanded in choose_platform, for the chosen
    // entry alone, so another platform's plain HTTP address does not spoil the manifest.
    if (!url_scheme(entry.url)) return fail("Invalid release JSON: " + std::string(where) + " has an invalid `url`");
    return entry;
}

}  // namespace

std::string percent_encode_version(std::string_view version) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // The loop variable is unsigned because a signed char would make bytes above 127 negative, and
    // `c >> 4` could then index before the table.
    for (unsigned char c : version) {
        // Build metadata is the usual case: "1.0.0+5" becomes "1.0.0%2B5", since a bare "+" in a
        // query is commonly read as a space.
        if (c < 0x20 || c >= 0x7F || c == '+') {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string render_endpoint(const std::string& endpoint, const UpdaterConfig& config) {
    std::string version = percent_encode_version(config.current_version.to_string());
    std::string url = endpoint;
    // The encoded forms first: a placeholder in a URL's path reaches us percent-encoded.
    for (std::string_view open : {"%7B%7B", "{{"}) {
        std::string_view close = open == "{{" ? "}}" : "%7D%7D";
        // Only the version is percent-encoded. The target, architecture and bundle type go into
        // the address exactly as configured, and an unknown placeholder stays as it is.
        for (auto [name, value] : {std::pair<std::string_view, std::string_view>{"current_version", version},
                                   {"target", config.target},
                                   {"arch", config.arch},
                                   {"bundle_type", config.bundle_type}})
            replace_all(url, std::string(open) + std::string(name) + std::string(close), value);
    }
    return url;
}

bool is_rfc3339(std::string_view t) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The length test stands before the first fixed index, so t[4] to t[16] exist when they are
    // read. "2024-05-01T12:30:00" is exactly 19 characters.
    if (!digits(t, 0, 4, year) || t.size() < 19 || t[4] != '-' || !digits(t, 5, 2, month) || t[7] != '-' ||
        !digits(t, 8, 2, day) || (t[10] != 'T' && t[10] != 't') || !digits(t, 11, 2, hour) || t[13] != ':' ||
        !digits(t, 14, 2, minute) || t[16] != ':' || !digits(t, 17, 2, second))
        return false;
    // Second 60 is accepted because RFC 3339 allows leap seconds.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
        second > 60)
        return false;
    std::size_t at = 19;
    if (at < t.size() && t[at] == '.') {
        std::size_t start = ++at;
        while (at < t.size() && t[at] >= '0' && t[at] <= '9') ++at;
        // A dot needs at least one digit after it, so "12:30:00.Z" is refused while "12:30:00.5Z"
        // passes.
        if (at == start) return false;
    }
    if (at < t.size() && (t[at] == 'Z' || t[at] == 'z')) return at + 1 == t.size();
    int offset_hour = 0, offset_minute = 0;
    if (at >= t.size() || (t[at] != '+' && t[at] != '-')) return false;
    // An offset such as "+02:00" takes exactly six characters. The length is compared first, which
    // makes t[at + 3] valid and also refuses trailing text.
    return t.size() == at + 6 && digits(t, at + 1, 2, offset_hour) && t[at + 3] == ':' &&
           digits(t, at + 4, 2, offset_minute) && offset_hour <= 23 && offset_minute <= 59;
}

std::string strip_leading_v(std::string_view text) {
    // Every leading lower-case "v" goes, so "vv1.2.0" gives "1.2.0". A capital "V" stays.
    std::size_t at = 0;
    while (at < text.size() && text[at] == 'v') ++at;
    return std::string(text.substr(at));
}

Result<Manifest> parse_manifest(std::string_view body) {
    // With exceptions off, malformed text yields a discarded value instead of a throw, so that
    // state has to be tested before the value is used.
    auto json = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded()) return fail("Invalid release JSON: the answer is not JSON");
    if (!json.is_object()) return fail("Invalid release JSON: the answer is not a JSON object");

    Manifest manifest;
    auto version = json.find("version");
    // "name" is consulted only when the "version" key is absent. A "version" that is present but
    // null or a number is refused, not replaced.
    if (version == json.end()) version = json.find("name");
    if (version == json.end() || !version->is_string()) return fail("Invalid release JSON: no `version` text");
    auto parsed = SemVer::parse(strip_leading_v(version->get<std::string>()));
    if (!parsed) return fail("Invalid release JSON: `version` is not a semantic version: " + parsed.error().message);
    manifest.version = std::move(*parsed);

    auto notes = optional_string(json, "notes");
    if (!notes) return std::unexpected(notes.error());
    manifest.notes = std::move(*notes);
    auto date = optional_string(json, "pub_date");
    if (!date) return std::unexpected(date.error());
    if (*date && !is_rfc3339(**date)) return fail("Invalid release JSON: `pub_date` is not an RFC 3339 date");
    manifest.pub_date = std::move(*date);

    // The presence of the key decides the layout, so exactly one of `platforms` and `top_level` is
    // filled. platform_entry depends on that.
    if (auto platforms = json.find("platforms"); platforms != json.end()) {
        if (!platforms->is_object()) return fail("Invalid release JSON: `platforms` is not an object");
        manifest.platforms.emplace();
        // Each entry is checked, so one malformed platform refuses the whole manifest even when
        // another platform would be chosen.
        for (const auto& [key, value] : platforms->items()) {
            if (!value.is_object()) return fail("Invalid release JSON: platform " + key + " is not an object");
            auto entry = read_entry(value, "platform " + key);
            if (!entry) return std::unexpected(entry.error());
            manifest.platforms->emplace(key, std::move(*entry));
        }
    } else {
        auto entry = read_entry(json, "the release");
        if (!entry) return std::unexpected(entry.error());
        manifest.top_level = std::move(*entry);
    }
    // The document is moved last, because the lookups above still read from it.
    manifest.raw = std::move(json);
    return manifest;
}

namespace {

Result<PlatformEntry> platform_entry(const Manifest& manifest, const UpdaterConfig& config) {
    // Dereferencing is valid because parse_manifest fills `top_level` whenever it leaves
    // `platforms` empty.
    if (!manifest.platforms) return *manifest.top_level;
    std::string with_type = config.target + "-" + config.arch + "-" + config.bundle_type;
    std::string without_type = config.target + "-" + config.arch;
    // The more specific key wins. With target "linux", architecture "x86_64" and type "deb",
    // "linux-x86_64-deb" is tried before "linux-x86_64".
    for (const auto& key : {with_type, without_type})
        if (auto it = manifest.platforms->find(key); it != manifest.platforms->end()) return it->second;
    return fail("The platform `" + with_type + "` or `" + without_type + "` was not found in the release JSON");
}

}  // namespace

Result<PlatformEntry> choose_platform(const Manifest& manifest, const UpdaterConfig& config) {
    auto entry = platform_entry(manifest, config);
    if (!entry) return entry;
    // The download would be refused: refusing it now spares the user an offer that cannot succeed.
    if (auto https = require_https(entry->url); !https) return std::unexpected(https.error());
    return entry;
}

// Takes the manifest by value so that its JSON, notes and date can be moved out. The entry is
// copied, and the configured headers travel with the update.
Update describe_update(Manifest manifest, const PlatformEntry& entry, const UpdaterConfig& config) {
    Update update;
    update.version = manifest.version.to_string();
    update.current_version = config.current_version.to_string();
    update.download_url = entry.url;
    update.signature = entry.signature;
    update.raw_json = std::move(manifest.raw);
    update.notes = std::move(manifest.notes);
    update.date = std::move(manifest.pub_date);
    update.headers = config.headers;
    return update;
}

Result<ManifestChoice> read_manifest(const std::string& body, const UpdaterConfig& config) {
    auto manifest = parse_manifest(body);
    if (!manifest) return std::unexpected(manifest.error());
    auto entry = choose_platform(*manifest, config);
    if (!entry) return std::unexpected(entry.error());
    ManifestChoice choice;
    // The version is copied before the next line moves the manifest away.
    choice.version = manifest->version;
    choice.update = describe_update(std::move(*manifest), *entry, config);
    return choice;
}

}  // namespace webshell::updater_detail
