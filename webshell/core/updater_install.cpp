// Replaces the application bundle with the one a package holds: whole or not at all.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "updater_internal.hpp"

extern char** environ;

namespace webshell::updater_detail {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view MOVE_REFUSED = "Failed to move the new app into place";
constexpr std::string_view MACOS_FOLDER = "Contents/MacOS/";
// As many links as a path may go through before the system gives up on it (ELOOP).
constexpr int LINK_BUDGET = 40;

std::string system_error(int error) {
    return std::strerror(error);
}

bool is_permission(int error) {
    return error == EACCES || error == EPERM;
}

// The components of a relative path, without empty ones and ".".
std::vector<std::string> components_of(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        auto part = path.substr(start, end - start);
        if (!part.empty() && part != ".") parts.emplace_back(part);
        start = end + 1;
    }
    return parts;
}

std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts) out += (out.empty() ? "" : "/") + part;
    return out;
}

// Entry names come from the package and may be any bytes; the text ends up in a dialog.
Error refused(std::string_view name, std::string_view why) {
    return Error("Refusing the archive entry `" + quoted_prefix(name) + "`: " + std::string(why));
}

// The entry's path below the receiving directory; none for the top-level directory itself.
// The first component is dropped as it stands, so that "./Contents/x" (a package made from
// inside the bundle) and "New.app/Contents/x" both give "Contents/x".
Result<std::optional<std::string>> relative_path(std::string_view name) {
    if (name.starts_with('/')) return std::unexpected(refused(name, "absolute path"));
    auto slash = name.find('/');
    if (name.substr(0, slash) == "..") return std::unexpected(refused(name, "path leaves the bundle"));
    auto parts = components_of(slash == std::string_view::npos ? std::string_view() : name.substr(slash + 1));
    for (const auto& part : parts)
        if (part == "..") return std::unexpected(refused(name, "path leaves the bundle"));
    if (parts.empty()) return std::optional<std::string>{};
    return std::optional<std::string>(join(parts));
}

// What the package has put in the receiving directory so far.
struct Unpacked {
    std::map<std::string, std::string> links;  // path below the bundle -> link target
    std::set<std::string> files;               // regular files: the only allowed hard-link targets
    std::uint64_t bytes = 0;
    std::size_t entries = 0;
};

// Walks `target` from the folder `at` through the package's links, leaving `at` where it
// leads; false when any step climbs above the bundle or the links go round too long. A
// textual check is not enough: with "d/up -> ..", the link "d/up2 -> up/.." leaves the bundle.
bool walk(std::vector<std::string>& at, std::string_view target, const Unpacked& unpacked, int& budget) {
    if (target.empty() || target.starts_with('/')) return false;
    for (const auto& part : components_of(target)) {
        if (part == "..") {
            if (at.empty()) return false;
            at.pop_back();
            continue;
        }
        at.push_back(part);
        auto link = unpacked.links.find(join(at));
        if (link == unpacked.links.end()) continue;
        at.pop_back();
        if (--budget < 0 || !walk(at, link->second, unpacked, budget)) return false;
    }
    return true;
}

// Checked once the package is unpacked: a later link can change where an earlier one leads.
Result<void> check_links(const Unpacked& unpacked) {
    for (const auto& [path, target] : unpacked.links) {
        auto at = components_of(path);
        at.pop_back();
        int budget = LINK_BUDGET;
        if (!walk(at, target, unpacked, budget))
            return std::unexpected(refused(path, "symbolic link outside the bundle"));
    }
    return {};
}

struct ArchiveDeleter {
    void operator()(archive* a) const { archive_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveDeleter>;

// The archive library's text, with the system's reason when it has one and did not say it.
Error archive_failure(archive* a) {
    const char* text = archive_error_string(a);
    std::string message = text ? text : "The package could not be read";
    int error = archive_errno(a);
    if (error > 0 && message.find(system_error(error)) == std::string::npos) message += ": " + system_error(error);
    return Error(std::move(message));
}

// A writer's warning is a lost write (a full disk gives a short write and only a warning):
// anything but success fails the installation.
Result<void> written(archive* writer, int status) {
    if (status == ARCHIVE_OK) return {};
    return std::unexpected(archive_failure(writer));
}

Result<void> copy_data(archive* reader, archive* writer) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    while (true) {
        int status = archive_read_data_block(reader, &block, &size, &offset);
        if (status == ARCHIVE_EOF) return {};
        if (status != ARCHIVE_OK) return std::unexpected(archive_failure(reader));
        la_ssize_t wrote = archive_write_data_block(writer, block, size, offset);
        if (wrote != ARCHIVE_OK) return std::unexpected(archive_failure(writer));
    }
}

// Refuses the entry before it is written when it would go past a cap or out of the bundle.
Result<void> admit(archive_entry* entry, std::string_view name, const std::string& rest, const fs::path& into,
                   Unpacked& unpacked, const UpdaterLimits& limits) {
    if (++unpacked.entries > limits.entries)
        return fail("The update package holds more than " + std::to_string(limits.entries) + " entries");
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0) {
        auto size = static_cast<std::uint64_t>(archive_entry_size(entry));
        if (size > limits.unpacked_bytes - unpacked.bytes)
            return fail("The update package unpacks to more than " + size_text(limits.unpacked_bytes));
        unpacked.bytes += size;
    }
    // A later entry at the same path replaces the earlier one on disk.
    unpacked.links.erase(rest);
    unpacked.files.erase(rest);

    if (const char* hardlink = archive_entry_hardlink(entry)) {
        auto target = relative_path(hardlink);
        // A hard link to a symbolic link would keep its relative target from another folder.
        if (!target || !*target || !unpacked.files.contains(**target))
            return std::unexpected(refused(name, "hard link to no file of the bundle"));
        archive_entry_set_hardlink(entry, (into / **target).c_str());
        unpacked.files.insert(rest);
        return {};
    }
    switch (archive_entry_filetype(entry)) {
        case AE_IFLNK: {
            const char* target = archive_entry_symlink(entry);
            if (!target || *target == '\0' || *target == '/')
                return std::unexpected(refused(name, "symbolic link outside the bundle"));
            unpacked.links.emplace(rest, target);
            return {};
        }
        case AE_IFREG:
            unpacked.files.insert(rest);
            return {};
        case AE_IFDIR:
            return {};
        default:
            return std::unexpected(refused(name, "neither a file, a folder nor a link"));
    }
}

Result<void> unpack_entry(archive* reader, archive* writer, archive_entry* entry, const fs::path& into,
                          Unpacked& unpacked, const UpdaterLimits& limits) {
    const char* raw_name = archive_entry_pathname(entry);
    if (!raw_name) return fail("The package holds an entry without a name");
    std::string_view name(raw_name);
    auto rest = relative_path(name);
    if (!rest) return std::unexpected(rest.error());
    if (!*rest) return {};
    if (auto admitted = admit(entry, name, **rest, into, unpacked, limits); !admitted) return admitted;

    archive_entry_set_pathname(entry, (into / **rest).c_str());
    if (auto header = written(writer, archive_write_header(writer, entry)); !header) return header;
    if (auto copied = copy_data(reader, writer); !copied) return copied;
    return written(writer, archive_write_finish_entry(writer));
}

Result<void> unpack(const std::vector<std::uint8_t>& package, const fs::path& into, const UpdaterLimits& limits,
                    const InstallHooks& hooks) {
    ArchivePtr reader(archive_read_new());
    ArchivePtr writer(archive_write_disk_new());
    if (!reader || !writer) return fail("Out of memory");
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                     ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    if (archive_read_open_memory(reader.get(), package.data(), package.size()) != ARCHIVE_OK)
        return std::unexpected(archive_failure(reader.get()));
    Unpacked unpacked;
    while (true) {
        archive_entry* entry = nullptr;
        int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        // A reader's warning concerns metadata (an odd header field), not the data.
        if (status < ARCHIVE_WARN) return std::unexpected(archive_failure(reader.get()));
        if (auto done = unpack_entry(reader.get(), writer.get(), entry, into, unpacked, limits); !done) return done;
        if (hooks.reached) hooks.reached(InstallStep::EntryWritten);
    }
    // Folders get their final permissions and dates here.
    if (auto closed = written(writer.get(), archive_write_close(writer.get())); !closed) return closed;
    return check_links(unpacked);
}

// Flushes one file or folder; an error other than a file the package made unreadable to us
// (mode 0200, say), which `unreadable` then reports.
Result<void> sync_path(const fs::path& path, int flags, bool* unreadable = nullptr) {
    int fd = ::open(path.c_str(), flags | O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == EACCES && unreadable) {
        *unreadable = true;
        return {};
    }
    if (fd < 0) return fail("Could not open " + path.string() + ": " + system_error(errno));
    int failed = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    if (failed != 0 && failed != EINVAL) return fail("Could not write " + path.string() + ": " + system_error(failed));
    return {};
}

// Every file and folder of the new bundle on disk before it replaces the old one: a crash
// after the swap must not leave empty files at the bundle's path.
Result<void> sync_tree(const fs::path& root) {
    std::error_code error;
    bool unreadable = false;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        auto type = it->symlink_status(error).type();
        if (error) break;
        if (type == fs::file_type::regular || type == fs::file_type::directory) {
            int flags = type == fs::file_type::directory ? O_DIRECTORY : 0;
            if (auto synced = sync_path(it->path(), flags, &unreadable); !synced) return synced;
        }
    }
    if (error) return fail(error.message());
    if (unreadable) {
        // What cannot be opened is flushed with the whole file system.
        int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int failed = fd < 0 || ::syncfs(fd) != 0 ? errno : 0;
        if (fd >= 0) ::close(fd);
        if (failed != 0) return fail("Could not write " + root.string() + ": " + system_error(failed));
    }
    return sync_path(root, O_DIRECTORY);
}

// The program the relaunch will run, where the running one sits in the old bundle.
Result<void> check_program(const fs::path& bundle, const std::string& program) {
    fs::path path = bundle / MACOS_FOLDER / program;
    struct stat state {};
    if (::lstat(path.c_str(), &state) != 0 || !S_ISREG(state.st_mode) || ::access(path.c_str(), X_OK) != 0)
        return fail("The update package holds no application: `" + std::string(MACOS_FOLDER) + program +
                    "` is missing or not an executable file");
    return {};
}

Result<fs::path> make_temporary_directory(const fs::path& parent, const std::string& prefix) {
    std::string pattern = (parent / (prefix + "XXXXXX")).string();
    if (!mkdtemp(pattern.data())) {
        int error = errno;
        return fail(is_permission(error) ? std::string(MOVE_REFUSED) : system_error(error));
    }
    return fs::path(pattern);
}

// What an installation that was killed left beside the bundle: its receiving folder (which,
// after the swap, holds the old bundle) or the folder the old bundle was moved into.
void remove_leftovers(const fs::path& parent, const std::string& name) {
    const std::string prefixes[] = {"." + name + ".new-", "." + name + ".old-"};
    std::error_code error;
    std::vector<fs::path> leftovers;
    for (fs::directory_iterator it(parent, error), end; !error && it != end; it.increment(error)) {
        std::string entry = it->path().filename().string();
        for (const auto& prefix : prefixes)
            if (entry.size() == prefix.size() + 6 && entry.starts_with(prefix)) leftovers.push_back(it->path());
    }
    for (const auto& leftover : leftovers) fs::remove_all(leftover, error);
}

// Refreshes the bundle's dates so that the desktop notices the new version; best effort.
void touch(const fs::path& path) {
    std::string target = path.string();
    char name[] = "touch";
    char* argv[] = {name, target.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "touch", nullptr, nullptr, argv, environ) != 0) return;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

int system_exchange(const std::string& a, const std::string& b) {
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
}

int system_rename(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// The file system (or the kernel) cannot exchange two paths in one step.
bool exchange_unsupported(int error) {
    return error == EINVAL || error == ENOSYS || error == ENOTSUP;
}

Error move_error(int error) {
    return Error(is_permission(error) ? std::string(MOVE_REFUSED) : system_error(error));
}

struct Swap {
    fs::path target;    // the bundle's path
    fs::path incoming;  // the new bundle, complete, beside it
    fs::path parent;
    std::string name;
};

// Where the file system cannot exchange: the old bundle goes aside, the new one in its place,
// and the old one comes back when the second move fails.
Result<void> swap_by_renames(const Swap& swap, const InstallHooks& hooks) {
    auto rename = hooks.rename ? hooks.rename : system_rename;
    auto holder = make_temporary_directory(swap.parent, "." + swap.name + ".old-");
    if (!holder) return std::unexpected(holder.error());
    std::error_code ignored;
    std::string aside = (*holder / "current_app").string();
    if (int failed = rename(swap.target.string(), aside); failed != 0) {
        fs::remove_all(*holder, ignored);
        return std::unexpected(move_error(failed));
    }
    if (int failed = rename(swap.incoming.string(), swap.target.string()); failed != 0) {
        if (int back = rename(aside, swap.target.string()); back != 0)
            // Leave the old bundle where it is rather than lose it with the temporary directory.
            return fail(move_error(failed).message + "; the previous application is kept at " + aside);
        fs::remove_all(*holder, ignored);
        return std::unexpected(move_error(failed));
    }
    if (hooks.reached) hooks.reached(InstallStep::Swapped);
    fs::remove_all(*holder, ignored);
    return {};
}

Result<void> swap_in(const Swap& swap, const InstallHooks& hooks) {
    auto exchange = hooks.exchange ? hooks.exchange : system_exchange;
    int failed = exchange(swap.incoming.string(), swap.target.string());
    if (exchange_unsupported(failed)) return swap_by_renames(swap, hooks);
    if (failed != 0) return std::unexpected(move_error(failed));
    (void)sync_path(swap.parent, O_DIRECTORY);
    if (hooks.reached) hooks.reached(InstallStep::Swapped);
    // The receiving folder now holds the old bundle.
    std::error_code ignored;
    fs::remove_all(swap.incoming, ignored);
    return {};
}

}  // namespace

Result<std::string> bundle_of_executable(const std::string& executable_path) {
    std::error_code ignored;
    std::string path = fs::absolute(executable_path, ignored).lexically_normal().string();
    constexpr std::string_view marker = "/Contents/MacOS/";
    auto at = path.rfind(marker);
    if (at == std::string::npos || at == 0 || at + marker.size() == path.size())
        return fail("The executable `" + executable_path +
                    "` is not inside an application bundle (no Contents/MacOS folder above it)");
    return path.substr(0, at);
}

Result<void> install_bundle(const std::vector<std::uint8_t>& package, const std::string& executable_path,
                            const UpdaterLimits& limits, const InstallHooks& hooks) {
    auto bundle = bundle_of_executable(executable_path);
    if (!bundle) return std::unexpected(bundle.error());
    std::error_code ignored;
    std::string program = fs::absolute(executable_path, ignored)
                              .lexically_normal()
                              .string()
                              .substr(bundle->size() + 1 + MACOS_FOLDER.size());
    fs::path requested(*bundle);
    std::error_code error;
    // The receiving folder sits beside the bundle: the swap is then a rename within one file
    // system, which cannot leave a half-copied bundle behind.
    fs::path parent = fs::canonical(requested.parent_path(), error);
    if (error) return fail(error.message());
    Swap swap{parent / requested.filename(), {}, parent, requested.filename().string()};

    struct stat old_state {};
    if (::stat(swap.target.c_str(), &old_state) != 0) return fail(system_error(errno));
    remove_leftovers(parent, swap.name);

    auto receiving = make_temporary_directory(parent, "." + swap.name + ".new-");
    if (!receiving) return std::unexpected(receiving.error());
    swap.incoming = *receiving;
    struct Cleanup {
        const fs::path& receiving;
        ~Cleanup() {
            std::error_code ignored;
            fs::remove_all(receiving, ignored);
        }
    } cleanup{swap.incoming};

    if (auto unpacked = unpack(package, swap.incoming, limits, hooks); !unpacked) return unpacked;
    if (auto checked = check_program(swap.incoming, program); !checked) return checked;
    ::chmod(swap.incoming.c_str(), old_state.st_mode & 07777);
    if (auto synced = sync_tree(swap.incoming); !synced) return synced;
    if (hooks.reached) hooks.reached(InstallStep::Unpacked);

    if (auto swapped = swap_in(swap, hooks); !swapped) return swapped;
    if (hooks.reached) hooks.reached(InstallStep::OldRemoved);
    touch(swap.target);
    return {};
}

}  // namespace webshell::updater_detail
