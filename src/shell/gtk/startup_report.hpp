#pragma once
// The start-up report of the benchmark build: when the page first paints and when it first calls
// the back end, printed on standard error as "startup-report <event> <CLOCK_MONOTONIC ns> [what]"
// so a benchmark can compare them with the time it started the program. Observes the page from a
// user script of its own; the page is not changed for it.
#include <webkit2/webkit2.h>

namespace hvn::gtk {

// Whether this run reports (the build has automation and HVN_STARTUP_REPORT is set).
bool startup_report_wanted();
// Adds the observer to `manager`; call before the bridge's handler is attached to it.
void attach_startup_report(WebKitUserContentManager* manager);

} // namespace hvn::gtk
