#pragma once
#include <gtk/gtk.h>

#include "shell/app_context.hpp"

namespace hvn::gtk {

// The native dialogs. Each shows on the main thread; `save` is called from the blocking pool and
// waits there until the user answers.
class GtkDialogs : public Dialogs {
public:
    explicit GtkDialogs(GtkWindow*& parent) : parent_(parent) {}
    Result<std::optional<std::string>> save(const SaveDialogRequest& request) override;
    void message(const std::string& title, const std::string& text,
                 const std::string& kind) override;

private:
    GtkWindow*& parent_;
};

} // namespace hvn::gtk
