// One running instance per identifier. A later launch finds the running one's socket, hands
// it its working directory and arguments, and leaves; the running one serves those
// messages on a task of the runtime.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>

#include "app_core.hpp"
#include "single_instance_message.hpp"
#include "webshell/app.hpp"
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
constexpr std::size_t MAX_MESSAGE = std::size_t{4} * 1024 * 1024;
constexpr std::size_t SEND_BUFFER = 8192;
constexpr auto DEFAULT_PEER_TIMEOUT = std::chrono::milliseconds(5000);
// Senders served side by side. A real launch sends at once and closes, so a full table means
// connections that sit idle; the oldest of them makes room for the newest.
constexpr std::size_t MAX_PEERS = 32;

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

// Which file a path named when it was looked at: a file put in its place later is another.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

FileIdentity identity_of(const struct stat& status) {
    return {status.st_dev, status.st_ino};
}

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

// The user at the other end of a connected socket: for a listener, who made it listen.
std::optional<uid_t> peer_user(int fd) {
    ucred peer{};
    socklen_t length = sizeof(peer);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof(peer)) return std::nullopt;
    return peer.uid;
}

void say_alone(const std::string& path, std::string_view why) {
    std::fprintf(stderr, "webshell: %s %.*s; this launch runs as an instance of its own\n", path.c_str(),
                 static_cast<int>(why.size()), why.data());
    std::fflush(stderr);
}

// Removes the file at `path` only while it is still the one that was looked at. Between
// the look and the unlink, only its owner or root could put another in its place: the
// directory is /tmp, whose sticky bit keeps other users from removing our files.
void unlink_if_same(const std::string& path, FileIdentity expected) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0 && status.st_uid == ::geteuid() && identity_of(status) == expected)
        ::unlink(path.c_str());
}

struct Bound {
    Fd socket;
    FileIdentity file;
};

// The listening socket, made owner-only before anyone can reach it: it is bound inside a
// fresh private directory, narrowed, set listening and only then moved to its public path,
// where it never replaces a file that another launch has put there meanwhile.
Result<Bound> listen_at(const std::string& path) {
    auto target = unix_address(path);
    if (!target) return fail("the socket path is too long");
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return fail(std::strerror(errno));

    std::string directory = "/tmp/.si-XXXXXX";
    if (::mkdtemp(directory.data()) == nullptr) return fail(std::strerror(errno));
    std::string staged = directory + "/s";
    auto address = unix_address(staged);
    struct stat status {};
    bool done = address && ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) == 0 &&
                ::chmod(staged.c_str(), S_IRUSR | S_IWUSR) == 0 && ::listen(fd.get(), SOMAXCONN) == 0 &&
                ::lstat(staged.c_str(), &status) == 0 &&
                ::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0;
    int error = errno;
    if (!done) ::unlink(staged.c_str());
    ::rmdir(directory.c_str());
    if (!done) return fail(std::strerror(error));
    return Bound{std::move(fd), identity_of(status)};
}

// A later launch being read.
struct Peer {
    Fd fd;
    std::string message;
    Clock::time_point deadline;
};

enum class Read { More, Done, Drop };

// Takes what the peer has sent so far without waiting; Done once it has closed.
Read read_available(Peer& peer) {
    char buffer[SEND_BUFFER];
    for (;;) {
        auto got = ::recv(peer.fd.get(), buffer, sizeof(buffer), MSG_DONTWAIT);
        if (got == 0) return Read::Done;
        if (got < 0) {
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK ? Read::More : Read::Drop;
        }
        if (peer.message.size() + static_cast<std::size_t>(got) > MAX_MESSAGE) return Read::Drop;
        peer.message.append(buffer, static_cast<std::size_t>(got));
    }
}

class Listener {
public:
    Listener(Bound bound, std::string path, std::chrono::milliseconds peer_timeout, SecondInstanceCallback callback,
             std::weak_ptr<detail::AppCore> app)
        : socket_(std::move(bound.socket)),
          file_(bound.file),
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

    // Only the socket that this instance bound: after a cleaner of /tmp took it away, the
    // path may hold the socket of a newer instance, which must outlive this one.
    void remove_socket_file() {
        std::call_once(removed_, [this] { unlink_if_same(path_, file_); });
    }

    // One loop serves every sender at once, so that a sender which stalls holds up nobody;
    // each one still has its time and size limits.
    void serve() {
        std::deque<Peer> peers;  // oldest first
        std::vector<pollfd> fds;
        for (;;) {
            fds.assign({{wake_read_.get(), POLLIN, 0}, {socket_.get(), POLLIN, 0}});
            for (const auto& peer : peers) fds.push_back({peer.fd.get(), POLLIN, 0});
            int ready = ::poll(fds.data(), fds.size(), poll_timeout(peers));
            if (ready < 0 && errno != EINTR) return;
            if (ready < 0) continue;
            if (fds[0].revents != 0) return;

            // Readable peers first, by their place in `fds`, before the table changes.
            std::vector<bool> finished(peers.size(), false);
            for (std::size_t i = 0; i < peers.size(); ++i)
                if (fds[i + 2].revents != 0) finished[i] = advance(peers[i]) != Read::More;
            const auto now = Clock::now();
            std::size_t kept = 0;
            for (std::size_t i = 0; i < peers.size(); ++i)
                if (!finished[i] && peers[i].deadline > now) {
                    if (kept != i) peers[kept] = std::move(peers[i]);
                    ++kept;
                }
            peers.resize(kept);

            if ((fds[1].revents & POLLIN) != 0)
                accept_pending(peers);
            else if (fds[1].revents != 0)
                return;
        }
    }

private:
    [[nodiscard]] static int poll_timeout(const std::deque<Peer>& peers) {
        if (peers.empty()) return -1;
        auto earliest = peers.front().deadline;
        for (const auto& peer : peers) earliest = std::min(earliest, peer.deadline);
        auto left = std::chrono::ceil<std::chrono::milliseconds>(earliest - Clock::now()).count();
        return static_cast<int>(std::clamp<decltype(left)>(left, 0, 60'000));
    }

    // Reads what has come; a message that is complete is handed over here.
    Read advance(Peer& peer) {
        auto read = read_available(peer);
        if (read == Read::Done) {
            peer.fd.reset();
            if (auto launch = detail::parse_second_launch_message(peer.message)) deliver(std::move(*launch));
        }
        return read;
    }

    void accept_pending(std::deque<Peer>& peers) {
        for (;;) {
            Fd fd(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (!fd) {
                if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
                return;  // EAGAIN: the backlog is empty; anything else: tried again at the next wake
            }
            // The paths in a message are read and sent to the remote service: only the
            // user's own later launches may hand them over.
            if (peer_user(fd.get()) != ::geteuid()) continue;
            Peer peer{std::move(fd), {}, Clock::now() + peer_timeout_};
            // A launch has usually sent everything and closed by now.
            if (advance(peer) != Read::More) continue;
            if (peers.size() >= MAX_PEERS) {
                (void)advance(peers.front());  // what it has sent in full still counts
                peers.pop_front();
            }
            peers.push_back(std::move(peer));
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
    const FileIdentity file_;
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
        if (!listener_) return;
        listener_->stop();
        listener_->remove_socket_file();
    }

    [[nodiscard]] std::string_view name() const override { return "single-instance"; }

    // Before the toolkit, so that a launch which hands over costs next to nothing.
    Result<void> prepare(const App& app) override {
        path_ = single_instance_socket_path(app_context(app).config.identifier);
        alone_ = !unix_address(path_) || look_for_instance(path_) == Found::Alone;
        return {};
    }

    // The path is taken only here, once the toolkit is up: a launch that fails before (no
    // display) must not have taken in other launches' files.
    Result<void> initialize(const App& app, const nlohmann::json*) override {
        if (alone_) return {};
        auto bound = claim(path_);
        if (!bound) return {};
        listener_ =
            std::make_shared<Listener>(std::move(*bound), path_, peer_timeout_, callback_, app.core().weak_from_this());
        auto listener = listener_;
        if (!listener_->usable() || !app_spawn(app, [listener] { listener->serve(); })) {
            listener_->remove_socket_file();
            listener_.reset();
        }
        return {};
    }

    void on_run_event(const App&, const RunEvent& event) override {
        if (!listener_ || !std::holds_alternative<RunEvent::Exit>(event.kind)) return;
        listener_->remove_socket_file();
        listener_->stop();
    }

private:
    enum class Found { Nobody, Alone };

    // Hands over and exits when an instance of this user listens at `path`. Nobody: the path
    // is free, or holds a file of ours that no instance serves (`stale` then names it).
    static Found look_for_instance(const std::string& path, std::optional<FileIdentity>* stale = nullptr) {
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0) return errno == ENOENT ? Found::Nobody : Found::Alone;
        // Whatever another user put at the path is theirs: not told anything, not removed.
        if (status.st_uid != ::geteuid()) {
            say_alone(path, "belongs to another user");
            return Found::Alone;
        }
        if (S_ISSOCK(status.st_mode) && !connect_and_hand_over(path)) return Found::Alone;
        if (stale) *stale = identity_of(status);
        return Found::Nobody;
    }

    // Looked for again right before listening, as an instance may have started since the
    // first look: the listening socket of a new instance, or nothing when this launch runs
    // without one.
    static std::optional<Bound> claim(const std::string& path) {
        std::optional<FileIdentity> stale;
        if (look_for_instance(path, &stale) == Found::Alone) return std::nullopt;
        // Left by an instance that has gone (or not a socket at all): ours to replace.
        if (stale) unlink_if_same(path, *stale);
        auto bound = listen_at(path);
        if (!bound) return std::nullopt;
        return std::move(*bound);
    }

    // Exits when handed over; true when nobody listens there, false when this launch runs on
    // its own without listening.
    static bool connect_and_hand_over(const std::string& path) {
        auto address = unix_address(path);
        Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!fd) return false;
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0)
            return errno == ENOENT || errno == ECONNREFUSED;
        // The file was ours when looked at; the listener behind it must be ours too.
        if (peer_user(fd.get()) != ::geteuid()) {
            say_alone(path, "is served by another user");
            return false;
        }
        hand_over_and_exit(fd.get());
    }

    [[noreturn]] static void hand_over_and_exit(int fd) {
        auto message = detail::build_second_launch_message(current_directory(), launch_arguments());
        (void)send_all(fd, message);
        ::close(fd);
        std::fflush(nullptr);
        std::_Exit(0);
    }

    SecondInstanceCallback callback_;
    std::chrono::milliseconds peer_timeout_;
    std::string path_;
    bool alone_ = false;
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
