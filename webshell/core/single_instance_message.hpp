// The message that a later launch hands to the running instance: its working directory,
// two zero bytes, then its arguments separated by single zero bytes. Private to webshell.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace webshell::detail {

struct SecondLaunch {
    std::vector<std::string> args;
    std::string cwd;
    bool operator==(const SecondLaunch&) const = default;
};

std::string build_second_launch_message(std::string_view cwd, const std::vector<std::string>& args);

// None when the bytes are not UTF-8; without a pair of zero bytes, an empty directory and
// one empty argument.
std::optional<SecondLaunch> parse_second_launch_message(std::string_view bytes);

// The arguments as /proc/self/cmdline holds them (each one ended by a zero byte); an
// argument that is not UTF-8 becomes empty, so that it keeps its place but names nothing.
std::vector<std::string> split_command_line(std::string_view raw);

}  // namespace webshell::detail
