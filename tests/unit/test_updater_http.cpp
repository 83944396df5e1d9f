/*
 * Runs the HTTP updater against a local HTTPS server with scripted replies. A check fetches a
 * manifest from the endpoints in turn and offers an update only when its version is newer. A
 * download streams the package through the chunk callback, reports its completion, and only then
 * verifies the signature and installs. Several tests use that order: an unusable signature lets
 * the whole transfer run and stops it before any bundle is touched. The last test goes through the
 * full sequence with a package really signed by minisign.
 */
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/child_process.hpp"
#include "support/http_server.hpp"
#include "support/programmes.hpp"
#include "updater_internal.hpp"
#include "webshell/updater.hpp"

namespace {

using namespace webshell;
using test_support::HttpsServer;
using test_support::Reply;
using test_support::SeenRequest;

// A fragment without braces, to be spliced into a manifest after its version. The checks using it
// never fetch that address, as a check reads only the manifest.
const std::string ENTRY = R"("url":"https://d/p.tar.gz","signature":"c2ln")";

// Version 1.3.1 is the baseline that the offered versions are compared with. The CA file is
// required because the system's store does not know the test server's certificate. Limits keep
// their defaults, so a test that needs small ones sets them itself.
UpdaterConfig config_for(std::vector<std::string> endpoints) {
    UpdaterConfig config;
    config.endpoints = std::move(endpoints);
    config.current_version = *SemVer::parse("1.3.1");
    config.user_agent = "test-agent/1.3.1";
    config.ca_file = HttpsServer::ca_file();
    return config;
}

TEST(UpdaterCheck, AnswersOfTheEndpoint) {
    // An empty error means that the check must succeed; offered then separates an update from a
    // successful check with nothing to offer.
    struct Case {
        std::string name;
        Reply reply;
        std::optional<std::string> offered;  // the version, or nothing offered
        std::string error;                   // part of the error text, when the check fails
    };
    // A leading v is removed from the version. 1.3.1-beta ranks below 1.3.1 in semantic
    // versioning, so it is not offered. A 204 means no update, while a 200 with an empty body is
    // an error. The last manifest fails for want of this platform although its version 1.0.0 is
    // older than the installed one, so a missing platform is an error even when there would be
    // nothing to offer.
    const Case cases[] = {
        {"newer", {200, "OK", R"({"version":"1.3.2",)" + ENTRY + "}"}, "1.3.2", ""},
        {"v prefix", {200, "OK", R"({"version":"v1.4.0",)" + ENTRY + "}"}, "1.4.0", ""},
        {"same", {200, "OK", R"({"version":"1.3.1",)" + ENTRY + "}"}, std::nullopt, ""},
        {"pre-release", {200, "OK", R"({"version":"1.3.1-beta",)" + ENTRY + "}"}, std::nullopt, ""},
        {"no content", {204, "No Content", ""}, std::nullopt, ""},
        {"other 2xx", {203, "Non-Authoritative Information", R"({"version":"2.0.0",)" + ENTRY + "}"}, "2.0.0", ""},
        {"empty 200", {200, "OK", ""}, std::nullopt, "Invalid release JSON"},
        {"server error",
         {500, "Internal Server Error", "oops"},
         std::nullopt,
         "Could not fetch a valid release JSON from the remote"},
        {"no platform",
         {200, "OK", R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"https://d/p","signature":"s"}}})"},
         std::nullopt,
         "darwin-x86_64-app"},
    };
    for (const auto& c : cases) {
        // A server per case; its handler refers to c, which outlives it within the iteration.
        HttpsServer server([&](const SeenRequest&) { return c.reply; });
        auto result = make_http_updater(config_for({server.url("/latest.json")}))->check();
        if (!c.error.empty()) {
            ASSERT_FALSE(result) << c.name;
            // Only a part is compared, because the message may carry more detail around it.
            EXPECT_NE(result.error().message.find(c.error), std::string::npos)
                << c.name << ": " << result.error().message;
            continue;
        }
        ASSERT_TRUE(result) << c.name << ": " << result.error().message;
        // Compared first and fatally, so that the dereference below cannot meet an empty optional.
        ASSERT_EQ(result->has_value(), c.offered.has_value()) << c.name;
        if (c.offered) {
            EXPECT_EQ((*result)->version, *c.offered) << c.name;
        }
    }
}

TEST(UpdaterCheck, RequestCarriesRenderedAddressAcceptAndAgent) {
    HttpsServer server([](const SeenRequest&) { return Reply{204, "No Content", ""}; });
    // Placeholders are replaced both in plain form and with their braces percent-encoded. The plus
    // sign of 1.3.1+build.5 must arrive as %2B, since a bare one may be read as a space by a
    // server.
    auto config = config_for({server.url("/u/{{target}}/%7B%7Barch%7D%7D/{{current_version}}")});
    config.current_version = *SemVer::parse("1.3.1+build.5");
    config.headers = {{"X-Channel", "stable"}};
    ASSERT_TRUE(make_http_updater(config)->check());

    // A configured accept header takes the place of the default application/json, as the second
    // recorded request shows.
    config.headers = {{"accept", "text/plain"}};
    ASSERT_TRUE(make_http_updater(config)->check());

    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].target, "/u/darwin/x86_64/1.3.1%2Bbuild.5");
    EXPECT_EQ(seen[0].headers["accept"], "application/json");
    EXPECT_EQ(seen[0].headers["user-agent"], "test-agent/1.3.1");
    EXPECT_EQ(seen[0].headers["x-channel"], "stable");
    EXPECT_EQ(seen[1].headers["accept"], "text/plain");
}

TEST(UpdaterCheck, EndpointsAreTriedInOrder) {
    // Any target without a rule of its own, /good included, answers with a valid manifest for
    // 1.5.0.
    HttpsServer server([](const SeenRequest& request) {
        if (request.target == "/missing") return Reply{404, "Not Found", ""};
        if (request.target == "/broken") return Reply{200, "OK", "{"};
        if (request.target == "/moved") return Reply{302, "Found", "", {{"Location", "/good"}}};
        return Reply{200, "OK", R"({"version":"1.5.0",)" + ENTRY + "}"};
    });
    // The 404 moves the check on to the second endpoint, whose redirect is followed to /good.
    auto offered = make_http_updater(config_for({server.url("/missing"), server.url("/moved")}))->check();
    ASSERT_TRUE(offered && *offered);
    EXPECT_EQ((*offered)->version, "1.5.0");

    // An invalid manifest is remembered past later endpoints that only answer with a bad status.
    auto failed = make_http_updater(config_for({server.url("/broken"), server.url("/missing")}))->check();
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().message.find("not JSON"), std::string::npos);

    // An unreachable endpoint is remembered too, and a later good one wins.
    auto recovered = make_http_updater(config_for({"https://127.0.0.1:1/latest.json", server.url("/good")}))->check();
    EXPECT_TRUE(recovered && *recovered);
}

TEST(UpdaterCheck, PlainHttpAndUntrustedServersAreRefused) {
    HttpsServer server([](const SeenRequest&) { return Reply{204, "No Content", ""}; });
    auto plain = make_http_updater(config_for({"http://127.0.0.1:1/latest.json"}))->check();
    ASSERT_FALSE(plain);
    // The text matters here: a failed connection to that port would be an error too, but only the
    // refusal of the scheme mentions HTTPS.
    EXPECT_NE(plain.error().message.find("only HTTPS"), std::string::npos);

    auto config = config_for({server.url("/latest.json")});
    config.ca_file.reset();  // the system's store does not know the test certificate
    EXPECT_FALSE(make_http_updater(config)->check());
    // The certificate is rejected during the TLS handshake, before a request is sent, so the
    // server has recorded none.
    EXPECT_TRUE(server.requests().empty());
}

TEST(UpdaterDownload, StatusOutsideSuccessGivesTheExactText) {
    struct Case {
        Reply reply;
        std::string error;
    };
    // The standard phrase whatever the server says; an empty phrase is what HTTP/2 gives.
    const Case cases[] = {
        {{404, "Not Found", "nothing here"}, "`Download request failed with status: 404 Not Found`"},
        {{503, "Busy Now", ""}, "`Download request failed with status: 503 Service Unavailable`"},
        {{410, "", ""}, "`Download request failed with status: 410 Gone`"},
        {{599, "Custom", ""}, "`Download request failed with status: 599`"},
    };
    for (const auto& c : cases) {
        HttpsServer server([&](const SeenRequest&) { return c.reply; });
        // The update is filled in by hand: a download needs no earlier check on the same updater.
        Update update;
        update.download_url = server.url("/p.tar.gz");
        update.version = "1.4.0";
        std::size_t chunks = 0;
        bool finished = false;
        auto config = config_for({});
        config.executable_path = "/nowhere/X.app/Contents/MacOS/X";
        auto result = make_http_updater(config)->download_and_install(
            update, [&](std::size_t, std::optional<std::uint64_t>) { ++chunks; }, [&] { finished = true; });
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, c.error);
        // The body of an error reply, such as "nothing here", must not reach the caller as if it
        // were package data, nor count as a finished download.
        EXPECT_EQ(chunks, 0u);
        EXPECT_FALSE(finished);
        // A download asks for raw bytes, where a check asks for JSON.
        EXPECT_EQ(server.requests().at(0).headers["accept"], "application/octet-stream");
    }
}

TEST(UpdaterDownload, StandardReasonPhrases) {
    struct Case {
        long status;
        std::string text;
    };
    // 413 has its current name, not the older Payload Too Large. The last three have no phrase and
    // give only the number: 299 is unassigned, the standard leaves 418 unused, and 0 is no HTTP
    // status.
    const Case cases[] = {
        {100, "100 Continue"},
        {226, "226 IM Used"},
        {308, "308 Permanent Redirect"},
        {413, "413 Content Too Large"},
        {451, "451 Unavailable For Legal Reasons"},
        {511, "511 Network Authentication Required"},
        {299, "299"},
        {418, "418"},
        {0, "0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(updater_detail::download_status_error(c.status),
                  "`Download request failed with status: " + c.text + "`");
}

// The download of `reply` with `config`: its result, the bytes the callbacks saw and whether
// the body was reported complete.
struct Downloaded {
    Result<void> result;
    std::size_t received = 0;
    bool finished = false;
};

// The server lives for the length of the call, which is enough because download_and_install has
// finished with it when it returns. Even a complete transfer gives an error result here, so
// callers look at finished and received to tell how far it went.
Downloaded download(const Reply& reply, UpdaterConfig config) {
    HttpsServer server([&](const SeenRequest&) { return reply; });
    Update update;
    update.download_url = server.url("/p.tar.gz");
    update.version = "1.4.0";
    update.signature = "@";  // a complete download then stops at the signature check
    // Declared before the call because the callbacks write into it while the transfer runs; the
    // result is stored once it ends.
    Downloaded out;
    out.result = make_http_updater(std::move(config))
                     ->download_and_install(
                         update, [&](std::size_t length, std::optional<std::uint64_t>) { out.received += length; },
                         [&] { out.finished = true; });
    return out;
}

TEST(UpdaterDownload, PackageCapIsKeptWithOrWithoutALength) {
    auto capped = config_for({});
    capped.limits.package_bytes = 1000;
    // send_length is off so that the hand-written header is the only length sent. It claims 1 TiB
    // for a body of one byte, which the default cap of 512 MiB must refuse from the header alone.
    Reply announced{200, "OK", "x"};
    announced.send_length = false;
    announced.headers = {{"Content-Length", "1099511627776"}};
    // With no length given, the cap can only be noticed by counting the bytes as they come.
    Reply unannounced{200, "OK", std::string(300000, 'x')};
    unannounced.send_length = false;
    struct Case {
        std::string name;
        Reply reply;
        UpdaterConfig config;
        std::string error;
        // An upper bound, since the way the network splits the body decides how much is passed on
        // before the cap is met.
        std::size_t received;  // at most, by the callbacks
    };
    const Case cases[] = {
        // Refused before any of the body is read.
        {"announced above the cap", announced, config_for({}),
         "The update package is larger than 512 MiB (the server announces 1099511627776 bytes)", 0},
        {"sent past the cap", unannounced, capped, "The update package is larger than 1000 bytes", 1000},
    };
    for (const auto& c : cases) {
        auto got = download(c.reply, c.config);
        ASSERT_FALSE(got.result) << c.name;
        EXPECT_EQ(got.result.error().message, c.error) << c.name;
        EXPECT_LE(got.received, c.received) << c.name;
        EXPECT_FALSE(got.finished) << c.name;
    }
    // At the cap exactly, the download completes.
    capped.limits.package_bytes = 300000;
    // The limit is inclusive: 300000 bytes pass under a cap of 300000. The result is not tested
    // because the signature check fails afterwards. The change does not disturb the cases above,
    // which hold copies of the configuration.
    auto whole = download(unannounced, capped);
    EXPECT_TRUE(whole.finished);
    EXPECT_EQ(whole.received, 300000u);
}

// A server that goes silent mid-body ends the download with an error, not a hang.
TEST(UpdaterDownload, StalledServerEndsInAnError) {
    Reply stalled{200, "OK", std::string(100000, 'x')};
    // The server sends 1000 of the 100000 bytes and then goes quiet. The stall time is cut to one
    // second to keep the test short.
    stalled.stall_after = 1000;
    auto config = config_for({});
    config.limits.stall_time = std::chrono::seconds(1);
    auto got = download(stalled, config);
    ASSERT_FALSE(got.result);
    EXPECT_NE(got.result.error().message.find("too slow"), std::string::npos) << got.result.error().message;
    // What came before the silence has reached the callback, but the body is never reported
    // complete.
    EXPECT_EQ(got.received, 1000u);
    EXPECT_FALSE(got.finished);

    // The same limit covers the manifest request of a check. A new server is needed, as the one
    // inside download() is gone.
    HttpsServer server([&](const SeenRequest&) { return stalled; });
    config.endpoints = {server.url("/latest.json")};
    EXPECT_FALSE(make_http_updater(config)->check());
}

// An allocation that fails is an error of the download, not an exception.
TEST(UpdaterDownload, OutOfMemoryIsAnError) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the address sanitizer stops the process on an allocation failure instead of throwing";
#endif
    Reply large{200, "OK", "x"};
    large.send_length = false;
    // 400 MiB is below the default cap of 512 MiB, so the size is not refused, but it exceeds the
    // 128 MiB of spare address space granted below. The allocation for the package therefore
    // fails.
    large.headers = {{"Content-Length", std::to_string(400 << 20)}};
    HttpsServer server([&](const SeenRequest&) { return large; });
    // The limit is lowered in a child process because it would otherwise hold for all the tests
    // that follow. The child sends its message back through the pipe and its outcome through the
    // exit status.
    auto [status, said] = test_support::in_child([&](int pipe) {
        // Room for the client's own needs, not for the announced package.
        rlimit limit{};
        ::getrlimit(RLIMIT_AS, &limit);
        // The first field of statm is the total virtual size in pages. RLIMIT_AS limits that same
        // quantity, so the new limit is the present size plus 128 MiB; counting from resident
        // memory could put it below what is already mapped.
        std::ifstream statm("/proc/self/statm");
        std::size_t pages = 0;
        statm >> pages;
        limit.rlim_cur = pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) + (128 << 20);
        ::setrlimit(RLIMIT_AS, &limit);
        Update update;
        update.download_url = server.url("/p.tar.gz");
        update.version = "1.4.0";
        // Both callbacks are null: the caller may leave them out.
        auto result = make_http_updater(config_for({}))->download_and_install(update, nullptr, nullptr);
        test_support::say(pipe, result ? "downloaded" : result.error().message);
        ::_exit(result ? 0 : 1);
    });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(said, "Out of memory");
}

TEST(UpdaterCheck, ManifestCapIsKeptWithOrWithoutALength) {
    // The 200 letters of the notes alone take the manifest past the cap of 100 bytes.
    const std::string body = R"({"version":"1.3.2",)" + ENTRY + R"(,"notes":")" + std::string(200, 'n') + R"("})";
    // The refusal must read the same whether the size is known from the header or only found while
    // reading.
    for (bool send_length : {true, false}) {
        HttpsServer server([&](const SeenRequest&) {
            Reply reply{200, "OK", body};
            reply.send_length = send_length;
            return reply;
        });
        auto config = config_for({server.url("/latest.json")});
        config.limits.manifest_bytes = 100;
        auto refused = make_http_updater(config)->check();
        ASSERT_FALSE(refused) << send_length;
        EXPECT_EQ(refused.error().message, "The release JSON is larger than 100 bytes");
        // A manifest exactly as long as the cap is still accepted.
        config.limits.manifest_bytes = body.size();
        auto read = make_http_updater(config)->check();
        EXPECT_TRUE(read && *read) << send_length;
    }
}

// A download that would be refused is not offered.
TEST(UpdaterCheck, PlainHttpDownloadIsRefusedAtTheCheck) {
    // Covers both places where an address can stand, at the top level and under a platform. The
    // capital HTTP shows that the scheme is recognised whatever its case.
    const std::string cases[] = {
        R"({"version":"1.4.0","url":"http://d/p.tar.gz","signature":"s"})",
        R"({"version":"1.4.0","platforms":{"darwin-x86_64":{"url":"HTTP://d/p.tar.gz","signature":"s"}}})",
    };
    for (const auto& body : cases) {
        HttpsServer server([&](const SeenRequest&) { return Reply{200, "OK", body}; });
        auto result = make_http_updater(config_for({server.url("/latest.json")}))->check();
        ASSERT_FALSE(result) << body;
        EXPECT_NE(result.error().message.find("only HTTPS addresses are allowed"), std::string::npos)
            << result.error().message;
    }
}

TEST(UpdaterDownload, ChunksReportTheTotalOnlyWhenAnnounced) {
    const std::string body(300000, 'x');
    for (bool send_length : {true, false}) {
        HttpsServer server([&](const SeenRequest&) {
            Reply reply{200, "OK", body};
            reply.send_length = send_length;
            return reply;
        });
        Update update;
        update.download_url = server.url("/p.tar.gz");
        update.version = "1.4.0";
        update.signature = "@";  // the download completes, then the signature check stops it
        std::size_t received = 0;
        std::vector<std::optional<std::uint64_t>> totals;
        int finished = 0;
        auto result = make_http_updater(config_for({}))
                          ->download_and_install(
                              update,
                              [&](std::size_t length, std::optional<std::uint64_t> total) {
                                  // No chunk may arrive once completion has been reported.
                                  EXPECT_EQ(finished, 0);
                                  received += length;
                                  totals.push_back(total);
                              },
                              [&] { ++finished; });
        // The error expected here comes from the signature, after the transfer, so the counts
        // below are those of a full download.
        ASSERT_FALSE(result);
        EXPECT_EQ(received, body.size());
        EXPECT_EQ(finished, 1);
        // Without at least one chunk, the loop below would pass without testing anything.
        ASSERT_FALSE(totals.empty());
        for (const auto& total : totals)
            EXPECT_EQ(total, send_length ? std::optional<std::uint64_t>(body.size()) : std::nullopt);
    }
}

}  // namespace

namespace {

using test_support::installed;
using test_support::run;

// Binary mode keeps the bytes of archives as they are. A file that cannot be opened comes back as
// an empty string.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The length is passed explicitly, so NUL bytes are encoded too. GLib allocates the text, which
// has to be copied before g_free releases it.
std::string base64(const std::string& bytes) {
    gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string out(text);
    g_free(text);
    return out;
}

// From the manifest to the new bundle in place, with a package made by tar and signed by minisign.
TEST(UpdaterFlow, CheckDownloadVerifyAndInstall) {
    if (!installed("minisign") || !installed("tar")) GTEST_SKIP() << "minisign or tar missing";
    namespace fs = std::filesystem;
    // A writable array, because mkdtemp replaces the X's in place with the name it creates.
    char pattern[] = "/tmp/updater-flow-XXXXXX";
    fs::path root = mkdtemp(pattern);
    fs::create_directories(root / "installed/X.app/Contents/MacOS");
    std::ofstream(root / "installed/X.app/Contents/MacOS/X") << "old";
    // The packaged bundle has another name than the installed one. The new contents must still end
    // up under X.app, where the last part of the path is read again.
    fs::create_directories(root / "release/Built.app/Contents/MacOS");
    std::ofstream(root / "release/Built.app/Contents/MacOS/X") << "new";
    // A file written by ofstream is not executable; tar carries the added mode into the package.
    fs::permissions(root / "release/Built.app/Contents/MacOS/X", fs::perms::owner_exec, fs::perm_options::add);
    ASSERT_TRUE(run({"tar", "-czf", (root / "p.tar.gz").string(), "-C", (root / "release").string(), "Built.app"}));
    // -W makes a key without a password, so signing does not stop at a prompt.
    ASSERT_TRUE(run({"minisign", "-G", "-W", "-p", (root / "k.pub").string(), "-s", (root / "k.key").string()}));
    // The trusted comment given with -t is covered by the signature. Its version field ties the
    // package to 1.4.0, which the refusal at the end of the test relies on.
    ASSERT_TRUE(run({"minisign", "-S", "-s", (root / "k.key").string(), "-m", (root / "p.tar.gz").string(), "-t",
                     "timestamp:1\tversion:1.4.0"}));
    const std::string archive = read_file(root / "p.tar.gz");
    const std::string signature = base64(read_file(root / "p.tar.gz.minisig"));

    // Captured by reference and filled in only after the server exists, since its address is not
    // known before. This must happen ahead of the first request, which reads it into the manifest.
    std::string download_url;
    HttpsServer server([&](const SeenRequest& request) {
        if (request.target == "/p.tar.gz") return Reply{200, "OK", archive};
        return Reply{200, "OK",
                     R"({"version":"1.4.0","pub_date":"2026-01-02T03:04:05Z","platforms":{"darwin-x86_64":{"url":")" +
                         download_url + R"(","signature":")" + signature + R"("}}})"};
    });
    download_url = server.url("/p.tar.gz");
    auto config = config_for({server.url("/latest.json")});
    // Key and signature are each the base64 of the complete minisign file, its comment line
    // included, not just of the encoded line inside.
    config.pubkey = base64(read_file(root / "k.pub"));
    // The updater gets no bundle path, only that of the executable, from which X.app has to be
    // found.
    config.executable_path = (root / "installed/X.app/Contents/MacOS/X").string();
    auto updater = make_http_updater(config);

    auto offered = updater->check();
    ASSERT_TRUE(offered && *offered);
    EXPECT_EQ((*offered)->date, "2026-01-02T03:04:05Z");
    std::size_t received = 0;
    bool finished = false;
    auto installed = updater->download_and_install(
        **offered, [&](std::size_t length, std::optional<std::uint64_t>) { received += length; },
        [&] { finished = true; });
    ASSERT_TRUE(installed) << installed.error().message;
    // The callback lengths add up to the archive as sent, still compressed.
    EXPECT_EQ(received, archive.size());
    EXPECT_TRUE(finished);
    EXPECT_EQ(read_file(root / "installed/X.app/Contents/MacOS/X"), "new");

    // The same package announced as another version is refused before anything is touched.
    auto other = **offered;
    other.version = "1.4.1";
    // A third content, so that the final read can tell an untouched bundle from one installed
    // again, which would say "new".
    std::ofstream(root / "installed/X.app/Contents/MacOS/X") << "current";
    auto refused = updater->download_and_install(other, nullptr, nullptr);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("signed for version 1.4.0"), std::string::npos);
    EXPECT_EQ(read_file(root / "installed/X.app/Contents/MacOS/X"), "current");
    fs::remove_all(root);
}

}  // namespace
