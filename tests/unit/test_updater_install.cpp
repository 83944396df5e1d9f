#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "support/child_process.hpp"
#include "support/programmes.hpp"
#include "webshell/updater.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::in_child;
using test_support::say;
using webshell::UpdaterLimits;
using webshell::updater_detail::bundle_of_executable;
using webshell::updater_detail::install_bundle;
using webshell::updater_detail::InstallHooks;
using webshell::updater_detail::InstallStep;

enum class Kind { File, Program, Folder, Symlink, Hardlink, Fifo };

struct Entry {
    std::string path;
    Kind kind = Kind::File;
    std::string content;  // the file's bytes, or the link's target
};

// A gzip tar holding exactly the given entries.
std::vector<std::uint8_t> package(const std::vector<Entry>& entries) {
    std::vector<std::uint8_t> out(4 << 20);
    std::size_t used = 0;
    archive* writer = archive_write_new();
    archive_write_add_filter_gzip(writer);
    archive_write_set_format_pax_restricted(writer);
    archive_write_open_memory(writer, out.data(), out.size(), &used);
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.c_str());
        archive_entry_set_perm(entry, e.kind == Kind::Folder || e.kind == Kind::Program ? 0755 : 0644);
        switch (e.kind) {
            case Kind::File:
            case Kind::Program:
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
                break;
            case Kind::Folder:
                archive_entry_set_filetype(entry, AE_IFDIR);
                break;
            case Kind::Symlink:
                archive_entry_set_filetype(entry, AE_IFLNK);
                archive_entry_set_symlink(entry, e.content.c_str());
                break;
            case Kind::Hardlink:
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_hardlink(entry, e.content.c_str());
                break;
            case Kind::Fifo:
                archive_entry_set_filetype(entry, AE_IFIFO);
                break;
        }
        archive_write_header(writer, entry);
        if (e.kind == Kind::File || e.kind == Kind::Program)
            archive_write_data(writer, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    archive_write_close(writer);
    archive_write_free(writer);
    out.resize(used);
    return out;
}

std::vector<Entry> app_named(const std::string& top) {
    return {{top, Kind::Folder, ""},
            {top + "/Contents/MacOS/X", Kind::Program, "new program"},
            {top + "/Contents/Info.plist", Kind::File, "new info"},
            {top + "/Contents/Resources/link", Kind::Symlink, "../Info.plist"},
            {top + "/Contents/Resources/same", Kind::Hardlink, top + "/Contents/Info.plist"}};
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every file, folder and link below `root`, with its bytes or its target.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        auto name = fs::relative(entry.path(), root).string();
        if (entry.is_symlink())
            tree[name] = "-> " + fs::read_symlink(entry.path()).string();
        else if (entry.is_directory())
            tree[name] = "/";
        else
            tree[name] = read_file(entry.path());
    }
    return tree;
}

// A folder holding X.app, an installed bundle with an old program.
class InstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/install-test-XXXXXX";
        root_ = mkdtemp(pattern);
        bundle_ = root_ / "X.app";
        make_old_bundle();
    }
    void make_old_bundle() {
        fs::create_directories(bundle_ / "Contents/MacOS");
        std::ofstream(bundle_ / "Contents/MacOS/X") << "old program";
        fs::permissions(bundle_ / "Contents/MacOS/X", fs::perms::owner_exec, fs::perm_options::add);
        std::ofstream(bundle_ / "old-only") << "old";
        fs::create_directory_symlink("MacOS", bundle_ / "Contents/programs");
        old_ = snapshot(bundle_);
    }
    void TearDown() override { fs::remove_all(root_); }

    [[nodiscard]] std::string program() const { return (bundle_ / "Contents/MacOS/X").string(); }
    [[nodiscard]] bool old_bundle_in_place() const { return fs::is_directory(bundle_) && snapshot(bundle_) == old_; }
    [[nodiscard]] bool new_bundle_in_place() const {
        return read_file(bundle_ / "Contents/MacOS/X") == "new program" && !fs::exists(bundle_ / "old-only") &&
               read_file(bundle_ / "Contents/Resources/link") == "new info" &&
               read_file(bundle_ / "Contents/Resources/same") == "new info";
    }
    // Nothing but the bundle is left beside it.
    [[nodiscard]] std::vector<std::string> beside() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(root_)) names.push_back(entry.path().filename().string());
        std::ranges::sort(names);
        return names;
    }

    fs::path root_;
    fs::path bundle_;
    std::map<std::string, std::string> old_;
};

TEST(UpdaterBundle, BundleOfTheExecutable) {
    struct Case {
        std::string executable;
        std::optional<std::string> bundle;
    };
    const Case cases[] = {
        {"/opt/build/Velnaris.app/Contents/MacOS/Velnaris", "/opt/build/Velnaris.app"},
        {"/a/B.app/Contents/MacOS/sub/../Velnaris", "/a/B.app"},
        {"/usr/bin/velnaris", std::nullopt},
        {"/Contents/MacOS/Velnaris", std::nullopt},
        {"/a/B.app/Contents/MacOS/", std::nullopt},
    };
    for (const auto& c : cases) {
        auto bundle = bundle_of_executable(c.executable);
        ASSERT_EQ(bundle.has_value(), c.bundle.has_value()) << c.executable;
        if (c.bundle) {
            EXPECT_EQ(*bundle, *c.bundle);
        }
    }
}

TEST_F(InstallTest, AnyTopLevelNameInstallsTheSame) {
    // "." is the top level of a package made from inside the bundle (tar -C New.app .).
    for (std::string top : {"X.app", "Renamed.app", "."}) {
        TearDown();
        SetUp();
        auto result = install_bundle(package(app_named(top)), program());
        ASSERT_TRUE(result) << top << ": " << result.error().message;
        EXPECT_TRUE(new_bundle_in_place()) << top;
        EXPECT_EQ(beside(), std::vector<std::string>{"X.app"}) << top;
        EXPECT_EQ(fs::status(bundle_).permissions() & fs::perms::others_read, fs::perms::others_read);
    }
}

TEST_F(InstallTest, PackagesMadeByTarInstall) {
    if (!test_support::installed("tar")) GTEST_SKIP() << "tar missing";
    fs::path release = root_ / "release";
    fs::create_directories(release / "New.app/Contents/MacOS");
    std::ofstream(release / "New.app/Contents/MacOS/X") << "new program";
    fs::permissions(release / "New.app/Contents/MacOS/X", fs::perms::owner_exec, fs::perm_options::add);
    struct Case {
        std::string name;
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        {"from inside the bundle", {"-C", (release / "New.app").string(), "."}},
        {"from its folder", {"-C", release.string(), "New.app"}},
    };
    for (const auto& c : cases) {
        fs::path archive = root_ / "p.tar.gz";
        std::vector<std::string> command{"tar", "-czf", archive.string()};
        command.insert(command.end(), c.arguments.begin(), c.arguments.end());
        ASSERT_TRUE(test_support::run(command)) << c.name;
        std::string bytes = read_file(archive);
        fs::remove(archive);
        auto result = install_bundle(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), program());
        ASSERT_TRUE(result) << c.name << ": " << result.error().message;
        EXPECT_EQ(read_file(bundle_ / "Contents/MacOS/X"), "new program") << c.name;
        EXPECT_EQ(snapshot(bundle_).size(), 3u) << c.name;  // Contents, Contents/MacOS and the program
    }
}

TEST_F(InstallTest, RefusedPackagesLeaveTheBundleUntouched) {
    struct Case {
        std::string name;
        std::vector<std::uint8_t> package;
        std::string error;  // part of the error text
    };
    auto with = [](std::vector<Entry> extra) {
        auto entries = app_named("X.app");
        entries.insert(entries.end(), extra.begin(), extra.end());
        return package(entries);
    };
    auto without_program = [](std::optional<Entry> instead) {
        auto entries = app_named("X.app");
        entries.erase(entries.begin() + 1);
        if (instead) entries.push_back(*instead);
        return package(entries);
    };
    const std::string no_program = "`Contents/MacOS/X` is missing or not an executable file";
    const Case cases[] = {
        {"climbs out", with({{"X.app/../../x", Kind::File, "evil"}}), "path leaves the bundle"},
        {"climbs out first", with({{"../x", Kind::File, "evil"}}), "path leaves the bundle"},
        {"absolute", with({{"/abs/x", Kind::File, "evil"}}), "absolute path"},
        {"symlink to /etc", with({{"X.app/etc", Kind::Symlink, "/etc"}}), "symbolic link outside"},
        {"symlink climbing out", with({{"X.app/Contents/up", Kind::Symlink, "../../../x"}}), "symbolic link outside"},
        {"link chain",
         with({{"X.app/d", Kind::Folder, ""},
               {"X.app/d/up", Kind::Symlink, ".."},
               {"X.app/d/up2", Kind::Symlink, "up/.."}}),
         "`d/up2`: symbolic link outside the bundle"},
        {"link made to leave by a later link",
         with({{"X.app/Contents/l", Kind::Symlink, "u/.."}, {"X.app/Contents/u", Kind::Symlink, ".."}}),
         "symbolic link outside"},
        {"links in a loop",
         with({{"X.app/a", Kind::Symlink, "b"}, {"X.app/b", Kind::Symlink, "a"}, {"X.app/c", Kind::Symlink, "a/x"}}),
         "symbolic link outside"},
        {"hard link outside", with({{"X.app/passwd", Kind::Hardlink, "/etc/passwd"}}), "hard link"},
        {"hard link climbing out", with({{"X.app/h", Kind::Hardlink, "X.app/../../x"}}), "hard link"},
        {"hard link to a symlink",
         with({{"X.app/Contents/Resources/deep/l", Kind::Symlink, "../../Info.plist"},
               {"X.app/h", Kind::Hardlink, "X.app/Contents/Resources/deep/l"}}),
         "hard link"},
        {"fifo", with({{"X.app/pipe", Kind::Fifo, ""}}), "neither a file"},
        {"not an archive", {'n', 'o', 'p', 'e'}, ""},
        {"cut short",
         [&] {
             auto bytes = with({{"X.app/big", Kind::File, std::string(100000, 'b')}});
             bytes.resize(bytes.size() / 2);
             return bytes;
         }(),
         ""},
        {"empty", package({}), no_program},
        {"only the top folder", package({{"X.app", Kind::Folder, ""}}), no_program},
        {"no program", without_program(std::nullopt), no_program},
        {"program not executable", without_program(Entry{"X.app/Contents/MacOS/X", Kind::File, "x"}), no_program},
        {"program is a link", without_program(Entry{"X.app/Contents/MacOS/X", Kind::Symlink, "../Info.plist"}),
         no_program},
        {"program is a folder", without_program(Entry{"X.app/Contents/MacOS/X", Kind::Folder, ""}), no_program},
        {"one folder too deep", package(app_named("./Deeper.app")), no_program},
    };
    for (const auto& c : cases) {
        auto result = install_bundle(c.package, program());
        ASSERT_FALSE(result) << c.name;
        EXPECT_NE(result.error().message.find(c.error), std::string::npos) << c.name << ": " << result.error().message;
        EXPECT_TRUE(old_bundle_in_place()) << c.name;
        EXPECT_EQ(beside(), std::vector<std::string>{"X.app"}) << c.name;
        EXPECT_FALSE(fs::exists(root_.parent_path() / "x")) << c.name;
    }
}

TEST_F(InstallTest, CapsRefuseBeforeTheBundleIsTouched) {
    struct Case {
        std::string name;
        UpdaterLimits limits;
        std::vector<std::uint8_t> package;
        std::string error;
    };
    auto limited = [](auto change) {
        UpdaterLimits limits;
        change(limits);
        return limits;
    };
    auto bomb = app_named("X.app");
    bomb.push_back({"X.app/zeros", Kind::File, std::string(1 << 20, '\0')});
    const Case cases[] = {
        {"entries", limited([](auto& l) { l.entries = 3; }), package(app_named("X.app")),
         "The update package holds more than 3 entries"},
        {"unpacked size", limited([](auto& l) { l.unpacked_bytes = 18; }), package(app_named("X.app")),
         "The update package unpacks to more than 18 bytes"},
        // A package of a few KiB that unpacks to a thousand times its size.
        {"unpacked size of a small package", limited([](auto& l) { l.unpacked_bytes = 64 << 10; }), package(bomb),
         "The update package unpacks to more than 65536 bytes"},
    };
    for (const auto& c : cases) {
        auto result = install_bundle(c.package, program(), c.limits);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().message, c.error) << c.name;
        EXPECT_TRUE(old_bundle_in_place()) << c.name;
        EXPECT_EQ(beside(), std::vector<std::string>{"X.app"}) << c.name;
    }
    // At the caps exactly, it installs.
    UpdaterLimits exact;
    exact.entries = 4;
    exact.unpacked_bytes = 19;
    auto result = install_bundle(package(app_named("X.app")), program(), exact);
    EXPECT_TRUE(result) << result.error().message;
}

// A small file system of its own over `folder`, seen by this process only (in a child).
bool small_disk_over(const fs::path& folder, std::size_t bytes) {
    if (::unshare(CLONE_NEWNS) != 0) {
        uid_t uid = ::getuid();
        gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
        std::ofstream("/proc/self/setgroups") << "deny";
        std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
        std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    }
    std::string options = "size=" + std::to_string(bytes);
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

// A write that fails halfway fails the installation. A full disk is the case that matters:
// the archive library reports its short write as a mere warning, and pads the file with NULs.
TEST_F(InstallTest, FailedWriteKeepsTheOldBundleByteForByte) {
    auto entries = app_named("X.app");
    std::string big(256 << 10, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) >> 3);
    entries.push_back({"X.app/Contents/Resources/big", Kind::File, big});
    const auto bytes = package(entries);
    enum class Fault { DiskFull, FileSizeLimit };
    struct Case {
        Fault fault;
        std::string error;
    };
    const Case cases[] = {
        {Fault::DiskFull, std::strerror(ENOSPC)},
        {Fault::FileSizeLimit, std::strerror(EFBIG)},
    };
    for (const auto& c : cases) {
        auto [status, said] = in_child([&](int pipe) {
            if (c.fault == Fault::DiskFull) {
                if (!small_disk_over(root_, 128 << 10)) ::_exit(77);
                make_old_bundle();
            } else {
                rlimit limit{64 << 10, 64 << 10};
                ::signal(SIGXFSZ, SIG_IGN);
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
            auto result = install_bundle(bytes, program());
            say(pipe, result ? "installed" : result.error().message);
            // A child on its own disk checks what only it can see.
            if (!old_bundle_in_place()) say(pipe, "; the old bundle changed");
            if (beside() != std::vector<std::string>{"X.app"}) say(pipe, "; something is left beside the bundle");
            ::_exit(result ? 0 : 1);
        });
        if (status == 77) {
            ADD_FAILURE() << "no private mount namespace here: the full disk is not tested";
            continue;
        }
        EXPECT_EQ(status, 1) << said;
        EXPECT_TRUE(said.ends_with(c.error)) << said;
        EXPECT_TRUE(old_bundle_in_place());
        EXPECT_EQ(beside(), std::vector<std::string>{"X.app"});
    }
}

TEST_F(InstallTest, FailedMovesKeepAWholeBundleInPlace) {
    struct Case {
        std::string name;
        int exchange;             // the outcome of the exchange
        std::vector<int> errors;  // then of each rename, in order
        std::string error;
    };
    const Case cases[] = {
        {"exchange refused", EACCES, {}, "Failed to move the new app into place"},
        {"exchange failed", EIO, {}, std::strerror(EIO)},
        // Where the file system cannot exchange, two renames with the old bundle put back.
        {"aside refused", EINVAL, {EACCES}, "Failed to move the new app into place"},
        {"aside failed", EINVAL, {EXDEV}, std::strerror(EXDEV)},
        {"new refused", EINVAL, {0, EPERM, 0}, "Failed to move the new app into place"},
        {"new failed", ENOSYS, {0, EIO, 0}, std::strerror(EIO)},
    };
    for (const auto& c : cases) {
        TearDown();
        SetUp();
        std::size_t step = 0;
        InstallHooks hooks;
        hooks.exchange = [&](const std::string&, const std::string&) { return c.exchange; };
        hooks.rename = [&](const std::string& from, const std::string& to) {
            int error = step < c.errors.size() ? c.errors[step] : 0;
            ++step;
            if (error != 0) return error;
            return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
        };
        auto result = install_bundle(package(app_named("X.app")), program(), {}, hooks);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().message, c.error) << c.name;
        EXPECT_EQ(step, c.errors.size()) << c.name;
        EXPECT_TRUE(old_bundle_in_place()) << c.name;
        EXPECT_EQ(beside(), std::vector<std::string>{"X.app"}) << c.name;
    }
}

TEST_F(InstallTest, FileSystemWithoutExchangeInstallsByRenames) {
    InstallHooks hooks;
    hooks.exchange = [](const std::string&, const std::string&) { return EINVAL; };
    auto result = install_bundle(package(app_named("X.app")), program(), {}, hooks);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_TRUE(new_bundle_in_place());
    EXPECT_EQ(beside(), std::vector<std::string>{"X.app"});
}

TEST_F(InstallTest, OldBundleIsKeptWhenItCannotGoBack) {
    std::size_t step = 0;
    InstallHooks hooks;
    hooks.exchange = [](const std::string&, const std::string&) { return EINVAL; };
    hooks.rename = [&](const std::string& from, const std::string& to) {
        if (step++ > 0) return EIO;
        return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    };
    auto result = install_bundle(package(app_named("X.app")), program(), {}, hooks);
    ASSERT_FALSE(result);
    auto kept = result.error().message.substr(result.error().message.rfind(' ') + 1);
    EXPECT_EQ(snapshot(kept), old_);
}

// A kill at any point leaves a whole bundle at the path, and the next installation removes
// what the killed one left beside it.
TEST_F(InstallTest, KillAtEachStepLeavesAWholeBundle) {
    struct Case {
        InstallStep step;
        int occurrence;  // which time the step is reached
        bool new_in_place;
    };
    const Case cases[] = {
        {InstallStep::EntryWritten, 1, false}, {InstallStep::EntryWritten, 3, false}, {InstallStep::Unpacked, 1, false},
        {InstallStep::Swapped, 1, true},       {InstallStep::OldRemoved, 1, true},
    };
    const auto bytes = package(app_named("X.app"));
    for (const auto& c : cases) {
        TearDown();
        SetUp();
        auto [status, said] = in_child([&](int) {
            int seen = 0;
            InstallHooks hooks;
            hooks.reached = [&](InstallStep step) {
                if (step == c.step && ++seen == c.occurrence) ::kill(::getpid(), SIGKILL);
            };
            ::_exit(install_bundle(bytes, program(), {}, hooks) ? 0 : 1);
        });
        auto name = std::to_string(static_cast<int>(c.step)) + "#" + std::to_string(c.occurrence);
        ASSERT_EQ(status, -SIGKILL) << name;
        EXPECT_TRUE(c.new_in_place ? new_bundle_in_place() : old_bundle_in_place()) << name;

        auto again = install_bundle(bytes, program());
        ASSERT_TRUE(again) << name << ": " << again.error().message;
        EXPECT_TRUE(new_bundle_in_place()) << name;
        EXPECT_EQ(beside(), std::vector<std::string>{"X.app"}) << name;
    }
}

TEST_F(InstallTest, LeftoversOfAnInterruptedInstallationAreRemoved) {
    for (std::string name : {".X.app.new-a1b2c3", ".X.app.old-zzzzzz", ".X.app.new-short", "Y.app", ".X.app.old"})
        fs::create_directories(root_ / name / "Contents");
    ASSERT_TRUE(install_bundle(package(app_named("X.app")), program()));
    EXPECT_EQ(beside(), (std::vector<std::string>{".X.app.new-short", ".X.app.old", "X.app", "Y.app"}));
}

TEST_F(InstallTest, MissingBundleIsAnError) {
    fs::remove_all(bundle_);
    EXPECT_FALSE(install_bundle(package(app_named("X.app")), program()));
    EXPECT_TRUE(beside().empty());
}

}  // namespace
