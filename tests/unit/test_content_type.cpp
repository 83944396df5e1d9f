/*
 * Checks that a path's content type follows the last extension of its final component, ignoring
 * case; a dot in a directory name does not count, and no known extension gives
 * application/octet-stream.
 */
#include "content_type.hpp"

#include <gtest/gtest.h>

namespace {

TEST(ContentTypeForPath, NamesTheTypeOfTheFinalComponentsExtension) {
    const struct {
        const char* path;
        const char* type;
    } cases[] = {
        {"index.html", "text/html; charset=utf-8"},
        {"/INDEX.HTM", "text/html; charset=utf-8"},
        {"logo-texte.png", "image/png"},
        {"a/b/app.js", "text/javascript; charset=utf-8"},
        {"style.css", "text/css; charset=utf-8"},
        {"icon.svg", "image/svg+xml"},
        {"photo.JPEG", "image/jpeg"},
        {"README", "application/octet-stream"},
        {"dir.d/file", "application/octet-stream"},
        {"archive.tar.gz", "application/octet-stream"},
        {"", "application/octet-stream"},
    };
    // EXPECT_STREQ compares the characters; EXPECT_EQ on two char pointers would compare
    // addresses.
    for (const auto& c : cases) EXPECT_STREQ(webshell::content_type_for_path(c.path), c.type) << c.path;
}

}  // namespace
