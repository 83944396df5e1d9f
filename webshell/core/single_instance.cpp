// One running instance per identifier. A later launch finds the running one's socket, hands
// it its working directory and arguments, and leaves; the running one serves those
// messages one at a time on a task of the runtime.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>

#include "app_core.hpp"
#include "single_instance_message.hpp"
#include "webshell/facilities.hpp"
#include "webshell/text.hpp"

namespace webshell {

namespace detail {

std::string build_second_launch_message(std::string_view cwd, const std::vector<std::string>& args) {
    std::string message(cwd);
    message.append(2, '\0');
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) message.push_back('\0');
        message += args[i];
    }
    return message;
}

std::optional<SecondLaunch> parse_second_launch_message(std::string_view bytes) {
    if (!is_utf8(bytes)) return std::nullopt;
    SecondLaunch launch;
    std::string_view rest;
    if (auto pair = bytes.find(std::string_view("\0\0", 2)); pair != std::string_view::npos) {
        launch.cwd = std::string(bytes.substr(0, pair));
        rest = bytes.substr(pair + 2);
    }
    for (;;) {
        auto zero = rest.find('\0');
        launch.args.emplace_back(rest.substr(0, zero));
        if (zero == std::string_view::npos) break;
        rest.remove_prefix(zero + 1);
    }
    return launch;
}

std::vector<std::string> split_command_line(std::string_view raw) {
    std::vector<std::string> args;
    while (!raw.empty()) {
        auto zero = raw.find('\0');
        auto arg = raw.substr(0, zero);
        args.emplace_back(is_utf8(arg) ? arg : std::string_view());
        if (zero == std::string_view::npos) break;
        raw.remove_prefix(zero + 1);
    }
    return args;
}

}  // namespace detail

namespace {

using Clock = std::chrono::steady_clock;

// Large enough for any command line the kernel accepts, small enough that a stray sender
// cannot make the running instance hold an unbounded buffer.
constexpr std::size_t MAX_MESSAGE = 4 * 1024 * 1024;
constexpr std::size_t SEND_BUFFER = 8192;
constexpr auto DEFAULT_PEER_TIMEOUT = std::chrono::milliseconds(5000);

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    [[nodiscard]] int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

std::optional<sockaddr_un> unix_address(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) return std::nullopt;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

std::string current_directory() {
    std::string buffer(256, '\0');
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
            buffer.resize(std::strlen(buffer.c_str()));
            return is_utf8(buffer) ? buffer : std::string();
        }
        if (errno != ERANGE || buffer.size() > (1u << 20)) return {};
        buffer.resize(buffer.size() * 2);
    }
}

std::vector<std::string> launch_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return detail::split_command_line(raw);
}

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        auto chunk = std::min(bytes.size(), SEND_BUFFER);
        auto sent = ::send(fd, bytes.data(), chunk, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

enum class Wait { Ready, Stop, Timeout, Error };

// Waits for `fd` to be readable or for the wake pipe, whichever comes first.
Wait wait_readable(int fd, int wake, int timeout_ms) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    for (;;) {
        int ready = ::poll(fds, 2, timeout_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return Wait::Error;
        if (ready == 0) return Wait::Timeout;
        if (fds[1].revents != 0) return Wait::Stop;
        return Wait::Ready;
    }
}

// The listening socket, made owner-only before anyone can reach it: it is bound inside a
// fresh private directory, narrowed, set listening and only then moved to its public path.
Result<Fd> listen_at(const std::string& path) {
    auto target = unix_address(path);
    if (!target) return fail("the socket path is too long");
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return fail(std::strerror(errno));

    std::string directory = "/tmp/.si-XXXXXX";
    if (::mkdtemp(directory.data()) == nullptr) return fail(std::strerror(errno));
    std::string staged = directory + "/s";
    auto address = unix_address(staged);
    bool done = address && ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) == 0 &&
                ::chmod(staged.c_str(), S_IRUSR | S_IWUSR) == 0 && ::listen(fd.get(), SOMAXCONN) == 0 &&
                ::rename(staged.c_str(), path.c_str()) == 0;
    int error = errno;
    if (!done) ::unlink(staged.c_str());
    ::rmdir(directory.c_str());
    if (!done) return fail(std::strerror(error));
    return fd;
}

class Listener {
public:
    Listener(Fd socket, std::string path, std::chrono::milliseconds peer_timeout, SecondInstanceCallback callback,
             std::weak_ptr<detail::AppCore> app)
        : socket_(std::move(socket)),
          path_(std::move(path)),
          peer_timeout_(peer_timeout),
          callback_(std::move(callback)),
          app_(std::move(app)) {
        int pipe_fds[2];
        if (::pipe2(pipe_fds, O_CLOEXEC) == 0) {
            wake_read_.reset(pipe_fds[0]);
            wake_write_.reset(pipe_fds[1]);
        }
    }

    [[nodiscard]] bool usable() const { return socket_ && wake_read_ && wake_write_; }

    // Thread-safe; the serving loop ends at its next wait.
    void stop() {
        char byte = 1;
        (void)!::write(wake_write_.get(), &byte, 1);
    }

    void remove_socket_file() {
        std::call_once(removed_, [this] { ::unlink(path_.c_str()); });
    }

    void serve() {
        for (;;) {
            if (wait_readable(socket_.get(), wake_read_.get(), -1) != Wait::Ready) return;
            Fd peer(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!peer) {
                if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED || errno == EPROTO) continue;
                return;
            }
            if (!same_user(peer.get())) continue;
            std::string message;
            switch (receive(peer.get(), message)) {
                case Wait::Stop:
                    return;
                case Wait::Ready:
                    break;
                default:
                    continue;
            }
            peer.reset();
            if (auto launch = detail::parse_second_launch_message(message)) deliver(std::move(*launch));
        }
    }

private:
    // The paths in a message are read and sent to the remote service: only the user's own
    // later launches may hand them over.
    static bool same_user(int fd) {
        ucred peer{};
        socklen_t length = sizeof(peer);
        return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && length == sizeof(peer) &&
               peer.uid == ::geteuid();
    }

    // Reads until the sender closes; Ready with the whole message, else why it was dropped.
    Wait receive(int fd, std::string& message) const {
        auto deadline = Clock::now() + peer_timeout_;
        char buffer[SEND_BUFFER];
        for (;;) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return Wait::Timeout;
            auto waited = wait_readable(fd, wake_read_.get(), static_cast<int>(left));
            if (waited != Wait::Ready) return waited;
            auto got = ::recv(fd, buffer, sizeof(buffer), 0);
            if (got == 0) return Wait::Ready;
            if (got < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                return Wait::Error;
            }
            if (message.size() + static_cast<std::size_t>(got) > MAX_MESSAGE) return Wait::Error;
            message.append(buffer, static_cast<std::size_t>(got));
        }
    }

    void deliver(detail::SecondLaunch launch) {
        auto core = app_.lock();
        if (!core) return;
        App app(std::move(core));
        try {
            callback_(app, std::move(launch.args), std::move(launch.cwd));
        } catch (...) {
            detail::report_exception("the second-launch callback", std::current_exception());
        }
    }

    Fd socket_;
    Fd wake_read_;
    Fd wake_write_;
    const std::string path_;
    const std::chrono::milliseconds peer_timeout_;
    SecondInstanceCallback callback_;
    std::weak_ptr<detail::AppCore> app_;
    std::once_flag removed_;
};

class SingleInstance final : public Facility {
public:
    SingleInstance(SecondInstanceCallback callback, std::chrono::milliseconds peer_timeout)
        : callback_(std::move(callback)), peer_timeout_(peer_timeout) {}

    ~SingleInstance() override {
        if (listener_) listener_->stop();
    }

    [[nodiscard]] std::string_view name() const override { return "single-instance"; }

    Result<void> initialize(const App& app, const nlohmann::json*) override {
        auto path = single_instance_socket_path(app_context(app).config.identifier);
        auto address = unix_address(path);
        if (!address) return {};
        Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!fd) return {};
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) == 0)
            hand_over_and_exit(fd.get());
        if (errno != ENOENT && errno != ECONNREFUSED) return {};
        fd.reset();

        ::unlink(path.c_str());
        auto socket = listen_at(path);
        if (!socket) return {};
        auto listener =
            std::make_shared<Listener>(std::move(*socket), path, peer_timeout_, callback_, app.core().weak_from_this());
        if (!listener->usable() || !app_spawn(app, [listener] { listener->serve(); })) {
            listener->remove_socket_file();
            return {};
        }
        listener_ = std::move(listener);
        return {};
    }

    void on_run_event(const App&, const RunEvent& event) override {
        if (!listener_ || !std::holds_alternative<RunEvent::Exit>(event.kind)) return;
        listener_->remove_socket_file();
        listener_->stop();
    }

private:
    [[noreturn]] static void hand_over_and_exit(int fd) {
        auto message = detail::build_second_launch_message(current_directory(), launch_arguments());
        (void)send_all(fd, message);
        ::close(fd);
        std::fflush(nullptr);
        std::_Exit(0);
    }

    SecondInstanceCallback callback_;
    std::chrono::milliseconds peer_timeout_;
    std::shared_ptr<Listener> listener_;
};

}  // namespace

std::string single_instance_socket_path(std::string_view identifier) {
    std::string name(identifier);
    for (auto& c : name)
        if (c == '.' || c == '-') c = '_';
    return "/tmp/" + name + "_si.sock";
}

std::unique_ptr<Facility> single_instance(SecondInstanceCallback callback) {
    return single_instance(std::move(callback), DEFAULT_PEER_TIMEOUT);
}

std::unique_ptr<Facility> single_instance(SecondInstanceCallback callback, std::chrono::milliseconds peer_timeout) {
    return std::make_unique<SingleInstance>(std::move(callback), peer_timeout);
}

}  // namespace webshell
