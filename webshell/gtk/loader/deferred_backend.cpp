// The GTK backend is a module of its own, loaded when the event loop is created. A launch
// that ends before that (one that hands over to the running instance) never maps WebKitGTK
// and the more than 150 libraries behind it, whose loading alone takes about 0.1 s and
// 50 MiB.
#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

#include "webshell/gtk.hpp"

namespace webshell::gtk {

namespace {

constexpr const char* MODULE_ENTRY = "webshell_gtk_backend_new";
constexpr const char* NOT_LOADED = "the event loop does not exist";

// Next to the executable, inside the application bundle that updates replace whole.
Result<std::unique_ptr<Backend>> load_module() {
    std::error_code failed;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", failed);
    if (failed) return fail("cannot find the executable: " + failed.message());
    auto path = (executable.parent_path() / WEBSHELL_GTK_MODULE).string();
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char* why = ::dlerror();
        return fail(std::string("cannot load the window backend: ") + (why ? why : path));
    }
    auto* make = reinterpret_cast<Backend* (*)()>(::dlsym(module, MODULE_ENTRY));
    if (make == nullptr) return fail("the window backend " + path + " has no entry point");
    return std::unique_ptr<Backend>(make());
}

class DeferredBackend final : public Backend {
public:
    Result<void> init(BackendEvents& events, const Context& context) override {
        if (!real_) {
            auto loaded = load_module();
            if (!loaded) return std::unexpected(loaded.error());
            real_ = std::move(*loaded);
        }
        return real_->init(events, context);
    }
    [[nodiscard]] bool on_main_thread() const override {
        return real_ ? real_->on_main_thread() : static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid();
    }
    bool post(std::function<void()> task) override { return real_ && real_->post(std::move(task)); }

    Result<std::shared_ptr<WindowBackend>> create_window(const WindowConfig& config,
                                                         const std::vector<InitScript>& page_scripts) override {
        if (!real_) return fail(NOT_LOADED);
        return real_->create_window(config, page_scripts);
    }
    Result<void> set_menu(const Menu& menu) override { return real_ ? real_->set_menu(menu) : fail(NOT_LOADED); }
    Result<void> set_default_menu(const std::string& product_name) override {
        return real_ ? real_->set_default_menu(product_name) : fail(NOT_LOADED);
    }

    bool show_message(const MessageDialog& dialog) override { return real_ && real_->show_message(dialog); }
    Result<void> open(const std::string& url_or_path) override {
        return real_ ? real_->open(url_or_path) : fail(NOT_LOADED);
    }
    Result<std::string> app_data_dir(const std::string& identifier) override {
        return real_ ? real_->app_data_dir(identifier) : fail(NOT_LOADED);
    }
    Result<std::string> app_config_dir(const std::string& identifier) override {
        return real_ ? real_->app_config_dir(identifier) : fail(NOT_LOADED);
    }
    Result<std::string> download_dir() override { return real_ ? real_->download_dir() : fail(NOT_LOADED); }
    std::chrono::system_clock::time_point now() override {
        return real_ ? real_->now() : std::chrono::system_clock::now();
    }

    void run() override {
        if (real_) real_->run();
        std::exit(1);
    }
    Result<void> relaunch(const std::string& executable) override {
        return real_ ? real_->relaunch(executable) : Backend::relaunch(executable);
    }
    void exit_process(int code) override {
        if (real_) real_->exit_process(code);
        std::exit(code);
    }
    [[noreturn]] void park_forever() override {
        if (real_) real_->park_forever();
        for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
    }

private:
    // Set once, on the main thread, while the application is built and before any other
    // thread of the shell exists.
    std::unique_ptr<Backend> real_;
};

}  // namespace

std::unique_ptr<Backend> make_backend() {
    return std::make_unique<DeferredBackend>();
}

}  // namespace webshell::gtk
