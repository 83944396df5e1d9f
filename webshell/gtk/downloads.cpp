// Downloads of a window's web view: the destination proposal and the finish report.
#include <sys/stat.h>
#include <unistd.h>

#include "download_path.hpp"
#include "gtk_private.hpp"

namespace webshell::gtk {

namespace {

struct DownloadWatch {
    GtkBackend* backend = nullptr;
    std::string url;
    DownloadHandler handler;
    bool refused = false;
    bool failed = false;
    bool reported = false;
};

bool path_exists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

std::string absolute(const std::string& path) {
    if (!path.empty() && path.front() == '/') return path;
    g_autofree char* resolved = g_canonicalize_filename(path.c_str(), nullptr);
    return resolved;
}

gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer data) {
    guarded("decide-destination", [&] {
        auto& watch = *static_cast<DownloadWatch*>(data);
        std::string folder;
        if (auto downloads = watch.backend->download_dir(); downloads) {
            folder = *downloads;
        } else {
            g_autofree char* cwd = g_get_current_dir();
            folder = cwd;
        }
        std::string destination =
            free_download_path(folder, download_file_name(suggested ? suggested : ""), path_exists);

        auto url = Url::parse(watch.url);
        if (url && watch.handler) {
            DownloadEvent event{DownloadEvent::Requested{*url, &destination}};
            if (!watch.handler(WebviewWindow{}, event)) {
                watch.refused = true;
                webkit_download_cancel(download);
                return;
            }
        }
        if (destination.empty()) destination = free_download_path(folder, "download", path_exists);
        webkit_download_set_destination(download, absolute(destination).c_str());
    });
    return TRUE;
}

// WebKit ends a download as a success when the server closes the connection before the
// whole body came: fewer bytes than the response announced is a failure.
bool cut_short(WebKitDownload* download) {
    WebKitURIResponse* response = webkit_download_get_response(download);
    if (!response) return false;
    const guint64 announced = webkit_uri_response_get_content_length(response);
    if (announced == 0) return false;
    // The length of a coded body is the coded one's: the bytes received are decoded.
    if (SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response)) {
        const char* coding = soup_message_headers_get_one(headers, "Content-Encoding");
        if (coding && g_ascii_strcasecmp(coding, "identity") != 0) return false;
    }
    return webkit_download_get_received_data_length(download) < announced;
}

void on_failed(WebKitDownload*, GError*, gpointer data) {
    static_cast<DownloadWatch*>(data)->failed = true;
}

void on_finished(WebKitDownload* download, gpointer data) {
    guarded("download finished", [&] {
        auto& watch = *static_cast<DownloadWatch*>(data);
        if (watch.reported || watch.refused || !watch.handler) return;
        watch.reported = true;
        auto url = Url::parse(watch.url);
        if (!url) return;
        std::optional<std::string> path;
        if (const char* destination = webkit_download_get_destination(download); destination && *destination) {
            // Some versions answer a file URI here; the handler wants a path.
            if (g_str_has_prefix(destination, "file://")) {
                if (g_autofree char* file = g_filename_from_uri(destination, nullptr, nullptr)) path = file;
            } else {
                path = destination;
            }
        }
        if (!watch.failed && cut_short(download)) {
            watch.failed = true;
            // What came is not the file: nothing stays under its name.
            if (path) (void)::unlink(path->c_str());
        }
        if (watch.backend->exiting()) return;
        DownloadEvent event{DownloadEvent::Finished{*url, path, !watch.failed}};
        (void)watch.handler(WebviewWindow{}, event);
    });
}

}  // namespace

void GtkBackend::download_started(WebKitDownload* download) {
    NativeWindow* window = native_window_of_view(webkit_download_get_web_view(download));
    // Downloads of other views (a page's own windows) keep WebKit's behaviour.
    if (!window || !window->on_download) return;
    auto* watch = new DownloadWatch;
    watch->backend = this;
    watch->handler = window->on_download;
    WebKitURIRequest* request = webkit_download_get_request(download);
    watch->url = request && webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "";
    g_object_set_data_full(G_OBJECT(download), "webshell-download", watch,
                           [](gpointer p) { delete static_cast<DownloadWatch*>(p); });
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), watch);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), watch);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), watch);
}

}  // namespace webshell::gtk
