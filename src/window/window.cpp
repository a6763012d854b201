// The desktop window: GTK3 with a WebKitGTK view that shows the embedded page under the fixed
// origin quarn://app. The page calls the backend through the "quarn" script message handler
// and gets replies and events back as calls of window.__quarn_reply / window.__quarn_event.
// Everything that touches GTK or the view runs on the main thread; other threads hand their
// work over with g_main_context_invoke.
//
// A sign-in on another site (Microsoft's) opens in a second window of its own, with a view that
// has no way into the backend; the address the sign-in ends on is caught before it loads.
//
// This file is the window module (see shell/window_module.hpp): the program loads it only when
// the window opens and hands it the backend, the page's files and the few services it needs.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "shell/kept_answers.hpp"
#include "shell/running_jobs.hpp"
#include "shell/startup.hpp"
#include "shell/window_module.hpp"
#include "util/json.hpp"
#include "window/drop_paths.hpp"
#include "window/page_message.hpp"
#include "window/sign_in_policy.hpp"

namespace quarn::shell {

namespace {

constexpr const char* kScheme = "quarn";
constexpr std::string_view kOrigin = "quarn://app";
constexpr const char* kStartAddress = "quarn://app/index.html";
constexpr const char* kHandler = "quarn";
constexpr const char* kUriListTarget = "text/uri-list";

bool trace_ipc() {
    static const bool on = [] {
        const char* v = std::getenv("QUARN_IPC_TRACE");
        return v && *v && std::string_view(v) != "0";
    }();
    return on;
}

// The one result of a sign-in: the address it ended on, or why it ended without one. Whoever
// sends first (the redirect, the window going away) sends the only result.
class SignInSlot {
public:
    std::future<Result<std::string>> receiver() { return sender_->get_future(); }
    void send(Result<std::string> result) {
        std::lock_guard lock(mutex_);
        if (!sender_) return;
        sender_->set_value(std::move(result));
        sender_.reset();
    }

private:
    std::mutex mutex_;
    std::optional<std::promise<Result<std::string>>> sender_{std::in_place};
};

// Main-thread state of the one window.
struct WindowState {
    const WindowHost* host = nullptr;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    GtkWidget* sign_in = nullptr;  // the open sign-in window, if any
    std::unique_ptr<Backend> backend;
    unsigned long generation = 0;  // bumped for every new document: a reply goes to the page that asked
    // The page loaded again (by the page itself, the view's menu, or after its process ended) has
    // not asked what the page before it asked: the answers that come for the page before are kept
    // for it, and it is shown the jobs still running, once its first call shows it listens.
    unsigned long greeted = 0;  // the generation that has made a call
    KeptAnswers<std::string> late;
    RunningJobs running;

    // Drag and drop of files from other programs.
    bool taking_drag = false;      // the current drag is ours, not the page's
    bool entered = false;          // "drag-enter" has been sent
    std::deque<bool> data_wanted;  // per pending data request: true for a drop, false for enter
    guint leave_timer = 0;
};

WindowState* g_state = nullptr;  // main thread only

void run_script(const std::string& script) {
    if (!g_state || !g_state->view) return;
    webkit_web_view_evaluate_javascript(g_state->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

// JSON for a script: pure ASCII, so no character can end the literal or the line early.
std::string to_script_literal(const json& v) { return v.dump(-1, ' ', true, json::error_handler_t::replace); }

// Runs `fn` on the main thread (at once when already there).
template <class Fn>
void on_main_thread(Fn fn) {
    auto* boxed = new Fn(std::move(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<Fn*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<Fn*>(data); });
}

void run_event_script(std::string_view name, const json& payload) {
    run_script("window.__quarn_event&&window.__quarn_event(" + to_script_literal(name) + "," +
               to_script_literal(payload) + ")");
}

void send_event(std::string_view name, const json& payload) {
    if (trace_ipc() && name.starts_with("drag-"))
        std::fprintf(stderr, "event: %.*s %s\n", static_cast<int>(name.size()), name.data(), compact_json(payload).c_str());
    if (g_state) g_state->running.note(name, payload);
    run_event_script(name, payload);
}

void open_sign_in(const SignInPage& page, const std::shared_ptr<SignInSlot>& slot);

class WindowApp final : public App {
public:
    void emit(std::string_view event, const json& payload) noexcept override {
        try {
            on_main_thread([name = std::string(event), payload = payload] { send_event(name, payload); });
        } catch (...) {
        }
    }
    void request_exit() noexcept override {
        on_main_thread([] {
            if (g_state && g_state->window) gtk_window_close(GTK_WINDOW(g_state->window));
        });
    }
    // Runs on a command's worker; the window opens on the main thread and the worker waits.
    std::optional<Result<std::string>> show_sign_in(const SignInPage& page) override {
        auto slot = std::make_shared<SignInSlot>();
        auto ended = slot->receiver();
        on_main_thread([page, slot] { open_sign_in(page, slot); });
        try {
            return ended.get();
        } catch (const std::future_error&) {
            return Result<std::string>(fail(""));  // lost without a result
        }
    }
};

// ---------------------------------------------------------------------------------------------
// The page's calls

void deliver_reply(unsigned long generation, const json& id, const std::string& command, Reply reply) {
    if (trace_ipc()) std::fprintf(stderr, "ipc: %s -> %s\n", command.c_str(), reply ? "ok" : "error");
    if (!g_state) return;
    const bool ok = reply.has_value();
    const json value = ok ? std::move(*reply) : json(std::move(reply.error()));
    if (generation != g_state->generation) {
        // The page that asked is gone: the page there now is told, as soon as it listens.
        auto script = std::make_shared<const std::string>("window.__quarn_late&&window.__quarn_late(" +
                                                          to_script_literal(command) + "," + (ok ? "true" : "false") +
                                                          "," + to_script_literal(value) + ")");
        if (g_state->greeted == g_state->generation) run_script(*script);
        else g_state->late.keep(std::move(script), std::chrono::steady_clock::now());
        return;
    }
    run_script("window.__quarn_reply&&window.__quarn_reply(" + to_script_literal(id) + "," + (ok ? "true" : "false") +
               "," + to_script_literal(value) + ")");
}

// The first call of a page loaded again: it listens now, so it is shown the jobs still running
// and told the answers that came for the page before it.
void greet_page() {
    if (g_state->greeted == g_state->generation) return;
    g_state->greeted = g_state->generation;
    for (const json& line : g_state->running.progress()) run_event_script("progress", line);
    for (const auto& script : g_state->late.take(std::chrono::steady_clock::now())) run_script(*script);
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    auto call = read_page_call(webkit_javascript_result_get_js_value(result), g_state->host->read_message);
    if (!call) return;
    greet_page();

    std::string command = std::move(call->command);
    json id = std::move(call->id);
    if (trace_ipc()) std::fprintf(stderr, "ipc: %s\n", command.c_str());
    const unsigned long generation = g_state->generation;
    if (call->unreadable) {
        deliver_reply(generation, id, command, std::unexpected(std::move(*call->unreadable)));
        return;
    }
    g_state->backend->invoke(command, std::move(call->args), [generation, id, command](Reply r) mutable {
        on_main_thread([generation, id = std::move(id), command = std::move(command), r = std::move(r)]() mutable {
            deliver_reply(generation, id, command, std::move(r));
        });
    });
}

// ---------------------------------------------------------------------------------------------
// The embedded page under quarn://app

bool is_own_address(std::string_view uri) {
    return uri == kOrigin || (uri.starts_with(kOrigin) && uri.size() > kOrigin.size() && uri[kOrigin.size()] == '/');
}

void serve_asset(WebKitURISchemeRequest* request, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::optional<ServedAsset> asset;
    if (uri && is_own_address(uri)) asset = g_state->host->asset(webkit_uri_scheme_request_get_path(request));
    if (!asset) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "未找到");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const std::string mime = asset->mime.substr(0, asset->mime.find(';'));
    const gsize size = asset->body.size();
    auto* body = new std::string(std::move(asset->body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// The view stays on its own origin; a link the user follows to a web page opens in the
// system's browser instead.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string uri = raw ? raw : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_address(uri)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    if (webkit_navigation_action_is_user_gesture(action) &&
        (uri.starts_with("https://") || uri.starts_with("http://")))
        g_state->host->open_externally(uri);
    return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_COMMITTED) ++g_state->generation;
}

gboolean on_web_process_gone(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
    std::fprintf(stderr, "Quarn: 页面进程意外结束（%d），正在重新载入\n", static_cast<int>(reason));
    webkit_web_view_load_uri(view, kStartAddress);
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Files dragged onto the window become "drag-enter", "drag-drop" and "drag-leave" events and
// never reach the page as a browser drop. Drags that start in the page itself, or carry no
// files, are left to the page.

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string(kUriListTarget); }

bool offers_files(GdkDragContext* context) {
    for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
        if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
    return false;
}

void cancel_leave() {
    if (g_state->leave_timer) {
        g_source_remove(g_state->leave_timer);
        g_state->leave_timer = 0;
    }
}

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
    if (!g_state->taking_drag) {
        if (gtk_drag_get_source_widget(context) || !offers_files(context)) return FALSE;
        g_state->taking_drag = true;
    }
    cancel_leave();
    if (!g_state->entered) {
        g_state->entered = true;
        g_state->data_wanted.push_back(false);
        gtk_drag_get_data(widget, context, uri_list_atom(), time);
    }
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
}

gboolean fire_leave(gpointer) {
    g_state->leave_timer = 0;
    g_state->taking_drag = false;
    if (g_state->entered) {
        g_state->entered = false;
        send_event("drag-leave", nullptr);
    }
    return G_SOURCE_REMOVE;
}

// GTK reports a leave just before every drop, so the leave waits a moment for a drop.
void on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer) {
    if (!g_state->taking_drag) return;
    g_signal_stop_emission_by_name(widget, "drag-leave");
    cancel_leave();
    g_state->leave_timer = g_timeout_add(50, fire_leave, nullptr);
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
    if (!g_state->taking_drag) return FALSE;
    cancel_leave();
    g_state->data_wanted.push_back(true);
    gtk_drag_get_data(widget, context, uri_list_atom(), time);
    return TRUE;
}

void on_drag_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint time,
                  gpointer) {
    if (g_state->data_wanted.empty()) return;  // the page's own drag
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    const bool drop = g_state->data_wanted.front();
    g_state->data_wanted.pop_front();

    json paths = json::array();
    if (gint length = gtk_selection_data_get_length(data); length > 0) {
        const auto* bytes = reinterpret_cast<const char*>(gtk_selection_data_get_data(data));
        for (auto& p : paths_from_uri_list(std::string_view(bytes, static_cast<std::size_t>(length))))
            paths.push_back(std::move(p));
    }
    if (drop) {
        gtk_drag_finish(context, TRUE, FALSE, time);
        g_state->taking_drag = false;
        g_state->entered = false;
        send_event("drag-drop", paths);
    } else if (g_state->entered) {
        send_event("drag-enter", paths);
    }
}

// ---------------------------------------------------------------------------------------------

void set_icon(GtkWindow* window, const WindowContext& c) {
    if (!c.icon_png) return;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) return;
    const bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(c.icon_png->data()),
                                            c.icon_png->size(), nullptr) &&
                    gdk_pixbuf_loader_close(loader, nullptr);
    if (GdkPixbuf* icon = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr) {
        GList* icons = nullptr;
        for (int size : {32, 128}) icons = g_list_append(icons, gdk_pixbuf_scale_simple(icon, size, size, GDK_INTERP_BILINEAR));
        icons = g_list_append(icons, g_object_ref(icon));
        gtk_window_set_icon_list(window, icons);
        g_list_free_full(icons, g_object_unref);
    }
    g_object_unref(loader);
}

// ---------------------------------------------------------------------------------------------
// The sign-in window: another site's page in a view of its own (its own ephemeral browser
// profile, no script handler, no quarn:// scheme), which ends when the page is sent to the
// sign-in's end address. That address is handed to the waiting command and never loaded.

struct SignInWindow {
    std::shared_ptr<SignInSlot> slot;
    std::string redirect;
    GtkWidget* window = nullptr;
};

gboolean on_sign_in_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                           gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* w = static_cast<SignInWindow*>(data);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string uri = raw ? raw : "";
    switch (sign_in_step(uri, w->redirect)) {
        case SignInStep::finish:
            webkit_policy_decision_ignore(decision);
            if (trace_ipc()) std::fprintf(stderr, "sign-in: ended\n");
            w->slot->send(uri);
            gtk_window_close(GTK_WINDOW(w->window));
            return TRUE;
        case SignInStep::load:
            if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
                webkit_policy_decision_use(decision);
                return TRUE;
            }
            // A link the site opens in a new window (its terms, its help) goes to the system's browser.
            webkit_policy_decision_ignore(decision);
            if (webkit_navigation_action_is_user_gesture(action)) g_state->host->open_externally(uri);
            return TRUE;
        case SignInStep::refuse:
            webkit_policy_decision_ignore(decision);
            return TRUE;
    }
    return FALSE;
}

void open_sign_in(const SignInPage& page, const std::shared_ptr<SignInSlot>& slot) {
    if (!g_state || !g_state->window) {
        slot->send(fail("主窗口已关闭，无法打开登录窗口"));
        return;
    }
    // A sign-in still open is given up (it ends as closed) for the new one.
    if (g_state->sign_in) gtk_widget_destroy(g_state->sign_in);

    auto* w = new SignInWindow{slot, page.redirect};
    WebKitWebContext* web = webkit_web_context_new_ephemeral();
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(web));
    g_object_unref(web);
    // The window's state lives as long as its view (the window's own "destroy" runs before the view goes).
    g_signal_connect_data(view, "decide-policy", G_CALLBACK(on_sign_in_policy), w,
                          +[](gpointer data, GClosure*) { delete static_cast<SignInWindow*>(data); }, GConnectFlags(0));
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
                         auto* w = static_cast<SignInWindow*>(data);
                         w->slot->send(fail(""));  // lost without a result
                         gtk_window_close(GTK_WINDOW(w->window));
                         return TRUE;
                     }),
                     w);

    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(w->window);
    gtk_widget_set_name(w->window, page.label.c_str());
    gtk_window_set_role(window, page.label.c_str());
    gtk_window_set_title(window, page.title.c_str());
    gtk_window_set_default_size(window, page.width, page.height);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    set_icon(window, g_state->host->context);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    // Closed by the user, by the end of the sign-in or by a newer sign-in: a result not yet sent
    // is "closed"; the window's part of the state goes with it.
    g_signal_connect(w->window, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
                         static_cast<SignInWindow*>(data)->slot->send(fail("已关闭登录窗口", ErrorKind::cancelled));
                         if (g_state && g_state->sign_in == widget) g_state->sign_in = nullptr;
                         if (trace_ipc()) std::fprintf(stderr, "sign-in: window closed\n");
                     }),
                     w);
    g_state->sign_in = w->window;

    if (trace_ipc())
        g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                             if (event == WEBKIT_LOAD_FINISHED) std::fprintf(stderr, "sign-in: page loaded\n");
                         }),
                         nullptr);
    webkit_web_view_load_uri(view, page.address.c_str());
    gtk_widget_show_all(w->window);
    if (trace_ipc()) std::fprintf(stderr, "sign-in: window opened\n");
}

// Without a GPU render node (a virtual X server, a machine without graphics drivers) GL is
// drawn on the processor, and both the view's DMA-BUF renderer and its composited mode only add
// work: the page takes about twice as long to appear. The shared-memory path and plain painting
// are used then, unless the user has chosen.
bool has_gpu_render_node() {
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/dev/dri", ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().starts_with("renderD")) return true;
    return false;
}

// Whether a session bus is there to reach. Without one the accessibility bridge has no bus to
// serve and only tries to start one (a helper program run for each try) while the window
// opens.
bool has_session_bus() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ec;
    return runtime && *runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

int run(const WindowHost& host) {
    const WindowContext* context = &host.context;
    const bool gpu = has_gpu_render_node();
    if (!gpu) ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    if (!has_session_bus()) ::setenv("NO_AT_BRIDGE", "1", 0);
    g_set_prgname("quarn");
    g_set_application_name(context->title.c_str());
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr,
                     "Quarn: 无法打开窗口：没有可用的图形显示（DISPLAY / WAYLAND_DISPLAY）。"
                     "可改用浏览器模式：quarn --serve\n");
        return kNoDisplayStatus;
    }
    if (auto ready = host.prepare_profile(); !ready) {
        std::fprintf(stderr, "error while running Quarn: %s\n", ready.error().message.c_str());
        return kStartFailureStatus;
    }

    static WindowApp app;  // outlives background workers that may still emit
    static WindowState state;
    g_state = &state;
    state.host = &host;
    state.backend = host.backend(app);

    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", context->data_dir.c_str(), "base-cache-directory", context->cache_dir.c_str(), nullptr);
    WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_register_uri_scheme(web, kScheme, serve_asset, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-received::quarn", G_CALLBACK(on_script_message), nullptr);
    webkit_user_content_manager_register_script_message_handler(content, kHandler);

    state.view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content, nullptr));
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(state.view);
    webkit_settings_set_enable_developer_extras(settings, std::getenv("QUARN_DEVTOOLS") != nullptr);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, trace_ipc());
    if (!gpu && !std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE"))
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    g_signal_connect(state.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(state.view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect(state.view, "web-process-terminated", G_CALLBACK(on_web_process_gone), nullptr);
    g_signal_connect(state.view, "drag-motion", G_CALLBACK(on_drag_motion), nullptr);
    g_signal_connect(state.view, "drag-leave", G_CALLBACK(on_drag_leave), nullptr);
    g_signal_connect(state.view, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
    g_signal_connect(state.view, "drag-data-received", G_CALLBACK(on_drag_data), nullptr);

    // The page starts loading (and the view's web process starting) before the window is
    // built around the view.
    webkit_web_view_load_uri(state.view, kStartAddress);
    state.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(state.window);
    gtk_widget_set_name(state.window, "main");
    gtk_window_set_title(window, context->title.c_str());
    gtk_window_set_default_size(window, context->width, context->height);
    gtk_widget_set_size_request(GTK_WIDGET(state.view), context->min_width, context->min_height);
    set_icon(window, *context);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(state.view));
    g_signal_connect(state.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                         g_state->view = nullptr;
                         g_state->window = nullptr;
                         gtk_main_quit();
                     }),
                     nullptr);
    // A request to stop from outside closes the window the way its close button does.
    for (int sig : {SIGINT, SIGTERM})
        g_unix_signal_add(sig, +[](gpointer) -> gboolean {
            if (g_state->window) gtk_window_close(GTK_WINDOW(g_state->window));
            return G_SOURCE_CONTINUE;
        }, nullptr);

    gtk_widget_show_all(state.window);
    gtk_main();
    state.backend->shutdown();

    // Let the browser's helper processes write the profile before they go.
    g_object_unref(web);
    for (int i = 0; i < 50 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    return 0;
}

}  // namespace

}  // namespace quarn::shell

extern "C" __attribute__((visibility("default"))) int quarn_window_main(const quarn::shell::WindowHost& host) {
    return quarn::shell::run(host);
}
