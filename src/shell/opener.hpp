#pragma once
// Opening a URL, a file or a folder with the system's default handler.
#include "app_context.hpp"

namespace hvn {

class SystemOpener : public Opener {
public:
    Status open_path(const std::filesystem::path& path) override;
    Status open_url(const std::string& url) override;
};

} // namespace hvn
