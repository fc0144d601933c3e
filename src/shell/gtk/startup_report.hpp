#pragma once
// The start-up report of the benchmark build: when the page first paints and when it first calls
// the back end, printed on standard error as "startup-report <event> <CLOCK_MONOTONIC ns> [what]"
// so a benchmark can compare them with the time it started the program. Observes the page from a
// user script of its own; the page is not changed for it.
#include <webkit2/webkit2.h>

namespace hvn::gtk {

// Adds the observer to `manager` when HVN_STARTUP_REPORT is set; call before the bridge's
// handler is attached to it. Defined twice, and every executable links one: the report itself
// (startup_report.cpp) in the automation build only, and nothing (startup_report_none.cpp) in the
// shipped executable and the tests, so that they hold none of it.
void attach_startup_report(WebKitUserContentManager* manager);

} // namespace hvn::gtk
