// Keeps each window's size, position and states across launches: read once at start,
// applied when a window is created, kept current while it lives, written at exit.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>

#include "webshell/app.hpp"
#include "webshell/facilities.hpp"
#include "webshell/guarded.hpp"
#include "webshell/text.hpp"
#include "window_state_file.hpp"

namespace webshell {

namespace detail {

namespace {

// Remembers how each window was left and puts it back at the next launch. The file is parsed into
// a cache of records by label; a new window either receives its saved record or starts one from
// its present values, and move, resize and close events keep the record current. At exit the
// windows still open are asked once more, and the cache is written by way of a temporary file that
// replaces the old one. The option flags decide which values are read and applied, and the cache
// is the state that all these steps share.
template <class T>
bool read_integer(const nlohmann::json& object, const char* key, T& out) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_number_integer()) return false;
    // The JSON library keeps non-negative numbers as unsigned, so these are compared in 64 bits
    // before narrowing. For a 32-bit width, 4294967295 passes and 4294967296 is refused.
    if (found->is_number_unsigned()) {
        auto value = found->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return false;
        out = static_cast<T>(value);
        return true;
    }
    // Reached by signed values, which the parser makes of negative numbers: -1920 is a valid x for
    // a 32-bit signed field, while -1 is below the minimum of an unsigned width and is refused.
    auto value = found->get<std::int64_t>();
    if (value < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        value > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
        return false;
    out = static_cast<T>(value);
    return true;
}

// Only a JSON true or false counts; 0 and 1 are refused.
bool read_bool(const nlohmann::json& object, const char* key, bool& out) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_boolean()) return false;
    out = found->get<bool>();
    return true;
}

std::optional<WindowRecord> read_record(const nlohmann::json& object) {
    if (!object.is_object()) return std::nullopt;
    WindowRecord r;
    // Reading stops at the first field that is absent or of the wrong type, and the half-filled
    // record is then thrown away, so that defaults never mix with saved values.
    bool complete = read_integer(object, "width", r.width) && read_integer(object, "height", r.height) &&
                    read_integer(object, "x", r.x) && read_integer(object, "y", r.y) &&
                    read_integer(object, "prev_x", r.prev_x) && read_integer(object, "prev_y", r.prev_y) &&
                    read_bool(object, "maximized", r.maximized) && read_bool(object, "visible", r.visible) &&
                    read_bool(object, "decorated", r.decorated) && read_bool(object, "fullscreen", r.fullscreen);
    if (!complete) return std::nullopt;
    return r;
}

const char* json_bool(bool value) {
    return value ? "true" : "false";
}

}  // namespace

std::optional<WindowRecords> parse_window_records(std::string_view text) {
    // With exceptions turned off, malformed text comes back as a discarded value, tested on the
    // next line.
    auto document = nlohmann::json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_object()) return std::nullopt;
    WindowRecords records;
    for (const auto& [label, value] : document.items()) {
        auto record = read_record(value);
        // One bad record rejects the whole text, not just its own window.
        if (!record) return std::nullopt;
        records.emplace(label, *record);
    }
    return records;
}

// The map is sorted by label and the fields have a fixed order, so equal records always give the
// same text. The keys must match those in read_record, which refuses a record that lacks one.
std::string format_window_records(const WindowRecords& records) {
    if (records.empty()) return "{}";
    std::string out = "{\n";
    bool first = true;
    for (const auto& [label, r] : records) {
        // The separator goes in front of every record but the first, which leaves no trailing
        // comma for the parser to stumble on.
        if (!first) out += ",\n";
        first = false;
        // The label passes through the JSON library for its quotes and escapes: a label a"b is
        // written as "a\"b".
        out += "  " + nlohmann::json(label).dump() + ": {\n";
        out += "    \"width\": " + std::to_string(r.width) + ",\n";
        out += "    \"height\": " + std::to_string(r.height) + ",\n";
        out += "    \"x\": " + std::to_string(r.x) + ",\n";
        out += "    \"y\": " + std::to_string(r.y) + ",\n";
        out += "    \"prev_x\": " + std::to_string(r.prev_x) + ",\n";
        out += "    \"prev_y\": " + std::to_string(r.prev_y) + ",\n";
        out += std::string("    \"maximized\": ") + json_bool(r.maximized) + ",\n";
        out += std::string("    \"visible\": ") + json_bool(r.visible) + ",\n";
        out += std::string("    \"decorated\": ") + json_bool(r.decorated) + ",\n";
        out += std::string("    \"fullscreen\": ") + json_bool(r.fullscreen) + "\n";
        out += "  }";
    }
    out += "\n}";
    return out;
}

Result<void> replace_file(const std::string& path, std::string_view bytes) {
    // Reads errno at the moment it is called, so each error is built before close or unlink can
    // overwrite it.
    auto failed = [](const char* step) { return fail(std::string(step) + ": " + std::strerror(errno)); };
    std::string staged = path + ".tmp";
    int fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return failed("open");
    if (const int err = write_all(fd, bytes); err != 0) {
        // write_all returns its error number, which is put into errno for the helper above to
        // find.
        errno = err;
        auto error = failed("write");
        ::close(fd);
        ::unlink(staged.c_str());
        return error;
    }
    // The data must be on the disk before the rename; otherwise a crash could leave the final name
    // on a file whose content never arrived.
    if (::fsync(fd) != 0) {
        auto error = failed("fsync");
        ::close(fd);
        ::unlink(staged.c_str());
        return error;
    }
    // Closing can still report a failed write, so the rename waits for it. The descriptor is not
    // closed a second time on failure.
    if (::close(fd) != 0) {
        auto error = failed("close");
        ::unlink(staged.c_str());
        return error;
    }
    if (::rename(staged.c_str(), path.c_str()) != 0) {
        auto error = failed("rename");
        ::unlink(staged.c_str());
        return error;
    }
    // The rename itself reaches the disk only with its directory.
    auto directory = std::filesystem::path(path).parent_path();
    // A bare file name has no parent path, so the current directory is synced instead. Failures
    // from here on are ignored, because the new content is already in place.
    int dir = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return {};
}

}  // namespace detail

namespace {

using detail::WindowRecord;
using detail::WindowRecords;

// The lock on the cache is never held while a window is asked or changed: records are copied out,
// worked on, and stored afterwards. Window calls may have to wait for the main thread, which may
// itself want the cache.
class WindowStateStore final : public Facility {
public:
    explicit WindowStateStore(WindowStateOptions options) : options_(std::move(options)) {}

    [[nodiscard]] std::string_view name() const override { return "window-state"; }

    // Always succeeds: with no directory, no readable file or no valid text, the application
    // simply starts with an empty cache.
    Result<void> initialize(const App& app, const nlohmann::json*) override {
        auto directory = path_app_config_dir(app);
        // The path stays empty in this case, which later tells on_run_event to write nothing.
        if (!directory) return {};
        path_ = *directory + "/" + options_.filename;
        auto text = read_small_file(path_, detail::MAX_WINDOW_STATE_FILE);
        if (!text) return {};
        if (auto records = detail::parse_window_records(*text)) *cache_.lock() = std::move(*records);
        return {};
    }

    void on_window_created(const App&, const WebviewWindow& window) override {
        const auto& label = window.label();
        if (denied(label)) return;
        // Copied out under the lock, so that the lock is free before the window is touched.
        std::optional<WindowRecord> saved;
        {
            auto cache = cache_.lock();
            if (auto found = cache->find(label); found != cache->end()) saved = found->second;
        }
        // A record equal to the defaults counts as none saved. Such a window, or one whose initial
        // state is to be skipped, is not restored; its present values become the record, on top of
        // anything already saved.
        if (!saved || *saved == WindowRecord{} || listed(options_.skip_initial_state, label)) {
            auto record = refreshed(window, saved.value_or(WindowRecord{}));
            (*cache_.lock())[label] = record;
            // With no saved visibility to follow, the window is shown and focused here; labels on
            // the skip list are left as they were created.
            if (has(STATE_VISIBLE) && !listed(options_.skip_initial_state, label)) {
                (void)window_show(window);
                (void)window_set_focus(window);
            }
            return;
        }
        (void)restore(window, *saved);
    }

    void on_window_event(const App&, const WebviewWindow& window, const WindowEvent& event) override {
        const auto& label = window.label();
        if (denied(label)) return;
        switch (event.kind) {
            case WindowEvent::Kind::Moved:
                // Asks the window before update takes the lock.
                if (!has(STATE_POSITION) || resting(window)) return;
                update(label, [&](WindowRecord& r) {
                    // The old place is kept before the new one overwrites it: a move from x 100 to
                    // x 0 leaves prev_x at 100. restore uses this earlier place for a record
                    // marked maximised.
                    r.prev_x = r.x, r.prev_y = r.y;
                    r.x = event.position.x, r.y = event.position.y;
                });
                return;
            case WindowEvent::Kind::Resized:
                // A width or height of zero is no size to come back to, so the last real one
                // stays.
                if (!has(STATE_SIZE) || resting(window) || event.size.width == 0 || event.size.height == 0) return;
                update(label, [&](WindowRecord& r) { r.width = event.size.width, r.height = event.size.height; });
                return;
            // The last sure chance to ask this window: once it is closed, on_run_event no longer
            // finds it and writes the record as it stands here. If the close is prevented, the
            // refreshed record does no harm, as later events go on updating it.
            case WindowEvent::Kind::CloseRequested: {
                std::optional<WindowRecord> current;
                {
                    auto cache = cache_.lock();
                    if (auto found = cache->find(label); found != cache->end()) current = found->second;
                }
                if (!current) return;
                auto record = refreshed(window, *current);
                update(label, [&](WindowRecord& r) { r = record; });
                return;
            }
            default:
                return;
        }
    }

    void on_run_event(const App& app, const RunEvent& event) override {
        if (!std::holds_alternative<RunEvent::Exit>(event.kind) || path_.empty()) return;
        // Works on a copy, so that the lock is not held during the queries that follow. Windows
        // already closed keep the values they had.
        auto records = *cache_.lock();
        for (auto& [label, record] : records)
            if (auto window = webview_window_get(app, label)) record = refreshed(*window, record);
        *cache_.lock() = records;

        // A directory that cannot be made is not reported; replace_file then fails at its first
        // open and nothing is written.
        std::error_code ignored;
        std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ignored);
        (void)detail::replace_file(path_, detail::format_window_records(records));
    }

private:
    [[nodiscard]] bool has(std::uint32_t flag) const { return (options_.flags & flag) != 0; }
    static bool listed(const std::vector<std::string>& labels, const std::string& label) {
        return std::find(labels.begin(), labels.end(), label) != labels.end();
    }
    [[nodiscard]] bool denied(const std::string& label) const { return listed(options_.denylist, label); }

    // A maximised or minimised window does not tell the size and place it returns to.
    static bool resting(const WebviewWindow& window) {
        // A failed query counts as not resting, so the event's own values are then taken.
        return window_is_maximized(window).value_or(false) || window_is_minimized(window).value_or(false);
    }

    template <class Change>
    void update(const std::string& label, Change change) {
        // The lock is held while the change runs, so a change should only touch the record it is
        // given. A label without a record is passed over, not added.
        auto cache = cache_.lock();
        if (auto found = cache->find(label); found != cache->end()) change(found->second);
    }

    // The record with the window's present values, each under its flag; a query that fails
    // leaves its field as it was.
    [[nodiscard]] WindowRecord refreshed(const WebviewWindow& window, WindowRecord record) const {
        // Both are asked up front, because the test further down needs them whatever the flags
        // say.
        auto maximized = window_is_maximized(window);
        auto minimized = window_is_minimized(window);
        if (has(STATE_MAXIMIZED) && maximized) record.maximized = *maximized;
        if (has(STATE_FULLSCREEN))
            if (auto fullscreen = window_is_fullscreen(window)) record.fullscreen = *fullscreen;
        if (has(STATE_DECORATIONS))
            if (auto decorated = window_is_decorated(window)) record.decorated = *decorated;
        if (has(STATE_VISIBLE))
            if (auto visible = window_is_visible(window)) record.visible = *visible;
        // Size and place are left alone for a maximised or minimised window: a record of 800 by
        // 600 keeps those numbers while the window fills a 1920 by 1080 screen.
        if (maximized.value_or(false) || minimized.value_or(false)) return record;
        if (has(STATE_SIZE))
            if (auto size = window_inner_size(window); size && size->width != 0 && size->height != 0)
                record.width = size->width, record.height = size->height;
        if (has(STATE_POSITION))
            if (auto position = window_outer_position(window)) record.x = position->x, record.y = position->y;
        return record;
    }

    static bool on_a_monitor(const WindowRecord& r, const std::vector<Monitor>& monitors) {
        // Widened to 64 bits, since a 32-bit x plus a 32-bit width can overflow. One corner on one
        // monitor is enough. The right and bottom edges are exclusive: on a monitor at 0,0 that is
        // 1920 wide, a corner at x 1919 is on it and one at x 1920 is not.
        const std::int64_t x = r.x, y = r.y, w = r.width, h = r.height;
        const std::pair<std::int64_t, std::int64_t> corners[] = {{x, y}, {x + w, y}, {x, y + h}, {x + w, y + h}};
        for (const auto& monitor : monitors) {
            const std::int64_t left = monitor.position.x, top = monitor.position.y;
            const std::int64_t right = left + monitor.size.width, bottom = top + monitor.size.height;
            for (auto [cx, cy] : corners)
                if (cx >= left && cx < right && cy >= top && cy < bottom) return true;
        }
        return false;
    }

    // Applies the saved record; the first window operation that fails ends it.
    Result<void> restore(const WebviewWindow& window, const WindowRecord& r) const {
        auto step = [](bool done) -> Result<void> {
            if (!done) return fail("the window refused a saved state");
            return {};
        };
        if (has(STATE_DECORATIONS))
            if (auto done = step(window_set_decorations(window, r.decorated)); !done) return done;
        if (has(STATE_POSITION)) {
            auto monitors = window_available_monitors(window);
            if (!monitors) return std::unexpected(monitors.error());
            // If the saved place lies on no present monitor, say because a screen was unplugged,
            // the window stays where it was put and the other values still apply.
            if (on_a_monitor(r, *monitors)) {
                PhysicalPosition position =
                    r.maximized ? PhysicalPosition{r.prev_x, r.prev_y} : PhysicalPosition{r.x, r.y};
                if (auto done = step(window_set_position(window, position)); !done) return done;
            }
        }
        // Set before maximising, so that the window has its saved size to return to.
        if (has(STATE_SIZE))
            if (auto done = step(window_set_physical_size(window, {r.width, r.height})); !done) return done;
        // Only ever maximises; a record that says otherwise leaves the window as created.
        // Fullscreen below is set either way.
        if (has(STATE_MAXIMIZED) && r.maximized)
            if (auto done = step(window_maximize(window)); !done) return done;
        if (has(STATE_FULLSCREEN))
            if (auto done = step(window_set_fullscreen(window, r.fullscreen)); !done) return done;
        // Shown last, when size, place and states have been asked for. A record saved as hidden
        // does not hide the window.
        if (has(STATE_VISIBLE) && r.visible) {
            if (auto done = step(window_show(window)); !done) return done;
            if (auto done = step(window_set_focus(window)); !done) return done;
        }
        return {};
    }

    WindowStateOptions options_;
    // Empty until initialize finds the configuration directory.
    std::string path_;
    Guarded<WindowRecords> cache_;
};

}  // namespace

std::unique_ptr<Facility> window_state(WindowStateOptions options) {
    return std::make_unique<WindowStateStore>(std::move(options));
}

}  // namespace webshell
