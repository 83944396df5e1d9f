// Path pieces that the hand-over and the downloads read off a path text, without touching
// the file system.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velnaris {

// The final component of a path: none for "", "/" and a path that ends in "..". Trailing
// "/" and "." components are skipped, as a path library would.
std::optional<std::string_view> dernier_composant(std::string_view chemin);

// The text after the last "." of the final component; none without a final component, without
// a ".", or when its only "." is its first character.
std::optional<std::string_view> extension(std::string_view chemin);

// True when the path's extension, valid UTF-8 and fully lower-cased, is one of `liste`.
bool extension_parmi(std::string_view chemin, std::span<const std::string_view> liste);

}  // namespace velnaris
