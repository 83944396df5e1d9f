/*
 * Runs the window state plugin against a headless harness and compares the saved file with the
 * requests made when a window opens. A test usually puts a file in place, builds the application,
 * opens the window "w" and checks what was asked of it; others go on to exit and read the file
 * back. The file must be written before the application is built, and read after the exit has been
 * processed. Two tests leave the application out and check the bounded file reader and the record
 * format directly.
 */
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "webshell/app.hpp"
#include "webshell/facilities.hpp"
#include "webshell/headless.hpp"
#include "webshell/text.hpp"
#include "window_state_file.hpp"

namespace {

using webshell::detail::WindowRecord;
using webshell::headless::Request;

// Names the subdirectory that holds the state file. The fixture's path and the context given to
// the builder both use it, so they cannot drift apart.
constexpr const char* IDENTIFIER = "fr.exemple.etat";

// Goes through the plugin's own formatter, so prepared files follow the layout it writes. That
// layout is itself pinned byte for byte in the first launch test.
std::string record_text(const std::string& label, const WindowRecord& r) {
    return webshell::detail::format_window_records({{label, r}});
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The parent has to be created first because the configuration directory starts out empty. The
// stream is a temporary, closed at the end of the statement, so the text is on file before the
// caller goes on. Earlier content is replaced.
void write_all(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// An application with the store, over a fresh configuration directory.
struct Store {
    std::string directory;
    std::string file;
    // Declared before the application, so it is destroyed after it: the application is built on
    // this harness's backend.
    webshell::headless::Harness harness;
    webshell::App app;

    Store() {
        std::string model = "/tmp/webshell-etat-XXXXXX";
        // mkdtemp fills in the X characters within the model's own buffer and returns a pointer to
        // it; the assignment copies the name before the model goes away.
        directory = ::mkdtemp(model.data());
        file = directory + "/" + IDENTIFIER + "/.window-state.json";
        harness.set_config_dir(directory);
        webshell::Monitor monitor;
        // The restore cases depend on this width: x = 1920 is the first column past the right
        // edge.
        monitor.size = {1920, 1080};
        monitor.work_size = {1920, 1050};
        harness.set_monitors({monitor});
    }
    ~Store() {
        std::error_code ignored;
        // The overload taking an error code reports a failed removal without throwing, which
        // matters in a destructor.
        std::filesystem::remove_all(directory, ignored);
    }
    // A copy would share the directory, and whichever was destroyed first would delete it under
    // the other.
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Kept apart from the constructor so that a test can put a state file in place first. It
    // returns void because ASSERT_TRUE leaves the function with a plain return.
    void build() {
        webshell::Context context;
        context.config.product_name = "Produit";
        context.config.main_binary_name = "Produit";
        context.config.identifier = IDENTIFIER;
        context.config.version = "1.0.0";
        webshell::Builder builder;
        builder.plugin(webshell::window_state({}));
        auto built = builder.build(std::move(context), harness.backend());
        ASSERT_TRUE(built) << built.error().message;
        app = *built;
        harness.start(app, {});
    }

    // Creates the window "w" (800 x 600) and returns what the store asked of it.
    std::vector<Request> open_window() {
        // Requests from earlier steps are dropped, so the result covers this creation alone.
        harness.clear_requests();
        webshell::WindowConfig config;
        config.label = "w";
        config.url = "index.html";
        config.inner_size = {800, 600};
        EXPECT_TRUE(webshell::webview_window_create(app, std::move(config)));
        std::vector<Request> asked;
        // Requests without this label, such as the application-wide ones that carry an empty
        // label, are left out; the order of the rest is kept.
        for (auto& request : harness.requests())
            if (request.label == "w") asked.push_back(request);
        return asked;
    }

    // The exit is followed by a run of the pending work; tests look at the file after both.
    void exit_app() {
        webshell::app_exit(app, 0);
        harness.run_pending();
    }

    // Gives nothing both when the file does not parse and when it lacks the label, so callers
    // assert on the result before using it.
    std::optional<WindowRecord> saved(const std::string& label = "w") const {
        auto records = webshell::detail::parse_window_records(read_all(file));
        if (!records || !records->contains(label)) return std::nullopt;
        return records->find(label)->second;
    }
};

// What is asked of a window when nothing is restored; tests compare against it to show that a file
// was ignored.
std::vector<Request> shown() {
    return {{"w", "show", ""}, {"w", "focus", ""}};
}

TEST(WindowStateStore, RestoresSavedRecordsInOrder) {
    struct Case {
        const char* name;
        std::optional<WindowRecord> record;
        std::vector<Request> asked;
    };
    // Size and flags are restored but no position is asked for, because the saved rectangle has no
    // corner on a monitor.
    const std::vector<Request> kept_place = {{"w", "decorations", "true"},
                                             {"w", "physical_size", "1024x768"},
                                             {"w", "fullscreen", "false"},
                                             {"w", "show", ""},
                                             {"w", "focus", ""}};
    // Record fields run width, height, x, y, prev_x, prev_y, maximized, visible, decorated,
    // fullscreen. A monitor's left edge counts as inside and its right edge does not: x = 1920
    // loses its position, while x = -1024 with width 1024 puts the right corners at 0 and keeps
    // it. A maximised window takes its position from prev_x and prev_y, here 100,50 and not 0,0. A
    // hidden one gets neither show nor focus. A default record restores nothing, as if there were
    // none.
    const Case cases[] = {
        {"no record", std::nullopt, shown()},
        {"default record", WindowRecord{}, shown()},
        {"every corner off the monitors", WindowRecord{1024, 768, 5000, 5000, 0, 0, false, true, true, false},
         kept_place},
        {"left edge on the monitor's right edge", WindowRecord{1024, 768, 1920, 0, 0, 0, false, true, true, false},
         kept_place},
        {"right corners on the monitor's left edge",
         WindowRecord{1024, 768, -1024, 0, 0, 0, false, true, true, false},
         {{"w", "decorations", "true"},
          {"w", "position", "-1024,0"},
          {"w", "physical_size", "1024x768"},
          {"w", "fullscreen", "false"},
          {"w", "show", ""},
          {"w", "focus", ""}}},
        {"maximised",
         WindowRecord{1000, 700, 0, 0, 100, 50, true, true, true, false},
         {{"w", "decorations", "true"},
          {"w", "position", "100,50"},
          {"w", "physical_size", "1000x700"},
          {"w", "maximize", ""},
          {"w", "fullscreen", "false"},
          {"w", "show", ""},
          {"w", "focus", ""}}},
        {"hidden, undecorated, full screen",
         WindowRecord{640, 480, 10, 20, 0, 0, false, false, false, true},
         {{"w", "decorations", "false"},
          {"w", "position", "10,20"},
          {"w", "physical_size", "640x480"},
          {"w", "fullscreen", "true"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new store for each case gives it its own directory, so no file carries over to the
        // next.
        Store store;
        if (c.record) write_all(store.file, record_text("w", *c.record));
        store.build();
        EXPECT_EQ(store.open_window(), c.asked);
    }
}

TEST(WindowStateStore, FirstLaunchRecordsTheWindowAndWritesTheExactLayout) {
    Store store;
    store.build();
    (void)store.open_window();
    // Set on the window without sending a move event, so the saved 12 and -34 must be read from
    // the window itself.
    store.harness.window("w").position = {12, -34};
    store.exit_app();
    EXPECT_EQ(read_all(store.file),
              "{\n"
              "  \"w\": {\n"
              "    \"width\": 800,\n"
              "    \"height\": 600,\n"
              "    \"x\": 12,\n"
              "    \"y\": -34,\n"
              "    \"prev_x\": 0,\n"
              "    \"prev_y\": 0,\n"
              "    \"maximized\": false,\n"
              "    \"visible\": true,\n"
              "    \"decorated\": true,\n"
              "    \"fullscreen\": false\n"
              "  }\n"
              "}");
    // Writing goes through this neighbouring name, and a successful save must not leave it behind.
    EXPECT_FALSE(std::filesystem::exists(store.file + ".tmp"));
}

TEST(WindowStateStore, MovesAndResizesOfAMaximisedWindowAreNotKept) {
    Store store;
    store.build();
    (void)store.open_window();
    auto moved = [](std::int32_t x, std::int32_t y) {
        webshell::WindowEvent event;
        event.kind = webshell::WindowEvent::Kind::Moved;
        event.position = {x, y};
        return event;
    };
    webshell::WindowEvent resized;
    resized.kind = webshell::WindowEvent::Kind::Resized;
    resized.size = {1920, 1050};

    store.harness.window("w").position = {100, 200};
    store.harness.window_event("w", moved(100, 200));
    // Must be set before the next two events, since the store has to find the window maximised
    // when they arrive.
    store.harness.window("w").maximized = true;
    store.harness.window_event("w", moved(0, 0));
    store.harness.window_event("w", resized);
    store.exit_app();

    auto record = store.saved();
    ASSERT_TRUE(record);
    // The size is still the 800 x 600 of creation, not the event's 1920 x 1050, and the position
    // is the one from before maximising. The maximised flag itself is saved.
    EXPECT_EQ(*record, (WindowRecord{800, 600, 100, 200, 0, 0, true, true, true, false}));
}

TEST(WindowStateStore, MalformedFileCountsAsAbsentAndIsReplacedAtExit) {
    // A sound record that each case below damages in one way. Were it accepted, the window would
    // be asked for its size and position as well as show and focus.
    const std::string complete = record_text("w", {1024, 768, 10, 20, 0, 0, false, true, true, false});
    // If the text is not found, erase throws on the npos position, so a change of layout cannot
    // quietly leave the record intact. The replace below behaves likewise.
    auto without = [&](const std::string& line) {
        auto text = complete;
        text.erase(text.find(line), line.size());
        return text;
    };
    auto replaced = [&](const std::string& from, const std::string& to) {
        auto text = complete;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    struct Case {
        const char* name;
        std::string text;
    };
    // Apart from the empty text and the cut closing brace, these are all valid JSON with the wrong
    // content; the missing key takes its preceding comma with it for that reason. 2147483648 is
    // one more than a signed 32-bit integer can hold.
    const Case cases[] = {
        {"empty", ""},
        {"syntax error", complete.substr(0, complete.size() - 1)},
        {"not an object", "[]"},
        {"missing key", without(",\n    \"fullscreen\": false")},
        {"text for a number", replaced("1024", "\"1024\"")},
        {"negative width", replaced("1024", "-1")},
        {"fraction", replaced("1024", "1024.5")},
        {"number for a boolean", replaced("\"visible\": true", "\"visible\": 1")},
        {"beyond 32 bits", replaced("\"x\": 10", "\"x\": 2147483648")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Store store;
        write_all(store.file, c.text);
        store.build();
        EXPECT_EQ(store.open_window(), shown());
        store.exit_app();
        auto record = store.saved();
        ASSERT_TRUE(record);
        // 800 is the width the window was created with, so the exit wrote a fresh record over the
        // damaged text.
        EXPECT_EQ(record->width, 800u);
    }
}

// What may stand at the file's place instead of a readable record; each counts as no file.
void put_in_place(const std::string& kind, const std::string& path) {
    // The pipe and the links need an existing parent directory, and neither mkfifo nor
    // create_symlink makes one.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    const std::string record = record_text("w", {1024, 768, 10, 20, 0, 0, false, true, true, false});
    if (kind == "directory") {
        std::filesystem::create_directories(path + "/inside");
    } else if (kind == "pipe") {
        // Opening a pipe for reading normally blocks until a writer appears, and none does here,
        // so a store that opened it plainly would hang the test.
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    } else if (kind == "endless device") {
        // Reading this never reaches an end, so a reader without a limit would not return.
        std::filesystem::create_symlink("/dev/zero", path);
    } else if (kind == "read error") {
        // This opens normally but reading from its start fails, as nothing is mapped at address
        // zero.
        std::filesystem::create_symlink("/proc/self/mem", path);
    } else if (kind == "oversized") {
        // Leading spaces are allowed in JSON and the record after them is sound, so length is the
        // sole reason to refuse it: the padding already fills the limit and the record exceeds it.
        write_all(path, std::string(webshell::detail::MAX_WINDOW_STATE_FILE, ' ') + record);
    }
}

TEST(WindowStateStore, AnythingButASmallRegularFileCountsAsAbsent) {
    for (const char* kind : {"directory", "pipe", "endless device", "read error", "oversized"}) {
        SCOPED_TRACE(kind);
        Store store;
        put_in_place(kind, store.file);
        store.build();
        EXPECT_EQ(store.open_window(), shown());
    }
}

TEST(WindowStateFile, ReadsARegularFileUpToItsLimit) {
    std::string model = "/tmp/webshell-lecture-XXXXXX";
    const std::string directory = ::mkdtemp(model.data());
    const std::string path = directory + "/f";
    write_all(path, "0123456789");
    // The limit is inclusive: ten bytes pass with a limit of 10 and are refused with 9, rather
    // than cut short.
    EXPECT_EQ(webshell::read_small_file(path, 10), "0123456789");
    EXPECT_EQ(webshell::read_small_file(path, 9), std::nullopt);
    write_all(path, "");
    // An empty file is a successful read of nothing, distinct from the absent file below.
    EXPECT_EQ(webshell::read_small_file(path, 10), "");
    EXPECT_EQ(webshell::read_small_file(directory + "/absent", 10), std::nullopt);
    // /proc files claim no size and hold some: the limit holds while reading.
    EXPECT_EQ(webshell::read_small_file("/proc/self/status", 8), std::nullopt);
    EXPECT_TRUE(webshell::read_small_file("/proc/self/status", 1 << 20));
    std::filesystem::remove_all(directory);
}

TEST(WindowStateStore, LeftoverOfAnInterruptedWriteDoesNotReplaceTheFile) {
    Store store;
    const std::string old = record_text("w", {1024, 768, 10, 20, 0, 0, false, true, true, false});
    write_all(store.file, old);
    // A record cut off in the middle of a key, as an interrupted write might leave it. The
    // complete file beside it must still be the one that is read.
    write_all(store.file + ".tmp", "{\n  \"w\": {\n    \"wid");
    store.build();
    auto asked = store.open_window();
    EXPECT_NE(std::find(asked.begin(), asked.end(), Request{"w", "position", "10,20"}), asked.end());
}

TEST(WindowStateStore, FailedWriteLeavesTheOldFileWhole) {
    Store store;
    const std::string old = record_text("w", {1024, 768, 10, 20, 0, 0, false, true, true, false});
    write_all(store.file, old);
    // A directory that is not empty occupies the temporary name, so the new state cannot be
    // written there.
    std::filesystem::create_directories(store.file + ".tmp/blocked");
    store.build();
    (void)store.open_window();
    // Moves the window away from the saved 10,20, so a save that did go through would change the
    // file and be noticed.
    store.harness.window("w").position = {300, 300};
    store.exit_app();
    EXPECT_EQ(read_all(store.file), old);
}

TEST(WindowStateFile, FormatsAndParsesSeveralWindows) {
    // Covers negative coordinates, differing flags and a label whose quotes must be escaped to
    // survive the round trip.
    const webshell::detail::WindowRecords records = {
        {"a", {1, 2, -3, 4, 5, -6, true, false, true, false}},
        {"b \"quoted\"", {}},
    };
    auto text = webshell::detail::format_window_records(records);
    EXPECT_EQ(webshell::detail::parse_window_records(text), records);
    EXPECT_EQ(webshell::detail::format_window_records({}), "{}");
    // An empty object is a valid file with no windows, not a parse failure.
    EXPECT_EQ(webshell::detail::parse_window_records("{}"), webshell::detail::WindowRecords{});
}

}  // namespace
