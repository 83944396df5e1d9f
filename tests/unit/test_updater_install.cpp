#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "webshell/updater.hpp"

namespace {

namespace fs = std::filesystem;
using webshell::updater_detail::bundle_of_executable;
using webshell::updater_detail::install_bundle;
using webshell::updater_detail::InstallMoves;

enum class Kind { File, Folder, Symlink, Hardlink, Fifo };

struct Entry {
    std::string path;
    Kind kind = Kind::File;
    std::string content;  // the file's bytes, or the link's target
};

// A gzip tar holding exactly the given entries.
std::vector<std::uint8_t> package(const std::vector<Entry>& entries) {
    std::vector<std::uint8_t> out(1 << 20);
    std::size_t used = 0;
    archive* writer = archive_write_new();
    archive_write_add_filter_gzip(writer);
    archive_write_set_format_pax_restricted(writer);
    archive_write_open_memory(writer, out.data(), out.size(), &used);
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.c_str());
        archive_entry_set_perm(entry, e.kind == Kind::Folder ? 0755 : 0644);
        switch (e.kind) {
            case Kind::File:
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
        if (e.kind == Kind::File) archive_write_data(writer, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    archive_write_close(writer);
    archive_write_free(writer);
    out.resize(used);
    return out;
}

std::vector<Entry> app_named(const std::string& top) {
    return {{top, Kind::Folder, ""},
            {top + "/Contents/MacOS/X", Kind::File, "new program"},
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

// A folder holding X.app, an installed bundle with an old program.
class InstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/install-test-XXXXXX";
        root_ = mkdtemp(pattern);
        bundle_ = root_ / "X.app";
        fs::create_directories(bundle_ / "Contents/MacOS");
        std::ofstream(bundle_ / "Contents/MacOS/X") << "old program";
        std::ofstream(bundle_ / "old-only") << "old";
    }
    void TearDown() override { fs::remove_all(root_); }

    [[nodiscard]] bool old_bundle_in_place() const {
        return read_file(bundle_ / "Contents/MacOS/X") == "old program" && fs::exists(bundle_ / "old-only");
    }
    [[nodiscard]] bool new_bundle_in_place() const {
        return read_file(bundle_ / "Contents/MacOS/X") == "new program" && !fs::exists(bundle_ / "old-only") &&
               read_file(bundle_ / "Contents/Resources/link") == "new info" &&
               read_file(bundle_ / "Contents/Resources/same") == "new info";
    }
    // Nothing but the bundle is left beside it.
    [[nodiscard]] std::vector<std::string> beside() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(root_)) names.push_back(entry.path().filename().string());
        return names;
    }

    fs::path root_;
    fs::path bundle_;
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
    for (std::string top : {"X.app", "Renamed.app", "./whatever"}) {
        TearDown();
        SetUp();
        auto result = install_bundle(package(app_named(top)), bundle_.string());
        ASSERT_TRUE(result) << top << ": " << result.error().message;
        EXPECT_TRUE(new_bundle_in_place()) << top;
        EXPECT_EQ(beside(), std::vector<std::string>{"X.app"}) << top;
        EXPECT_EQ(fs::status(bundle_).permissions() & fs::perms::others_read, fs::perms::others_read);
    }
}

TEST_F(InstallTest, UnsafeOrUnreadablePackagesLeaveTheBundleUntouched) {
    struct Case {
        std::string name;
        std::vector<std::uint8_t> package;
    };
    auto with = [](Entry extra) {
        auto entries = app_named("X.app");
        entries.push_back(std::move(extra));
        return package(entries);
    };
    const Case cases[] = {
        {"climbs out", with({"X.app/../../x", Kind::File, "evil"})},
        {"absolute", with({"/abs/x", Kind::File, "evil"})},
        {"symlink to /etc", with({"X.app/etc", Kind::Symlink, "/etc"})},
        {"symlink climbing out", with({"X.app/Contents/up", Kind::Symlink, "../../../x"})},
        {"hard link outside", with({"X.app/passwd", Kind::Hardlink, "/etc/passwd"})},
        {"hard link climbing out", with({"X.app/h", Kind::Hardlink, "X.app/../../x"})},
        {"fifo", with({"X.app/pipe", Kind::Fifo, ""})},
        {"not an archive", {'n', 'o', 'p', 'e'}},
        {"cut short",
         [&] {
             auto bytes = with({"X.app/big", Kind::File, std::string(100000, 'b')});
             bytes.resize(bytes.size() / 2);
             return bytes;
         }()},
    };
    for (const auto& c : cases) {
        auto result = install_bundle(c.package, bundle_.string());
        EXPECT_FALSE(result) << c.name;
        EXPECT_TRUE(old_bundle_in_place()) << c.name;
        EXPECT_EQ(beside(), std::vector<std::string>{"X.app"}) << c.name;
        EXPECT_FALSE(fs::exists(root_.parent_path() / "x")) << c.name;
    }
}

TEST_F(InstallTest, FailedMovesKeepAWholeBundleInPlace) {
    struct Case {
        std::string name;
        std::vector<int> errors;  // the outcome of each rename, in order
        std::string error;
        bool old_in_place;
    };
    const Case cases[] = {
        {"aside refused", {EACCES}, "Failed to move the new app into place", true},
        {"aside failed", {EXDEV}, std::strerror(EXDEV), true},
        {"new refused", {0, EPERM, 0}, "Failed to move the new app into place", true},
        {"new failed", {0, EIO, 0}, std::strerror(EIO), true},
    };
    for (const auto& c : cases) {
        TearDown();
        SetUp();
        std::size_t step = 0;
        InstallMoves moves{[&](const std::string& from, const std::string& to) {
            int error = step < c.errors.size() ? c.errors[step] : 0;
            ++step;
            if (error != 0) return error;
            return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
        }};
        auto result = install_bundle(package(app_named("X.app")), bundle_.string(), moves);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().message, c.error) << c.name;
        EXPECT_EQ(step, c.errors.size()) << c.name;
        EXPECT_TRUE(old_bundle_in_place()) << c.name;
        EXPECT_EQ(beside(), std::vector<std::string>{"X.app"}) << c.name;
    }
}

TEST_F(InstallTest, OldBundleIsKeptWhenItCannotGoBack) {
    std::size_t step = 0;
    InstallMoves moves{[&](const std::string& from, const std::string& to) {
        if (step++ > 0) return EIO;
        return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    }};
    auto result = install_bundle(package(app_named("X.app")), bundle_.string(), moves);
    ASSERT_FALSE(result);
    auto kept = result.error().message.substr(result.error().message.rfind(' ') + 1);
    EXPECT_EQ(read_file(fs::path(kept) / "Contents/MacOS/X"), "old program");
}

TEST_F(InstallTest, MissingBundleIsAnError) {
    fs::remove_all(bundle_);
    EXPECT_FALSE(install_bundle(package(app_named("X.app")), bundle_.string()));
    EXPECT_TRUE(beside().empty());
}

}  // namespace
