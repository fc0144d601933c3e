// The start-up report's stand-in in every executable but the automation build: no observer.
#include "startup_report.hpp"

namespace hvn::gtk {

void attach_startup_report(WebKitUserContentManager*) {}

} // namespace hvn::gtk
