// A small HTTPS server on 127.0.0.1 for tests: one connection at a time, each answered by a
// handler and then closed. Its certificate is self-signed and made once per test process.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace test_support {

struct SeenRequest {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // names in lower case
};

struct Reply {
    int status = 200;
    std::string reason = "OK";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    bool send_length = true;  // false: the body ends when the connection closes
    // Sends this many bytes of the body, then nothing more until the client hangs up.
    std::optional<std::size_t> stall_after;
};

// The key and certificate, made with the openssl tool into a folder removed at exit.
class TestCertificate {
public:
    static const TestCertificate& get() {
        static TestCertificate certificate;
        return certificate;
    }
    std::string cert;
    std::string key;

private:
    TestCertificate() {
        // mkdtemp writes the final name over the Xs, so this must be a writable array.
        char pattern[] = "/tmp/test-cert-XXXXXX";
        if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
        cert = dir_ + "/cert.pem";
        key = dir_ + "/key.pem";
        std::string command =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
            " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
            key + " -out " + cert + " >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl could not make a certificate");
    }
    ~TestCertificate() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    std::string dir_;
};

// Serves from one background thread, started by the constructor and joined by the destructor. The
// handler runs on that thread, so state it shares with the test needs its own synchronisation.
// requests_ is guarded by mutex_ because both threads touch it; the context, listener and port are
// set before the thread starts.
class HttpsServer {
public:
    using Handler = std::function<Reply(const SeenRequest&)>;

    explicit HttpsServer(Handler handler) : handler_(std::move(handler)) {
        // A client that hangs up early must not end the test process.
        std::signal(SIGPIPE, SIG_IGN);
        const auto& certificate = TestCertificate::get();
        context_ = SSL_CTX_new(TLS_server_method());
        if (!context_ || SSL_CTX_use_certificate_file(context_, certificate.cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_use_PrivateKey_file(context_, certificate.key.c_str(), SSL_FILETYPE_PEM) != 1)
            throw std::runtime_error("TLS set-up failed");
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port stays 0, so the system picks a free one and parallel tests do not collide;
        // getsockname then reads it back for url().
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("could not listen on 127.0.0.1");
        port_ = ntohs(address.sin_port);
        // Started last, once the socket listens and the members are built, since serve() uses them
        // at once.
        thread_ = std::thread([this] { serve(); });
    }

    // The order matters: shutting down the listener makes the blocked accept fail, which ends
    // serve(); join waits for an answer in progress; only then are the socket and the context
    // released. A client held by stall_after must hang up first, or join keeps waiting for it.
    ~HttpsServer() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
        SSL_CTX_free(context_);
    }

    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    [[nodiscard]] std::string url(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(port_) + path;
    }
    // The certificate is self-signed, so a client accepts the server by taking this same file as
    // its authority.
    [[nodiscard]] static std::string ca_file() { return TestCertificate::get().cert; }
    [[nodiscard]] std::vector<SeenRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void serve() {
        while (true) {
            int connection = ::accept(listener_, nullptr, nullptr);
            if (connection < 0) return;
            SSL* ssl = SSL_new(context_);
            SSL_set_fd(ssl, connection);
            // After a failed handshake, such as with a client that rejects the certificate, no
            // request is recorded and the loop goes on.
            if (SSL_accept(ssl) == 1) answer(ssl);
            SSL_free(ssl);
            ::close(connection);
        }
    }

    void answer(SSL* ssl) {
        std::string head;
        char buffer[4096];
        // The head may arrive in several reads; a client that closes before the blank line gets no
        // answer and leaves no record.
        while (head.find("\r\n\r\n") == std::string::npos) {
            int got = SSL_read(ssl, buffer, sizeof buffer);
            if (got <= 0) return;
            head.append(buffer, static_cast<std::size_t>(got));
        }
        SeenRequest request = parse(head);
        {
            // Recorded before the handler runs, and the lock is released first, so a handler may
            // itself call requests().
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        Reply reply = handler_(request);
        std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
        for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
        // The length is that of the whole body even with stall_after: a 10-byte body stalled at 4
        // announces 10, and the client waits for 6 more.
        if (reply.send_length) out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
        out += "Connection: close\r\n\r\n";
        out += reply.stall_after ? reply.body.substr(0, *reply.stall_after) : reply.body;
        // Pieces are at most 16,384 bytes, the most a TLS record carries: 40,000 bytes go out as
        // 16,384, 16,384 and 7,232.
        for (std::size_t sent = 0; sent < out.size();) {
            int wrote =
                SSL_write(ssl, out.data() + sent, static_cast<int>(std::min<std::size_t>(out.size() - sent, 16384)));
            if (wrote <= 0) return;
            sent += static_cast<std::size_t>(wrote);
        }
        if (reply.stall_after)
            while (SSL_read(ssl, buffer, sizeof buffer) > 0) {
            }
        SSL_shutdown(ssl);
    }

    static SeenRequest parse(const std::string& head) {
        SeenRequest request;
        std::size_t line_end = head.find("\r\n");
        std::string first = head.substr(0, line_end);
        auto space = first.find(' ');
        request.method = first.substr(0, space);
        // The target lies between the first and the last space: in "GET /a HTTP/1.1" these are at
        // 3 and 6, which gives 2 characters from position 4.
        request.target = first.substr(space + 1, first.rfind(' ') - space - 1);
        for (std::size_t at = line_end + 2; at < head.size();) {
            std::size_t end = head.find("\r\n", at);
            std::string line = head.substr(at, end - at);
            at = end + 2;
            auto colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string name = line.substr(0, colon);
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
            auto value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            // A repeated header keeps its last value.
            request.headers[name] = value;
        }
        return request;
    }

    Handler handler_;
    SSL_CTX* context_ = nullptr;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<SeenRequest> requests_;
};

}  // namespace test_support
