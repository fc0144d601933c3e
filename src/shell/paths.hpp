#pragma once
// Path resolvers: the XDG folders named after the application identifier, and a fixed set of
// folders for headless use and tests.
#include <filesystem>
#include <string>

#include "app_context.hpp"

namespace hvn {

class XdgPaths : public Paths {
public:
    explicit XdgPaths(std::string identifier);
    Result<std::filesystem::path> app_data_dir() const override;
    Result<std::filesystem::path> app_cache_dir() const override;
    Result<std::filesystem::path> app_log_dir() const override;
    Result<std::filesystem::path> home_dir() const override;
    Result<std::filesystem::path> resource_dir() const override;

private:
    std::string identifier_;
};

class FixedPaths : public Paths {
public:
    explicit FixedPaths(
        const std::filesystem::path& root); // data/, cache/, logs/, home/, resources/
    Result<std::filesystem::path> app_data_dir() const override { return root_ / "data"; }
    Result<std::filesystem::path> app_cache_dir() const override { return root_ / "cache"; }
    Result<std::filesystem::path> app_log_dir() const override { return root_ / "data" / "logs"; }
    Result<std::filesystem::path> home_dir() const override { return root_ / "home"; }
    Result<std::filesystem::path> resource_dir() const override { return root_ / "resources"; }

private:
    std::filesystem::path root_;
};

// The folder of the running executable.
Result<std::filesystem::path> executable_dir();

} // namespace hvn
