// Replaces the application bundle with the one a package holds.
#include <archive.h>
#include <archive_entry.h>
#include <glib.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "updater_internal.hpp"

extern char** environ;

namespace webshell::updater_detail {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view MOVE_REFUSED = "Failed to move the new app into place";

std::string system_error(int error) {
    return std::strerror(error);
}

bool is_permission(int error) {
    return error == EACCES || error == EPERM;
}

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

std::string join(const std::vector<std::string>& parts, std::size_t from) {
    std::string out;
    for (std::size_t i = from; i < parts.size(); ++i) out += (out.empty() ? "" : "/") + parts[i];
    return out;
}

// Entry names come from the package and may be any bytes; the text ends up in a dialog.
Error refused(std::string_view name, std::string_view why) {
    gchar* shown = g_utf8_make_valid(name.data(), static_cast<gssize>(name.size()));
    Error error("Refusing the archive entry `" + std::string(shown) + "`: " + std::string(why));
    g_free(shown);
    return error;
}

// The entry's path below the receiving directory, without its first component; none for the
// top-level directory itself.
Result<std::optional<std::string>> relative_path(std::string_view name) {
    if (name.starts_with('/')) return std::unexpected(refused(name, "absolute path"));
    auto parts = components_of(name);
    for (const auto& part : parts)
        if (part == "..") return std::unexpected(refused(name, "path leaves the bundle"));
    if (parts.size() <= 1) return std::optional<std::string>{};
    return std::optional<std::string>(join(parts, 1));
}

// A link target that stays inside the receiving directory once resolved from the link's folder.
bool stays_inside(const std::string& link_path, std::string_view target) {
    if (target.empty() || target.starts_with('/')) return false;
    auto depth = static_cast<long>(components_of(link_path).size()) - 1;
    for (const auto& part : components_of(target)) {
        depth += part == ".." ? -1 : 1;
        if (depth < 0) return false;
    }
    return true;
}

struct ArchiveDeleter {
    void operator()(archive* a) const { archive_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveDeleter>;

Error archive_failure(archive* a) {
    const char* text = archive_error_string(a);
    return Error(text ? text : "The package could not be read");
}

Result<void> copy_data(archive* reader, archive* writer) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    while (true) {
        int status = archive_read_data_block(reader, &block, &size, &offset);
        if (status == ARCHIVE_EOF) return {};
        if (status < ARCHIVE_WARN) return std::unexpected(archive_failure(reader));
        if (archive_write_data_block(writer, block, size, offset) < ARCHIVE_WARN)
            return std::unexpected(archive_failure(writer));
    }
}

Result<void> unpack_entry(archive* reader, archive* writer, archive_entry* entry, const fs::path& into) {
    const char* raw_name = archive_entry_pathname(entry);
    if (!raw_name) return fail("The package holds an entry without a name");
    std::string_view name(raw_name);
    auto rest = relative_path(name);
    if (!rest) return std::unexpected(rest.error());
    if (!*rest) return {};

    const char* hardlink = archive_entry_hardlink(entry);
    if (hardlink) {
        auto target = relative_path(hardlink);
        if (!target || !*target) return std::unexpected(refused(name, "hard link outside the bundle"));
        archive_entry_set_hardlink(entry, (into / **target).c_str());
    } else {
        auto type = archive_entry_filetype(entry);
        if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            if (!target || !stays_inside(**rest, target))
                return std::unexpected(refused(name, "symbolic link outside the bundle"));
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            return std::unexpected(refused(name, "neither a file, a folder nor a link"));
        }
    }
    archive_entry_set_pathname(entry, (into / **rest).c_str());
    if (archive_write_header(writer, entry) < ARCHIVE_WARN) return std::unexpected(archive_failure(writer));
    if (auto copied = copy_data(reader, writer); !copied) return copied;
    if (archive_write_finish_entry(writer) < ARCHIVE_WARN) return std::unexpected(archive_failure(writer));
    return {};
}

Result<void> unpack(const std::vector<std::uint8_t>& package, const fs::path& into) {
    ArchivePtr reader(archive_read_new());
    ArchivePtr writer(archive_write_disk_new());
    if (!reader || !writer) return fail("Out of memory");
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                     ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    if (archive_read_open_memory(reader.get(), package.data(), package.size()) != ARCHIVE_OK)
        return std::unexpected(archive_failure(reader.get()));
    while (true) {
        archive_entry* entry = nullptr;
        int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        if (status < ARCHIVE_WARN) return std::unexpected(archive_failure(reader.get()));
        if (auto done = unpack_entry(reader.get(), writer.get(), entry, into); !done) return done;
    }
    if (archive_write_close(writer.get()) < ARCHIVE_WARN) return std::unexpected(archive_failure(writer.get()));
    return {};
}

Result<fs::path> make_temporary_directory(const fs::path& parent, const std::string& prefix) {
    std::string pattern = (parent / (prefix + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) {
        int error = errno;
        return fail(is_permission(error) ? std::string(MOVE_REFUSED) : system_error(error));
    }
    return fs::path(pattern);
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

int system_rename(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

Error move_error(int error) {
    return Error(is_permission(error) ? std::string(MOVE_REFUSED) : system_error(error));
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

Result<void> install_bundle(const std::vector<std::uint8_t>& package, const std::string& bundle) {
    return install_bundle(package, bundle, InstallMoves{system_rename});
}

Result<void> install_bundle(const std::vector<std::uint8_t>& package, const std::string& bundle,
                            const InstallMoves& moves) {
    fs::path requested = fs::path(bundle).lexically_normal();
    if (requested.filename().empty()) requested = requested.parent_path();
    std::error_code error;
    // The temporary directories sit beside the bundle: every move is then a rename within one
    // file system, which cannot leave a half-copied bundle behind.
    fs::path parent = fs::canonical(fs::absolute(requested).parent_path(), error);
    if (error) return fail(error.message());
    fs::path target = parent / requested.filename();
    std::string name = requested.filename().string();

    struct stat old_state {};
    if (::stat(target.c_str(), &old_state) != 0) return fail(system_error(errno));

    auto holder = make_temporary_directory(parent, "." + name + ".old");
    if (!holder) return std::unexpected(holder.error());
    auto receiving = make_temporary_directory(parent, "." + name + ".new");
    if (!receiving) {
        fs::remove_all(*holder, error);
        return std::unexpected(receiving.error());
    }
    bool keep_holder = false;
    struct Cleanup {
        const fs::path& holder;
        const fs::path& receiving;
        const bool& keep_holder;
        ~Cleanup() {
            std::error_code ignored;
            fs::remove_all(receiving, ignored);
            if (!keep_holder) fs::remove_all(holder, ignored);
        }
    } cleanup{*holder, *receiving, keep_holder};

    if (auto unpacked = unpack(package, *receiving); !unpacked) return unpacked;
    ::chmod(receiving->c_str(), old_state.st_mode & 07777);

    std::string aside = (*holder / "current_app").string();
    if (int failed = moves.rename(target.string(), aside); failed != 0) return std::unexpected(move_error(failed));
    if (int failed = moves.rename(receiving->string(), target.string()); failed != 0) {
        if (int back = moves.rename(aside, target.string()); back != 0) {
            // Leave the old bundle where it is rather than lose it with the temporary directory.
            keep_holder = true;
            return fail(move_error(failed).message + "; the previous application is kept at " + aside);
        }
        return std::unexpected(move_error(failed));
    }
    touch(target);
    return {};
}

}  // namespace webshell::updater_detail
