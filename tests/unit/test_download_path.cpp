/*
 * Checks how a suggested name is cut down to one plain file name, and how that name is numbered
 * until it is free. No disk is touched, as the existence test is passed in as a function.
 */
#include "download_path.hpp"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace {

struct NameCase {
    const char* suggested;
    const char* expected;
};

TEST(DownloadFileName, KeepsOnlyAPlainFinalComponent) {
    const NameCase cases[] = {
        {"report.pdf", "report.pdf"},
        {"sub/report.pdf", "report.pdf"},
        {"/etc/passwd", "passwd"},
        {"dir/", "dir"},
        {"", "download"},
        {".", "download"},
        {"..", "download"},
        {"a/..", "download"},
        {".bashrc", ".bashrc"},
    };
    for (const auto& c : cases) EXPECT_EQ(webshell::download_file_name(c.suggested), c.expected) << c.suggested;
}

struct FreeCase {
    const char* name;
    std::set<std::string> taken;
    const char* expected;
};

TEST(FreeDownloadPath, NumbersTheNameUntilAFreeOneIsFound) {
    // The number goes before the last dot, giving archive.tar (1).gz; a leading dot does not start
    // an extension, so .bashrc becomes .bashrc (1).
    const FreeCase cases[] = {
        {"report.pdf", {}, "/dl/report.pdf"},
        {"report.pdf", {"/dl/report.pdf"}, "/dl/report (1).pdf"},
        {"report.pdf", {"/dl/report.pdf", "/dl/report (1).pdf", "/dl/report (2).pdf"}, "/dl/report (3).pdf"},
        {"archive.tar.gz", {"/dl/archive.tar.gz"}, "/dl/archive.tar (1).gz"},
        {"README", {"/dl/README"}, "/dl/README (1)"},
        {".bashrc", {"/dl/.bashrc"}, "/dl/.bashrc (1)"},
    };
    for (const auto& c : cases) {
        // Looks up full paths, so the taken sets include the folder.
        auto exists = [&](const std::string& path) { return c.taken.contains(path); };
        EXPECT_EQ(webshell::free_download_path("/dl", c.name, exists), c.expected) << c.name;
        // A trailing slash on the folder must not produce a doubled one.
        EXPECT_EQ(webshell::free_download_path("/dl/", c.name, exists), c.expected) << c.name;
    }
}

}  // namespace
