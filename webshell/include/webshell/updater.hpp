// The updater: asks the update endpoint for a manifest, downloads the package, checks its
// minisign signature and installs the new application bundle.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "webshell/error.hpp"
#include "webshell/semver.hpp"

namespace webshell {

struct Update {
    std::string version;  // canonical, no leading "v"
    std::string current_version;
    std::string download_url;
    std::string signature;  // Base64 of the minisign signature file
    nlohmann::json raw_json;
    std::optional<std::string> notes;
    std::optional<std::string> date;
    std::map<std::string, std::string> headers;
};

using ChunkCallback = std::function<void(std::size_t chunk_length, std::optional<std::uint64_t> total)>;
using FinishCallback = std::function<void()>;

class Updater {
public:
    virtual ~Updater() = default;
    // Nothing when no newer version is offered.
    virtual Result<std::optional<Update>> check() = 0;
    virtual Result<void> download_and_install(const Update& update, ChunkCallback on_chunk,
                                              FinishCallback on_finish) = 0;
};

struct UpdaterConfig {
    std::vector<std::string> endpoints;
    std::string pubkey;  // Base64 of a minisign public-key file
    SemVer current_version;
    std::string target = "darwin";
    std::string arch = "x86_64";
    std::string bundle_type = "app";
    std::map<std::string, std::string> headers;
    std::string user_agent;
    // The running executable; the bundle to replace is found from it.
    std::string executable_path;
    // A certificate file to trust instead of the system's store (a private update server).
    std::optional<std::string> ca_file;
};

// The updater over HTTP (libcurl, system proxy and trust store).
std::shared_ptr<Updater> make_http_updater(UpdaterConfig config);

// Pieces, for tests and fuzzing.
namespace updater_detail {
std::string render_endpoint(const std::string& endpoint, const UpdaterConfig& config);
struct ManifestChoice {
    Update update;
    SemVer version;
};
// Reads a manifest body and picks the download for the configured platform.
Result<ManifestChoice> read_manifest(const std::string& body, const UpdaterConfig& config);
// Verifies a minisign signature (Base64 texts) over `data`; `announced` is the manifest's version.
Result<void> verify_signature(const std::vector<std::uint8_t>& data, const std::string& signature_b64,
                              const std::string& pubkey_b64, const std::string& announced_version);
// The bundle directory of an executable: two levels above it when its path holds "Contents/MacOS".
Result<std::string> bundle_of_executable(const std::string& executable_path);
// Unpacks a gzip tar (first component dropped) into a new directory and swaps it into `bundle`.
Result<void> install_bundle(const std::vector<std::uint8_t>& package, const std::string& bundle);
// The renames that swap the bundles, replaceable so that each step can be made to fail;
// `rename` returns 0 or an errno value.
struct InstallMoves {
    std::function<int(const std::string& from, const std::string& to)> rename;
};
Result<void> install_bundle(const std::vector<std::uint8_t>& package, const std::string& bundle,
                            const InstallMoves& moves);
}  // namespace updater_detail

}  // namespace webshell
