// Semantic versions (2.0.0): parsing and precedence.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "webshell/error.hpp"

namespace webshell {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;    // dot-separated pre-release identifiers, empty when none
    std::vector<std::string> build;  // dot-separated build metadata, empty when none

    // "MAJOR.MINOR.PATCH[-PRE][+BUILD]", strictly (no leading "v", no leading zeros).
    static Result<SemVer> parse(std::string_view text);

    // Canonical text form.
    [[nodiscard]] std::string to_string() const;

    // Precedence: numbers, then pre-release (a release ranks above its pre-releases),
    // then build metadata compared as identifiers (so that the order is total).
    std::strong_ordering operator<=>(const SemVer& other) const;
    bool operator==(const SemVer& other) const { return (*this <=> other) == 0; }
};

}  // namespace webshell
