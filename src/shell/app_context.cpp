/*
 * Builds the application context; destruction shuts the runtime down while the states and services
 * still exist.
 */
#include "app_context.hpp"

namespace hvn {

App::App(AppConfig config, Services services, Runtime::Options runtime)
    : config_(std::move(config)), services_(std::move(services)),
      runtime_(std::make_unique<Runtime>(runtime)) {}

App::~App() {
    runtime_->shutdown();
}

} // namespace hvn
