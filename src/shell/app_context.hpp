#pragma once
// The application context handed to every command and task: the build-time configuration, the
// managed states (one object per type) and the platform services.
#include <any>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "json.hpp"
#include "result.hpp"
#include "runtime.hpp"

namespace hvn {

// Build-time settings, gathered into one value so tests can build an application of their own.
struct AppConfig {
    std::string product_name = "HVN Duziro Configurator";
    std::string version = "1.2.3";
    std::string identifier = "com.halvorn.configurator";
    std::string server_base; // blank: a build without server
    std::string updater_pubkey = "HVN_UPDATER_PUBKEY_NOT_SET";
    std::string os = "linux";
    std::string website_origin;
    std::string configurator_origin;
    // A certificate authority file trusted in addition to the system's; only test builds set it.
    std::string extra_ca_file;
};

// Managed states, looked up by type.
class StateRegistry {
public:
    template <class T> void manage(std::shared_ptr<T> state) {
        std::lock_guard lock(mutex_);
        auto [it, inserted] = states_.emplace(std::type_index(typeid(T)), std::move(state));
        if (!inserted)
            std::abort(); // registering a type twice is a programming error
    }
    template <class T> std::shared_ptr<T> try_get() const {
        std::lock_guard lock(mutex_);
        auto it = states_.find(std::type_index(typeid(T)));
        if (it == states_.end())
            return nullptr;
        return std::any_cast<std::shared_ptr<T>>(it->second);
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::any> states_;
};

// Folders named after the application identifier.
class Paths {
public:
    virtual ~Paths() = default;
    virtual Result<std::filesystem::path> app_data_dir() const = 0;
    virtual Result<std::filesystem::path> app_cache_dir() const = 0;
    virtual Result<std::filesystem::path> app_log_dir() const = 0;
    virtual Result<std::filesystem::path> home_dir() const = 0;
    virtual Result<std::filesystem::path> resource_dir() const = 0;
};

struct SaveDialogRequest {
    std::string default_name;
    std::string filter_name;
    std::vector<std::string> extensions; // empty: no filter
};

// Native dialogs. `save` blocks until the user answers; call it from the blocking pool.
class Dialogs {
public:
    virtual ~Dialogs() = default;
    // none: closed without a choice; error: the chosen location is not a file path.
    virtual Result<std::optional<std::string>> save(const SaveDialogRequest& request) = 0;
    virtual void message(const std::string& title, const std::string& text,
                         const std::string& kind) = 0;
};

class Opener {
public:
    virtual ~Opener() = default;
    virtual Status open_path(const std::filesystem::path& path) = 0;
    virtual Status open_url(const std::string& url) = 0;
};

class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit(const std::string& event, json payload) = 0;
};

struct MonitorArea {
    std::uint32_t width;
    std::uint32_t height;
};
struct WindowSize {
    std::uint32_t width;
    std::uint32_t height;
};

// The operations on window `main` that the back end uses.
class WindowOps {
public:
    virtual ~WindowOps() = default;
    virtual Result<std::optional<MonitorArea>> current_monitor_work_area() = 0;
    virtual Result<WindowSize> inner_size() = 0;
    virtual Result<WindowSize> outer_size() = 0;
    virtual Status set_inner_size(WindowSize size) = 0;
    virtual Status center() = 0;
};

class CommandTable;

struct Services {
    std::shared_ptr<Paths> paths;
    std::shared_ptr<Dialogs> dialogs;
    std::shared_ptr<Opener> opener;
    std::shared_ptr<EventSink> events;
    std::function<WindowOps*(const std::string& label)> window; // may be empty: no windows
    const CommandTable* commands = nullptr; // none: the dispatcher of the back end takes its own
};

class App {
public:
    App(AppConfig config, Services services, Runtime::Options runtime = {});
    ~App();
    const AppConfig& config() const { return config_; }
    StateRegistry& states() { return states_; }
    Runtime& runtime() { return *runtime_; }
    const Paths& paths() const { return *services_.paths; }
    Dialogs& dialogs() { return *services_.dialogs; }
    Opener& opener() { return *services_.opener; }
    void emit(const std::string& event, json payload) {
        if (services_.events)
            services_.events->emit(event, std::move(payload));
    }
    WindowOps* window(const std::string& label) {
        return services_.window ? services_.window(label) : nullptr;
    }
    template <class T> std::shared_ptr<T> state() const { return states_.try_get<T>(); }
    const CommandTable* commands() const { return services_.commands; }

private:
    AppConfig config_;
    Services services_;
    StateRegistry states_;
    std::unique_ptr<Runtime> runtime_;
};

} // namespace hvn
