// The application context that the shell is built from: configuration, embedded files,
// default icon, package information and the access-control authority.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "webshell/acl.hpp"
#include "webshell/semver.hpp"

namespace webshell {

// Embedded files, looked up by their whole path ("/index.html").
class Assets {
public:
    virtual ~Assets() = default;
    virtual void setup() {}
    // The file's plain bytes, or none when the path is unknown or cannot be decoded.
    [[nodiscard]] virtual std::optional<std::vector<std::uint8_t>> get(std::string_view path) const = 0;
    // Every (path, stored bytes) pair in table order.
    [[nodiscard]] virtual std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> iter() const = 0;
    // Content-security hashes of a page.
    [[nodiscard]] virtual std::vector<std::string> csp_hashes(std::string_view path) const = 0;
};

struct DmgLayout {
    std::uint32_t window_width = 0, window_height = 0;
    std::int32_t app_x = 0, app_y = 0;
    std::int32_t applications_x = 0, applications_y = 0;
};

struct BundleConfig {
    std::vector<std::string> icons;
    std::map<std::string, std::string> appimage_files;
    std::map<std::string, std::string> deb_files;
    std::string rpm_release;
    std::map<std::string, std::string> rpm_files;
    std::map<std::string, std::string> macos_files;
    std::string macos_minimum_system_version;
    bool macos_hardened_runtime = false;
    DmgLayout dmg;
    std::string ios_minimum_system_version;
    std::uint32_t android_min_sdk_version = 0;
};

struct AppConfig {
    std::string product_name;
    std::string main_binary_name;
    std::string version;
    std::string identifier;
    // Application section: no windows, no tray, no content-security policy here.
    std::vector<nlohmann::json> windows;
    std::optional<std::string> security_csp;
    std::string frontend_dist;
    BundleConfig bundle;
    // Facility settings by the facility's registered name.
    std::map<std::string, nlohmann::json> plugins;
};

struct Icon {
    std::span<const std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string_view authors;
    std::string_view description;
    std::string_view crate_name;
};

struct Context {
    AppConfig config;
    std::unique_ptr<Assets> assets;
    std::optional<Icon> default_window_icon;
    PackageInfo package_info;
    acl::Authority authority;

    Context() = default;
    Context(Context&&) = default;
    Context& operator=(Context&&) = default;
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
};

}  // namespace webshell
