// The updater: asks the update endpoint for a manifest, downloads the package, checks its
// minisign signature and installs the new application bundle.
#pragma once

#include <chrono>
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

// What one update may cost at most. Real manifests are a few KiB and real packages tens of
// MiB; the caps only stop a hostile or broken server from exhausting memory, disk or patience.
struct UpdaterLimits {
    std::size_t manifest_bytes = std::size_t{1} << 20;
    std::uint64_t package_bytes = std::uint64_t{512} << 20;
    std::uint64_t unpacked_bytes = std::uint64_t{2} << 30;
    std::size_t entries = 100'000;
    // A transfer below 1 byte/s for this long has stalled; there is no limit on the total time,
    // so that slow links still finish.
    std::chrono::seconds stall_time{60};
    std::chrono::seconds connect_timeout{30};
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
    UpdaterLimits limits;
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

// The points an installation passes, in order; a kill at any of them leaves a whole bundle.
enum class InstallStep {
    EntryWritten,  // one entry of the package is on disk in the receiving folder
    Unpacked,      // the new bundle is complete, checked and flushed beside the old one
    Swapped,       // the new bundle is at the bundle's path, the old one beside it
    OldRemoved,
};
// The system calls of the swap, replaceable so that each can be made to fail, and a hook
// called at each step. The moves return 0 or an errno value; empty members use the system.
struct InstallHooks {
    // Exchanges two paths at once (renameat2 with RENAME_EXCHANGE).
    std::function<int(const std::string& a, const std::string& b)> exchange;
    std::function<int(const std::string& from, const std::string& to)> rename;
    std::function<void(InstallStep)> reached;
};
// Unpacks a gzip tar (first component dropped) beside the bundle of `executable_path` and
// swaps it in. The bundle at the path is never partly written, and never missing where the
// file system can exchange two paths.
Result<void> install_bundle(const std::vector<std::uint8_t>& package, const std::string& executable_path,
                            const UpdaterLimits& limits = {}, const InstallHooks& hooks = {});
}  // namespace updater_detail

}  // namespace webshell
