// The floor the application's window is measured against: a bare GTK window of the application
// window's default size with one WebKitGTK view, showing a page that does only one thing.
//
//   hvn_bare_window first-frame   posts its first animation frame, then stays idle
//   hvn_bare_window animate       also updates three numbers every animation frame
//   hvn_bare_window poll          also polls ten times a second through a script-message round trip
//   hvn_bare_window echo          a script-message round trip 100 ms after the last one answered,
//                                 as the application reads the pedal out of focus, writing nothing
//   hvn_bare_window echo-worker   the same round trips, each message handed to a worker thread
//                                 that hands it straight back to the main thread, which answers:
//                                 the least a command that starts as a task and works on a pool
//                                 thread can cost
//   hvn_bare_window meters        the same round trips, each answer written into three meters built
//                                 as the application's Calibration & Curves view builds them
//                                 (meters.html beside this file)
//   hvn_bare_window focus         a tiny window without a view that takes the keyboard focus from
//                                 whatever window has it, and gives it back to the pointer's
//                                 window when it is ended (SIGTERM)
//
// The first frame is printed on standard output as "first-frame <CLOCK_MONOTONIC ns>", so the
// caller can compare it with the time it started the program. A line "count" on standard input
// prints the round trips answered so far as "round-trips <n>". (Not a signal: the web engine's
// collector stops and resumes the program's threads with SIGUSR1, and a handler of its own there
// left the collector waiting for good.)
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

namespace {

long long monotonic_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec;
}

std::string page(const std::string& mode) {
    return R"(<!doctype html><html><head><meta charset="utf-8"><style>
body { margin: 0; background: #09090b; color: #fafafa; font: 16px sans-serif; }
span { display: inline-block; width: 8em; padding: 1em; }
</style></head><body><div><span id="a">0</span><span id="b">0</span><span id="c">0</span></div>
<script>
const post = (m) => window.webkit.messageHandlers.bench.postMessage(m);
const mode = ")" +
           mode + R"(";
const [a, b, c] = ["a", "b", "c"].map((id) => document.getElementById(id));
requestAnimationFrame(() => post("first-frame"));
if (mode === "animate") {
  let n = 0;
  const tick = () => {
    n++;
    a.textContent = String(n);
    b.textContent = String(n * 2);
    c.textContent = String(n * 3);
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
}
if (mode === "poll") {
  let n = 0;
  setInterval(async () => {
    const answer = await post(String(++n));
    a.textContent = answer;
  }, 100);
}
if (mode === "echo" || mode === "echo-worker") {
  let n = 0;
  const read = async () => {
    await post(String(++n));
    setTimeout(read, 100);
  };
  read();
}
</script></body></html>)";
}

// The meters' page, read from beside this program's source.
std::string meters_page() {
    std::ifstream in(HVN_FLOOR_DIR "/meters.html", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

long round_trips = 0;

// Answers each "count" line on standard input; ends with its input.
gboolean on_input(gint fd, GIOCondition, gpointer) {
    static std::string pending;
    char buffer[256];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0)
        return G_SOURCE_REMOVE;
    pending.append(buffer, static_cast<std::size_t>(n));
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        if (pending.compare(0, end, "count") == 0) {
            std::printf("round-trips %ld\n", round_trips);
            std::fflush(stdout);
        }
        pending.erase(0, end + 1);
    }
    return G_SOURCE_CONTINUE;
}

void answer(JSCValue* value, WebKitScriptMessageReply* reply) {
    char* text = jsc_value_to_string(value);
    JSCValue* echoed = jsc_value_new_string(jsc_value_get_context(value), text);
    webkit_script_message_reply_return_value(reply, echoed);
    g_object_unref(echoed);
    g_free(text);
}

// A message on its way to the worker and back.
struct Handed {
    JSCValue* value;
    WebKitScriptMessageReply* reply;
};

gboolean answer_handed(gpointer data) {
    auto* handed = static_cast<Handed*>(data);
    answer(handed->value, handed->reply);
    g_object_unref(handed->value);
    webkit_script_message_reply_unref(handed->reply);
    delete handed;
    return G_SOURCE_REMOVE;
}

// One worker thread, waiting on a queue as a pool thread does; each message goes straight back.
void hand_back(gpointer handed, gpointer) {
    g_idle_add_full(G_PRIORITY_DEFAULT, answer_handed, handed, nullptr);
}

GThreadPool* worker = nullptr; // in mode echo-worker

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer) {
    char* text = jsc_value_to_string(value);
    const bool first_frame = std::strcmp(text, "first-frame") == 0;
    g_free(text);
    if (first_frame) {
        std::printf("first-frame %lld\n", monotonic_ns());
        std::fflush(stdout);
    } else {
        ++round_trips;
    }
    if (worker && !first_frame) {
        webkit_script_message_reply_ref(reply);
        g_thread_pool_push(worker, new Handed{JSC_VALUE(g_object_ref(value)), reply}, nullptr);
    } else {
        answer(value, reply);
    }
    return TRUE;
}

GtkWindow* main_window() {
    auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_default_size(window, 1824, 1000);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    return window;
}

// Gives the keyboard focus back to the window under the pointer, as it was before this window
// took it.
gboolean release_focus(gpointer) {
    Display* display = gdk_x11_get_default_xdisplay();
    XSetInputFocus(display, PointerRoot, RevertToPointerRoot, CurrentTime);
    XSync(display, False);
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

int take_focus() {
    auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_default_size(window, 1, 1);
    gtk_window_move(window, 0, 0);
    gtk_widget_show_all(GTK_WIDGET(window));
    gtk_window_present(window);
    gdk_window_focus(gtk_widget_get_window(GTK_WIDGET(window)), GDK_CURRENT_TIME);
    g_unix_signal_add(SIGTERM, release_focus, nullptr);
    std::printf("focused\n");
    std::fflush(stdout);
    gtk_main();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode != "first-frame" && mode != "animate" && mode != "poll" && mode != "echo" &&
        mode != "echo-worker" && mode != "meters" && mode != "focus") {
        std::fprintf(stderr, "usage: %s first-frame|animate|poll|echo|echo-worker|meters|focus\n",
                     argv[0]);
        return 2;
    }
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "could not open the display\n");
        return 1;
    }
    if (mode == "focus")
        return take_focus();
    if (mode == "echo-worker")
        worker = g_thread_pool_new(hand_back, nullptr, 1, FALSE, nullptr);
    GtkWindow* window = main_window();
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    g_signal_connect(manager, "script-message-with-reply-received::bench", G_CALLBACK(on_message),
                     nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "bench",
                                                                           nullptr);
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager, nullptr));
    g_object_unref(manager);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(GTK_WIDGET(window));
    g_unix_fd_add(STDIN_FILENO, G_IO_IN, on_input, nullptr);
    const std::string html = mode == "meters" ? meters_page() : page(mode);
    webkit_web_view_load_html(view, html.c_str(), "about:blank");
    gtk_main();
    return 0;
}
