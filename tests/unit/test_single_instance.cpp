/*
 * Tests how a later launch of a program hands its directory and arguments to the instance already
 * running. The message format is checked first on plain byte strings, then over real Unix sockets
 * under /tmp. The socket tests share a fixture that gives each test its own identifier and path;
 * the instance's callback stores launches in a shared Received, which the tests poll through a
 * harness. Launches that could end the process run in forked children that answer by exit status.
 * Cases that act as another user need root and are skipped without it.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "single_instance_message.hpp"
#include "unit/dossier_temporaire.hpp"
#include "webshell/app.hpp"
#include "webshell/facilities.hpp"
#include "webshell/headless.hpp"

namespace {

using namespace std::string_literals;
using webshell::detail::SecondLaunch;

// A message is the directory, a pair of zero bytes, then the arguments with one zero byte between
// them. Only the first pair separates: in "d\0\0a\0\0b" the later pair encloses an empty argument,
// giving "a", "", "b".
TEST(SingleInstanceMessage, ParsesDirectoryAndArguments) {
    struct Case {
        std::string bytes;
        std::optional<SecondLaunch> expected;
    };
    // The s suffix keeps the zero bytes inside each literal; a plain C string would end at the
    // first one. The refused byte sequences are, in order, an invalid byte, an overlong form, a
    // surrogate, a truncated character and a code point above U+10FFFF.
    const Case cases[] = {
        {"/tmp\0\0prog\0a.pdf"s, SecondLaunch{{"prog", "a.pdf"}, "/tmp"}},
        {"/tmp\0\0"s, SecondLaunch{{""}, "/tmp"}},
        {"d\0\0a\0\0b"s, SecondLaunch{{"a", "", "b"}, "d"}},
        {"d\0x\0\0a"s, SecondLaunch{{"a"}, "d\0x"s}},
        {"/r\xc3\xa9p\0\0\xe2\x82\xac\0\xf0\x9d\x84\x9e"s,
         SecondLaunch{{"\xe2\x82\xac", "\xf0\x9d\x84\x9e"}, "/r\xc3\xa9p"}},
        // No pair of zero bytes: nothing is trusted as a directory or an argument.
        {"prog\0a.pdf"s, SecondLaunch{{""}, ""}},
        {""s, SecondLaunch{{""}, ""}},
        // Not UTF-8: dropped.
        {"\xff\0\0a"s, std::nullopt},
        {"d\0\0\xc0\xaf"s, std::nullopt},
        {"d\0\0\xed\xa0\x80"s, std::nullopt},
        {"d\0\0\xe2\x82"s, std::nullopt},
        {"d\0\0\xf4\x90\x80\x80"s, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(webshell::detail::parse_second_launch_message(c.bytes), c.expected)
            << testing::PrintToString(c.bytes);
}

TEST(SingleInstanceMessage, BuildsWhatTheParserReads) {
    EXPECT_EQ(webshell::detail::build_second_launch_message("/tmp", {"prog", "a.pdf"}), "/tmp\0\0prog\0a.pdf"s);
    EXPECT_EQ(webshell::detail::build_second_launch_message("", {}), "\0\0"s);
    // The round trip uses a list that is not empty on purpose: a message that stops right after
    // its pair is read back as one empty argument, so an empty list would not come back equal.
    SecondLaunch launch{{"/usr/bin/prog", "-x", "b c.pdf"}, "/home/u"};
    EXPECT_EQ(webshell::detail::parse_second_launch_message(
                  webshell::detail::build_second_launch_message(launch.cwd, launch.args)),
              launch);
}

// Here the zero byte ends each argument instead of separating them, so "prog\0\0" is two
// arguments, the second empty. An argument that is not UTF-8 becomes an empty string rather than
// vanishing, which keeps "b" at index 2.
TEST(SingleInstanceMessage, CommandLineKeepsPlacesOfArgumentsThatAreNotText) {
    struct Case {
        std::string raw;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"prog\0a.pdf\0"s, {"prog", "a.pdf"}},
        {"prog\0\xff\xfe\0b\0"s, {"prog", "", "b"}},
        {"prog\0\0"s, {"prog", ""}},
        {""s, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(webshell::detail::split_command_line(c.raw), c.args);
}

TEST(SingleInstanceMessage, SocketPathReplacesDotsAndDashes) {
    EXPECT_EQ(webshell::single_instance_socket_path("fr.velnaris.mac"), "/tmp/fr_velnaris_mac_si.sock");
    EXPECT_EQ(webshell::single_instance_socket_path("a-b.c"), "/tmp/a_b_c_si.sock");
}

// ---- over a real socket ------------------------------------------------------------------

struct Received {
    // Guards launches: the callback appends while holding it, and copy() takes its snapshot under
    // it, so a test never reads the vector in the middle of a change.
    std::mutex mutex;
    std::vector<SecondLaunch> launches;
    std::vector<SecondLaunch> copy() {
        std::lock_guard hold(mutex);
        return launches;
    }
};

// The process id keeps test processes running at the same time apart, and the counter keeps the
// tests of one process apart, so no two of them meet on one socket path.
std::string unique_identifier() {
    static std::atomic<int> counter{0};
    return "test.velnaris-si-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

// Connects to `path`; the socket, or -1 with errno set.
int connect_to(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zeroed and at most size - 1 bytes are copied, so the path stays terminated.
    // A path too long for sun_path would be cut short without an error.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        // close() may overwrite errno, and send_as_nobody() reads it afterwards to tell a denied
        // connection from other failures.
        int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// Closing the socket is what marks the end of the message. A true result means only that the
// kernel took all the bytes, not that the listener has read them, so callers still have to wait
// for the launch. MSG_NOSIGNAL turns a vanished peer into a failed send instead of a SIGPIPE that
// would kill the test process.
bool send_message(const std::string& path, const std::string& bytes) {
    int fd = connect_to(path);
    if (fd < 0) return false;
    bool sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    ::close(fd);
    return sent;
}

class SingleInstanceSocket : public testing::Test {
protected:
    void SetUp() override {
        identifier_ = unique_identifier();
        path_ = webshell::single_instance_socket_path(identifier_);
    }
    // app_ is empty when a test never called build(), or kept its instances in local variables.
    // The exit is asked for first and run_pending() then lets the harness work it off; the final
    // unlink clears files that a test placed there itself, and does nothing if the path is already
    // free.
    void TearDown() override {
        if (app_) app_exit(app_, 0);
        harness_.run_pending();
        ::unlink(path_.c_str());
    }

    webshell::Context context() const {
        webshell::Context context;
        context.config.product_name = "Produit";
        context.config.main_binary_name = "Produit";
        context.config.identifier = identifier_;
        context.config.version = "1.0.0";
        return context;
    }

    void build(std::chrono::milliseconds peer_timeout = std::chrono::milliseconds(5000)) {
        app_ = build_with(harness_, received_, peer_timeout);
    }

    // Takes the harness and the record as parameters so that one test can run several instances on
    // the same identifier, and therefore the same path. The callback holds its own shared_ptr, so
    // the record lives as long as the callback does. Returns an empty App when the build fails;
    // EXPECT is used because ASSERT cannot appear in a function that returns a value.
    webshell::App build_with(webshell::headless::Harness& harness, const std::shared_ptr<Received>& received,
                             std::chrono::milliseconds peer_timeout = std::chrono::milliseconds(5000)) {
        webshell::Builder builder;
        builder.plugin(webshell::single_instance(
            [received](const webshell::App&, std::vector<std::string> args, std::string cwd) {
                std::lock_guard hold(received->mutex);
                received->launches.push_back({std::move(args), std::move(cwd)});
            },
            peer_timeout));
        auto built = builder.build(context(), harness.backend());
        EXPECT_TRUE(built) << built.error().message;
        if (!built) return {};
        harness.start(*built, {});
        return *built;
    }

    // Waits for at least count launches, so a surplus one does not make the wait time out; the
    // tests compare the whole list afterwards to catch it.
    bool wait_for(std::size_t count) {
        return harness_.wait_until([&] { return received_->copy().size() >= count; });
    }

    std::string identifier_;
    std::string path_;
    std::shared_ptr<Received> received_ = std::make_shared<Received>();
    // Declared before app_, so it is destroyed after it.
    webshell::headless::Harness harness_;
    webshell::App app_;
};

TEST_F(SingleInstanceSocket, LaterLaunchReachesTheCallbackThroughAnOwnerOnlySocket) {
    build();
    struct stat status {};
    ASSERT_EQ(::stat(path_.c_str(), &status), 0);
    EXPECT_TRUE(S_ISSOCK(status.st_mode));
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(status.st_uid, ::geteuid());

    ASSERT_TRUE(send_message(path_, "/srv\0\0prog\0a.pdf"s));
    // Without a pair of zero bytes the message is still delivered, but with an empty directory and
    // a single empty argument: none of its text reaches the callback.
    ASSERT_TRUE(send_message(path_, "prog-without-pair"s));
    ASSERT_TRUE(wait_for(2));
    EXPECT_EQ(received_->copy(), (std::vector<SecondLaunch>{{{"prog", "a.pdf"}, "/srv"}, {{""}, ""}}));
}

TEST_F(SingleInstanceSocket, MessageThatIsNotTextIsDroppedAndTheNextServed) {
    build();
    // The bad message goes first, so once the good one has arrived, a list holding only the good
    // one shows that the bad one was dropped and did not stop the listener.
    ASSERT_TRUE(send_message(path_, "/srv\0\0\xff"s));
    ASSERT_TRUE(send_message(path_, "/srv\0\0prog"s));
    ASSERT_TRUE(wait_for(1));
    EXPECT_EQ(received_->copy(), (std::vector<SecondLaunch>{{{"prog"}, "/srv"}}));
}

TEST_F(SingleInstanceSocket, StaleSocketFileIsReplacedByTheListener) {
    {
        // bind() creates the file and close() does not remove it, which is how an instance that
        // crashed leaves its path. A plain bind() on that path would fail with EADDRINUSE, so the
        // new instance has to replace the file.
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof(address.sun_path) - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        ::close(fd);  // the file stays behind, and nobody listens on it
    }
    build();
    ASSERT_TRUE(send_message(path_, "/srv\0\0prog"s));
    ASSERT_TRUE(wait_for(1));
}

TEST_F(SingleInstanceSocket, SenderThatNeverClosesDoesNotHoldTheListener) {
    build(std::chrono::milliseconds(100));
    int stalled = connect_to(path_);
    ASSERT_GE(stalled, 0);
    // These four bytes already form a directory and its pair, but the socket stays open, so the
    // message is not finished and must not be delivered.
    ASSERT_EQ(::send(stalled, "/x\0\0", 4, MSG_NOSIGNAL), 4);
    ASSERT_TRUE(send_message(path_, "/srv\0\0prog"s));
    ASSERT_TRUE(wait_for(1));
    EXPECT_EQ(received_->copy(), (std::vector<SecondLaunch>{{{"prog"}, "/srv"}}));
    // Past its time limit the stalled sender is dropped: it can no longer finish a message.
    EXPECT_TRUE(harness_.wait_until([&] { return ::send(stalled, "a", 1, MSG_NOSIGNAL) < 0; }));
    ::close(stalled);
}

// Runs a sender as the unprivileged user "nobody"; its exit status says how far it got.
enum SenderEnd { CONNECTED = 0, CONNECT_DENIED = 2, OTHER = 3 };

// The child leaves through _exit so that it neither runs the test program's exit handlers nor
// flushes buffers copied from the parent.
int send_as_nobody(const std::string& path, const std::string& bytes) {
    pid_t child = ::fork();
    if (child == 0) {
        // The group has to change first: once the user is no longer root, setgid() would be
        // refused.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(OTHER);
        int fd = connect_to(path);
        if (fd < 0) ::_exit(errno == EACCES ? CONNECT_DENIED : OTHER);
        // The listener may drop the connection before the bytes are out: either way it got none.
        (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        ::close(fd);
        ::_exit(CONNECTED);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal has no exit status and is reported as OTHER.
    return WIFEXITED(status) ? WEXITSTATUS(status) : OTHER;
}

TEST_F(SingleInstanceSocket, PeerOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    build();
    // The socket's mode keeps other users out ...
    EXPECT_EQ(send_as_nobody(path_, "/n\0\0nobody"s), CONNECT_DENIED);
    // ... and a peer that gets through all the same is not listened to.
    ASSERT_EQ(::chmod(path_.c_str(), 0666), 0);
    // With mode 0666 the connection itself succeeds, so the refusal now has to come from the
    // listener. CONNECTED says nothing about delivery; the list checked below does.
    EXPECT_EQ(send_as_nobody(path_, "/n\0\0nobody"s), CONNECTED);
    ASSERT_TRUE(send_message(path_, "/srv\0\0prog"s));
    ASSERT_TRUE(wait_for(1));
    EXPECT_EQ(received_->copy(), (std::vector<SecondLaunch>{{{"prog"}, "/srv"}}));
}

TEST_F(SingleInstanceSocket, SocketFileIsRemovedAtExit) {
    build();
    ASSERT_TRUE(std::filesystem::exists(path_));
    app_exit(app_, 0);
    harness_.run_pending();
    EXPECT_FALSE(std::filesystem::exists(path_));
}

// The kernel's own record of this process's command line, split by the same function as in the
// tests above. It holds what a forked child would send as its arguments, program name included.
std::vector<std::string> own_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return webshell::detail::split_command_line(raw);
}

using SingleInstanceSocketDeathTest = SingleInstanceSocket;

TEST_F(SingleInstanceSocketDeathTest, SecondLaunchHandsOverAndEndsWithStatusZero) {
    // The fast style only forks, so the child keeps identifier_ and path_ and finds the parent's
    // instance. The threadsafe style would run the program again under a new process id, which
    // gives another identifier.
    GTEST_FLAG_SET(death_test_style, "fast");
    build();
    EXPECT_EXIT(
        {
            webshell::headless::Harness second;
            webshell::Builder builder;
            builder.plugin(
                webshell::single_instance([](const webshell::App&, std::vector<std::string>, std::string) {}));
            (void)builder.build(context(), second.backend());
            std::fprintf(stderr, "the second launch went on");
            std::_Exit(7);
        },
        testing::ExitedWithCode(0), "");
    // The child has already ended with status 0 here, but that shows only that it stopped; the
    // launch must also arrive in the parent's instance.
    ASSERT_TRUE(wait_for(1));
    auto launches = received_->copy();
    EXPECT_EQ(launches[0].args, own_arguments());
    EXPECT_EQ(launches[0].cwd, std::filesystem::current_path().string());
}

// ---- another user at the path -----------------------------------------------------------

constexpr uid_t NOBODY = 65534;

// lstat() looks at the entry itself and does not follow a symbolic link. Tests compare the result
// before and after to see whether the entry was replaced; nullopt stands for a path with nothing
// there.
std::optional<ino_t> inode_at(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
    return status.st_ino;
}

// A socket at `path` on which the unprivileged user "nobody" listens, from a child process.
// finish() tells what reached it: -1 for no connection, else the number of bytes received.
class ForeignListener {
public:
    explicit ForeignListener(const std::string& path) {
        // ready tells the parent that the child listens, done tells the child to stop waiting, and
        // result carries the count back as a raw long.
        int ready[2], done[2], result[2];
        // `done` is a socket pair so that telling a child which has already ended raises no SIGPIPE.
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, done) != 0 ||
            ::pipe2(result, O_CLOEXEC) != 0)
            return;
        child_ = ::fork();
        if (child_ == 0) {
            if (::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0) ::_exit(3);
            int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
            if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 8) != 0)
                ::_exit(4);
            (void)!::write(ready[1], "r", 1);
            pollfd fds[2] = {{fd, POLLIN, 0}, {done[0], POLLIN, 0}};
            long got = -1;
            // Waits up to 20 s for a connection or for the parent's word on done. If only done
            // fires, got stays -1; after a connection it starts at 0, so a peer that connects and
            // sends nothing is told apart from no peer.
            if (::poll(fds, 2, 20'000) > 0 && fds[0].revents != 0) {
                int peer = ::accept(fd, nullptr, nullptr);
                got = 0;
                char buffer[256];
                pollfd wait_peer{peer, POLLIN, 0};
                // Counts bytes until the peer closes or stays silent for 2 s.
                while (::poll(&wait_peer, 1, 2000) > 0) {
                    auto n = ::read(peer, buffer, sizeof(buffer));
                    if (n <= 0) break;
                    got += n;
                }
            }
            (void)!::write(result[1], &got, sizeof(got));
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(done[0]);
        ::close(result[1]);
        done_ = done[1];
        result_ = result[0];
        char byte = 0;
        // The parent closed its own write end just before, so a child that failed to bind ends
        // this read with 0 bytes instead of blocking it forever, and listening_ stays false.
        listening_ = ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    // Reaps the child when a failed ASSERT leaves the test early. After an explicit finish()
    // child_ is -1, and this call returns at once.
    ~ForeignListener() { (void)finish(); }

    [[nodiscard]] bool listening() const { return listening_; }

    // Wakes the child, reads its count, then reaps it. Returns -2 if there is no child, on a
    // second call, or if the child ended without a full report.
    long finish() {
        if (child_ <= 0) return -2;
        (void)::send(done_, "d", 1, MSG_NOSIGNAL);
        long got = -2;
        if (::read(result_, &got, sizeof(got)) != sizeof(got)) got = -2;
        ::waitpid(child_, nullptr, 0);
        ::close(done_);
        ::close(result_);
        child_ = -1;
        return got;
    }

private:
    pid_t child_ = -1;
    int done_ = -1;
    int result_ = -1;
    bool listening_ = false;
};

// A launch that handed over would end the test's process with status 0, so the launch runs
// in a child that says by its status whether it went on as an instance of its own.
constexpr int WENT_ON_ALONE = 7;

TEST_F(SingleInstanceSocketDeathTest, LaunchTellsNothingToAnotherUsersListenerAndRunsAlone) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    GTEST_FLAG_SET(death_test_style, "fast");
    struct Case {
        const char* what;
        bool file_made_ours;  // the listener is another user's, the file at the path ours
        const char* said;
        long reached;  // what the foreign listener got: -1 no connection, else bytes
    };
    // In the first case the owner of the file already gives the listener away, so no connection is
    // made. In the second the file looks right and only the connected peer shows the other user,
    // hence a connection with 0 bytes. The text is matched against what the launch writes to
    // stderr.
    const Case cases[] = {
        {"another user's socket", false, "belongs to another user", -1},
        {"our file, another user's listener", true, "is served by another user", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ForeignListener foreign(path_);
        ASSERT_TRUE(foreign.listening());
        if (c.file_made_ours) {
            // Changes the owner of the file only; the process listening on it still runs as
            // nobody.
            ASSERT_EQ(::chown(path_.c_str(), 0, 0), 0);
        }
        auto before = inode_at(path_);
        EXPECT_EXIT(
            {
                webshell::headless::Harness harness;
                auto alone = build_with(harness, received_);
                // Not removed, not replaced: the other user's listener stays where it was.
                bool untouched = inode_at(path_) == before;
                if (alone) app_exit(alone, 0);
                harness.run_pending();
                std::_Exit(alone && untouched && inode_at(path_) == before ? WENT_ON_ALONE : 1);
            },
            testing::ExitedWithCode(WENT_ON_ALONE), c.said);
        // The launching child has ended by now, so a connection it made is closed and the count is
        // final.
        EXPECT_EQ(foreign.finish(), c.reached);
        EXPECT_EQ(inode_at(path_), before);
        ::unlink(path_.c_str());
    }
}

TEST_F(SingleInstanceSocketDeathTest, FileOfAnotherUserAtThePathIsLeftInPlace) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    GTEST_FLAG_SET(death_test_style, "fast");
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // owner changes.
    std::ofstream(path_) << "not ours";
    ASSERT_EQ(::chown(path_.c_str(), NOBODY, NOBODY), 0);
    auto before = inode_at(path_);
    EXPECT_EXIT(
        {
            webshell::headless::Harness harness;
            auto alone = build_with(harness, received_);
            if (alone) app_exit(alone, 0);
            harness.run_pending();
            std::_Exit(alone ? WENT_ON_ALONE : 1);
        },
        testing::ExitedWithCode(WENT_ON_ALONE), "belongs to another user");
    EXPECT_EQ(inode_at(path_), before);
    std::ifstream in(path_);
    // The same inode could still have been emptied or overwritten, so the content is checked too.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not ours");
}

// ---- the instance's own socket ------------------------------------------------------------

TEST_F(SingleInstanceSocket, ExitRemovesOnlyTheSocketThisInstanceBound) {
    enum class Replacement { NewerInstance, AnotherUsersFile };
    for (auto replacement : {Replacement::NewerInstance, Replacement::AnotherUsersFile}) {
        // Giving a file to another user takes root. Only this round is left out, so the
        // newer-instance round still runs for ordinary users.
        if (replacement == Replacement::AnotherUsersFile && ::geteuid() != 0) continue;
        SCOPED_TRACE(replacement == Replacement::NewerInstance ? "a newer instance" : "another user's file");
        // Each instance gets its own harness, so the first can be ended and worked off while the
        // newer one goes on running.
        webshell::headless::Harness first_harness;
        auto first = build_with(first_harness, received_);
        ASSERT_TRUE(std::filesystem::exists(path_));
        // A cleaner of /tmp takes the socket away, and something else comes in its place.
        ASSERT_EQ(::unlink(path_.c_str()), 0);
        webshell::headless::Harness newer_harness;
        auto newer_received = std::make_shared<Received>();
        webshell::App newer;
        if (replacement == Replacement::NewerInstance) {
            newer = build_with(newer_harness, newer_received);
        } else {
            std::ofstream(path_) << "theirs";
            ASSERT_EQ(::chown(path_.c_str(), NOBODY, NOBODY), 0);
        }
        // Taken after the replacement is in place: the first instance's exit must leave exactly
        // this entry alone, though it sits at the path the first one had bound.
        auto replaced = inode_at(path_);
        ASSERT_TRUE(replaced);

        app_exit(first, 0);
        first_harness.run_pending();
        EXPECT_EQ(inode_at(path_), replaced);
        if (newer) {
            // The newer instance must still be reachable after the first has gone, and its own
            // exit then does remove the socket, since it bound that one.
            ASSERT_TRUE(send_message(path_, "/srv\0\0prog"s));
            EXPECT_TRUE(newer_harness.wait_until([&] { return newer_received->copy().size() == 1; }));
            app_exit(newer, 0);
            newer_harness.run_pending();
            EXPECT_FALSE(inode_at(path_));
        }
        ::unlink(path_.c_str());
    }
}

// Built by hand instead of through build(), because the window state plugin is needed as well: its
// saved file shows that a termination request runs the plugins' exit work, not just the end of the
// process.
TEST_F(SingleInstanceSocket, TerminationTakesTheExitPath) {
    velnaris::test::DossierTemporaire config;
    harness_.set_config_dir(config.chemin);
    webshell::Builder builder;
    builder.plugin(webshell::single_instance([](const webshell::App&, std::vector<std::string>, std::string) {}));
    builder.plugin(webshell::window_state({}));
    auto built = builder.build(context(), harness_.backend());
    ASSERT_TRUE(built) << built.error().message;
    app_ = *built;
    harness_.start(app_, {});
    ASSERT_TRUE(std::filesystem::exists(path_));

    harness_.termination_requested();
    auto requests = harness_.requests();
    // The harness records what the application asked of it; an exit with code 0 must be among
    // those requests.
    EXPECT_NE(std::ranges::find(requests, webshell::headless::Request{"", "exit", "0"}), requests.end());
    EXPECT_TRUE(std::filesystem::exists(config.chemin + "/" + identifier_ + "/.window-state.json"));
    EXPECT_FALSE(std::filesystem::exists(path_));
}

// ---- many senders ------------------------------------------------------------------------

std::size_t open_descriptors() {
    // The count includes the descriptor opened to list the directory. That happens in both counts,
    // so it cancels out when they are subtracted.
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

TEST_F(SingleInstanceSocket, IdleSendersNeitherHoldALaterLaunchNorPileUp) {
    build();  // each sender may take 5 s
    constexpr std::size_t IDLE = 200;
    // Both ends of each connection live in this process, so an idle sender costs one descriptor
    // here and a second while the instance holds it. If all 200 were held the count would grow by
    // about 400; the limit below allows 234.
    const auto before = open_descriptors();
    std::vector<int> idle;
    for (std::size_t i = 0; i < IDLE; ++i) {
        int fd = connect_to(path_);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::send(fd, "/x\0\0", 4, MSG_NOSIGNAL), 4);
        idle.push_back(fd);
    }
    ASSERT_TRUE(send_message(path_, "/srv\0\0prog\0a.pdf"s));
    // Far below one sender's time limit, let alone 200 of them in a row.
    EXPECT_TRUE(harness_.wait_until([&] { return !received_->copy().empty(); }, std::chrono::milliseconds(1000)));
    // Every idle sender came before the launch, so all were accepted; few are still held.
    EXPECT_LE(open_descriptors() - before, IDLE + 32 + 2);
    auto first = received_->copy();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.front(), (SecondLaunch{{"prog", "a.pdf"}, "/srv"}));
    for (int fd : idle) ::close(fd);
}

// The result of the 4 MiB send is ignored, because the listener may drop the connection midway and
// make it fail or fall short. What counts is that only the small message after it is delivered.
TEST_F(SingleInstanceSocket, OversizedMessageIsDroppedAndTheOthersServed) {
    build();
    (void)send_message(path_, "/srv\0\0prog\0"s + std::string(4 * 1024 * 1024, 'a'));
    ASSERT_TRUE(send_message(path_, "/srv\0\0prog"s));
    ASSERT_TRUE(wait_for(1));
    EXPECT_EQ(received_->copy(), (std::vector<SecondLaunch>{{{"prog"}, "/srv"}}));
}

}  // namespace
