#include "app/files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "shell/command.hpp"
#include "shell/file_io.hpp"
#include "shell/log.hpp"
#include "shell/text.hpp"

namespace hvn {

namespace {

// Removes one UTF-8 character at a time; C1 controls (U+0080..U+009F) are two bytes, C2 80..9F.
std::string strip_forbidden(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7f)
            continue;
        if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(s[i + 1]) <= 0x9f) {
            ++i;
            continue;
        }
        if (std::strchr("\"*:<>?|", static_cast<char>(c)) != nullptr)
            continue;
        out += static_cast<char>(c);
    }
    return out;
}

std::string trim_unicode_space(std::string s) {
    // ASCII white space plus the common Unicode spaces a name may carry at its ends.
    static const char* const wide[] = {
        "\xc2\xa0",     "\xe2\x80\x80", "\xe2\x80\x81", "\xe2\x80\x82", "\xe2\x80\x83",
        "\xe2\x80\x84", "\xe2\x80\x85", "\xe2\x80\x86", "\xe2\x80\x87", "\xe2\x80\x88",
        "\xe2\x80\x89", "\xe2\x80\x8a", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80",
        "\xe2\x80\xa8", "\xe2\x80\xa9"};
    bool changed = true;
    while (changed && !s.empty()) {
        changed = false;
        if (is_space(s.front())) {
            s.erase(0, 1);
            changed = true;
        }
        if (!s.empty() && is_space(s.back())) {
            s.pop_back();
            changed = true;
        }
        for (const char* w : wide) {
            const std::size_t n = std::strlen(w);
            if (s.size() >= n && s.compare(0, n, w) == 0) {
                s.erase(0, n);
                changed = true;
            }
            if (s.size() >= n && s.compare(s.size() - n, n, w) == 0) {
                s.erase(s.size() - n);
                changed = true;
            }
        }
    }
    return s;
}

} // namespace

std::string default_save_name(const std::string& suggested) {
    const auto slash = suggested.find_last_of("/\\");
    std::string name = slash == std::string::npos ? suggested : suggested.substr(slash + 1);
    name = trim_unicode_space(strip_forbidden(name));
    const auto first = name.find_first_not_of('.');
    name = first == std::string::npos ? std::string() : name.substr(first);
    return name.empty() ? "export" : name;
}

std::vector<std::string> filter_extensions(const std::vector<std::string>& extensions) {
    std::vector<std::string> out;
    for (const auto& e : extensions) {
        const auto first = e.find_first_not_of('.');
        const std::string ext = first == std::string::npos ? std::string() : e.substr(first);
        if (ext.empty() || ext.size() > 10)
            continue;
        bool ok = true;
        for (char c : ext)
            ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
        if (ok)
            out.push_back(ext);
    }
    return out;
}

namespace {

// The file a chain of symbolic links ends at: the save replaces that file, the links stay.
std::filesystem::path link_target(std::filesystem::path path) {
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!std::filesystem::is_symlink(path, ec))
            break;
        const auto next = std::filesystem::read_symlink(path, ec);
        if (ec)
            break;
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    return path;
}

// The whole new content or the old file, never a mix: through a temporary beside the file and a
// rename. Only where the folder takes no new file (no write permission, read-only) while the
// file itself is writable does the content go into the file in place; after a full disk, a quota
// or any failed write the old file stays.
FileStatus save_contents(const std::string& chosen, const std::string& contents) {
    const std::filesystem::path target = link_target(chosen);
    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    auto replaced = exists ? replace_file(target, contents, old.st_mode & 07777)
                           : replace_file(target, contents);
    if (replaced || replaced.error().step != FileError::Step::open)
        return replaced;
    const int code = replaced.error().code;
    const bool folder_refused = code == EACCES || code == EPERM || code == EROFS;
    if (folder_refused && exists && ::access(target.c_str(), W_OK) == 0)
        return write_file_in_place(target, contents);
    return replaced;
}

Answer save_chosen(App& app, const SaveDialogRequest& request, const std::string& contents) {
    Result<std::optional<std::string>> chosen = err(std::string("no answer"));
    try {
        chosen = app.dialogs().save(request);
    } catch (const std::exception& e) {
        return err(json(fmt::format("Could not save the file: {}", e.what())));
    }
    if (!chosen)
        return err(json(fmt::format("Could not save the file: {}", chosen.error())));
    if (!*chosen)
        return json(nullptr);
    const std::string path = **chosen;
    if (auto s = save_contents(path, contents); !s) {
        HVN_LOG_ERROR(files_log_target, "Could not save {}: {}", path, s.error().text());
        return err(json(fmt::format("Could not save the file: {}", s.error().text())));
    }
    HVN_LOG_INFO(files_log_target, "Saved {} ({} bytes)", path, contents.size());
    return json(path);
}

struct SaveFileArgs {
    std::string suggested_name;
    std::string filter_name;
    std::vector<std::string> extensions;
    std::string contents;
    static constexpr auto fields() {
        return std::tuple{arg_field("suggestedName", &SaveFileArgs::suggested_name),
                          arg_field("filterName", &SaveFileArgs::filter_name),
                          arg_field("extensions", &SaveFileArgs::extensions),
                          arg_field("contents", &SaveFileArgs::contents)};
    }
};

// The arguments and the size limit answer on the task; the dialog, which waits for the user, and
// the write run on the blocking pool.
Result<Work, json> save_file(App& app, const Call& call) {
    auto args = read_args<SaveFileArgs>(call);
    if (!args)
        return err(json(args.error()));

    if (args->contents.size() > max_save_bytes)
        return err(json(fmt::format("Could not save the file: it is larger than {} MB",
                                    max_save_bytes / 1'048'576)));

    SaveDialogRequest request{default_save_name(args->suggested_name), args->filter_name,
                              filter_extensions(args->extensions)};
    if (request.extensions.empty())
        request.filter_name.clear();
    return Work([&app, request = std::move(request), contents = std::move(args->contents)] {
        return save_chosen(app, request, contents);
    });
}

} // namespace

void register_files_commands(CommandTable& table) {
    table.add({"save_file", Form::task, answering_blocking(save_file), arg_specs<SaveFileArgs>()});
}

} // namespace hvn
