// The window-state file: one record per window label. Private to webshell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "webshell/error.hpp"

namespace webshell::detail {

// Sizes of the content area and positions of the frame, in physical pixels.
struct WindowRecord {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t prev_x = 0;
    std::int32_t prev_y = 0;
    bool maximized = false;
    bool visible = true;
    bool decorated = true;
    bool fullscreen = false;
    bool operator==(const WindowRecord&) const = default;
};

using WindowRecords = std::map<std::string, WindowRecord, std::less<>>;

// None unless the text is an object of complete, well-typed records.
std::optional<WindowRecords> parse_window_records(std::string_view text);
std::string format_window_records(const WindowRecords& records);

// The file holds one small record per window; a larger one is not the store's.
inline constexpr std::size_t MAX_WINDOW_STATE_FILE = 1 << 20;

// Replaces `path` with `bytes` so that it holds either its old or its new content, whatever
// happens meanwhile: written beside it under `path` + ".tmp", synced, then renamed over it.
Result<void> replace_file(const std::string& path, std::string_view bytes);

}  // namespace webshell::detail
