// Access control of page-to-native commands: permission manifests, the allowed and denied
// command tables, and the access check that the message bridge runs on every page message.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "webshell/url.hpp"
#include "webshell/url_pattern.hpp"

namespace webshell::acl {

// ---- Permission manifests -------------------------------------------------------------

struct PermissionSet {
    std::string identifier;
    std::string description;
    std::vector<std::string> permissions;
};

struct Commands {
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

struct Scopes {
    std::optional<std::vector<nlohmann::json>> allow;
    std::optional<std::vector<nlohmann::json>> deny;
};

struct Permission {
    std::optional<std::uint64_t> version;
    std::string identifier;
    std::optional<std::string> description;
    Commands commands;
    Scopes scope;
    std::optional<std::vector<std::uint8_t>> platforms;
};

struct Manifest {
    std::optional<PermissionSet> default_set;
    std::map<std::string, Permission> permissions;
    std::map<std::string, PermissionSet> permission_sets;
    std::optional<nlohmann::json> global_scope_schema;
};

using ManifestMap = std::map<std::string, Manifest>;

// ---- Command tables -------------------------------------------------------------------

// A compiled URL pattern with the text it was written as; copies share the compiled form.
struct RemoteUrlPattern {
    std::shared_ptr<const UrlPattern> compiled;
    std::string text;
};

// A window or web-view label pattern: "?", "*" and "[...]" classes, case-sensitive, whole label.
struct LabelPattern {
    std::string text;
    [[nodiscard]] bool matches(const std::string& label) const;
};

struct LocalOrigin {};
using RuleOrigin = std::variant<LocalOrigin, RemoteUrlPattern>;

struct AccessRule {
    RuleOrigin origin;
    std::vector<LabelPattern> windows;
    std::vector<LabelPattern> webviews;
    std::optional<std::uint64_t> scope_id;
};

// Keys are "plugin:" + module + "|" + command, ordered byte-wise.
using CommandTable = std::map<std::string, std::vector<AccessRule>>;

// Where a page message comes from: the shell's own local pages, or a remote page URL.
struct MessageOrigin {
    enum class Kind { Local, Remote } kind = Kind::Local;
    std::optional<Url> url;  // set for remote messages
};

struct Authority {
    ManifestMap manifests;
    CommandTable allowed;
    CommandTable denied;
    std::map<std::uint64_t, nlohmann::json> command_scopes;
    std::map<std::string, nlohmann::json> global_scopes;
    std::map<std::uint64_t, nlohmann::json> command_scope_cache;
    std::map<std::string, nlohmann::json> global_scope_cache;

    // The access check: the matching rules of `key` in table order, or none when refused.
    [[nodiscard]] std::optional<std::vector<AccessRule>> resolve(const std::string& key,
                                                                 const std::string& window_label,
                                                                 const std::string& webview_label,
                                                                 const MessageOrigin& origin) const;
};

// The page's error text for a refused command.
std::string refusal_text(const std::string& key);

}  // namespace webshell::acl
