/*
 * Hands a URI to GIO, which starts the default application for it. A path is first made into a
 * file URI, which escapes characters such as spaces.
 */
#include "opener.hpp"

#include <gio/gio.h>

namespace hvn {

namespace {
Status launch(const std::string& uri) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
        // Copied before the GError is freed, because the message belongs to it.
        std::string text = error ? error->message : "unknown error";
        if (error)
            g_error_free(error);
        return err(text);
    }
    return {};
}
} // namespace

Status SystemOpener::open_path(const std::filesystem::path& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(file);
    std::string text = uri ? uri : "";
    g_free(uri);
    g_object_unref(file);
    return launch(text);
}

Status SystemOpener::open_url(const std::string& url) {
    return launch(url);
}

} // namespace hvn
