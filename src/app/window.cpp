/*
 * Builds the single GTK window around a WebKit view and connects the page to the rest of the
 * program. Pages come from the app: scheme out of the embedded assets. The page calls commands by
 * posting JSON text to a script message handler; the two file dialogs run here, and everything
 * else goes to the Dispatcher. Each answer passes through a ScriptReply, which sends it from the
 * main loop. Impl also filters navigation and script dialogs, turns GTK drag-and-drop into page
 * events, asks before closing during a save, and quits the main loop when the window is destroyed.
 */
#include "app/window.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <optional>
#include <vector>

#include "app/commands.h"
#include "core/json_util.h"

namespace quorvane::app {
namespace {

// This name must match the "::quorvane" detail of the signal connected in open.
constexpr const char* kMessageHandler = "quorvane";
// The only drag target accepted; paths_from_uri_list turns it into local paths.
constexpr const char* kUriList = "text/uri-list";
constexpr const char* kCloseQuestionTitle = "Save in progress";
constexpr const char* kCloseQuestion = "A save is still running.";
constexpr const char* kCloseExplanation =
    "Stop the save and close Quorvane? Nothing is kept at the name you chose. Or wait for the save to "
    "finish and see its result.";
// GTK sends a leave just before a drop; a leave not followed by a drop within
// this time is a real one.
constexpr unsigned kDragLeaveDelayMs = 50;

// The answer to one message from the page. The WebKit objects are touched on
// the main thread only; the answer may be given from any thread.
class ScriptReply final : public Reply {
 public:
  // Takes its own references to the WebKit reply and the message. Native::send releases both, and
  // answered_ lets at most one send be posted.
  ScriptReply(WebKitScriptMessageReply* reply, JSCValue* message, MainLoopExecutor& main_loop)
      : native_{webkit_script_message_reply_ref(reply), JSC_VALUE(g_object_ref(message))}, main_loop_(main_loop) {}

  ~ScriptReply() override {
    // A command that never answered must not leave the page's promise pending.
    if (!answered_.exchange(true)) finish(Native::Kind::Reject, "the command ended without sending a reply");
  }

  void ok(Json value) override { envelope("ok", std::move(value)); }
  void err(Json value) override { envelope("err", std::move(value)); }

  // Rejects the page's promise with `text` (the call never reached a command).
  void reject(std::string text) {
    if (!answered_.exchange(true)) finish(Native::Kind::Reject, std::move(text));
  }

 private:
  // Plain pointers, copied into the posted job; the references they stand for are released by the
  // single send.
  struct Native {
    enum class Kind { Value, Reject };
    WebKitScriptMessageReply* reply;
    JSCValue* message;

    // Runs on the main loop. Reject fails the page's promise with the text, while a value resolves
    // it with a string the page still parses as JSON.
    void send(Kind kind, const std::string& text) const {
      if (kind == Kind::Reject) {
        webkit_script_message_reply_return_error_message(reply, text.c_str());
      } else {
        // Built in the message's own context: a value from any other context
        // breaks the reply.
        JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), text.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
      }
      g_object_unref(message);
      webkit_script_message_reply_unref(reply);
    }
  };

  // The first answer wins; later ok, err, reject or the destructor find answered_ set and do
  // nothing. The page gets {"ok": value} or {"err": value} as text, for example {"ok":null} for a
  // command with no result.
  void envelope(const char* key, Json value) {
    if (answered_.exchange(true)) return;
    Json wrapped = Json::object();
    wrapped[key] = std::move(value);
    finish(Native::Kind::Value, dump_json(wrapped));
  }

  // The answer is posted rather than sent here, because ok and err may run on a worker thread, and
  // WebKit objects are touched on the main thread only.
  void finish(Native::Kind kind, std::string text) {
    main_loop_.post([native = native_, kind, text = std::move(text)] { native.send(kind, text); });
  }

  Native native_;
  MainLoopExecutor& main_loop_;
  std::atomic<bool> answered_{false};
};

// URIs that are not local files make g_filename_from_uri return null and are skipped. A selection
// without a URI list gives an empty vector.
std::vector<std::string> paths_from_uri_list(GtkSelectionData* data) {
  std::vector<std::string> paths;
  gchar** uris = gtk_selection_data_get_uris(data);
  if (uris == nullptr) return paths;
  for (gchar** uri = uris; *uri != nullptr; ++uri) {
    if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr); path != nullptr) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
  return paths;
}

Json paths_json(const std::vector<std::string>& paths) {
  Json detail = Json::object();
  detail["paths"] = paths;
  return detail;
}

}  // namespace

struct MainWindow::Impl {
  MainLoopExecutor& main_loop;
  bool automation;
  const AppContext* context = nullptr;
  Dispatcher* dispatcher = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  GdkPixbuf* icon = nullptr;

  // Drag state: paths of the drag over the view, whether the page has had
  // its enter event, and the pending delayed leave.
  struct Drag {
    bool entered = false;
    bool data_requested = false;
    bool dropping = false;
    std::vector<std::string> paths;
    unsigned leave_source = 0;
  } drag;

  Impl(MainLoopExecutor& loop, bool automation_allowed) : main_loop(loop), automation(automation_allowed) {}

  // Sends a CustomEvent to the page; the payload goes as an argument, not
  // spliced into the script.
  void dispatch_event(const char* name, const Json& detail) {
    // view is null once the window is destroyed, so late events such as OCR progress are dropped.
    if (view == nullptr) return;
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&arguments, "{sv}", "name", g_variant_new_string(name));
    g_variant_builder_add(&arguments, "{sv}", "detail", g_variant_new_string(dump_json(detail).c_str()));
    static constexpr const char* kBody = "window.dispatchEvent(new CustomEvent(name, { detail: JSON.parse(detail) }));";
    webkit_web_view_call_async_javascript_function(view, kBody, -1, g_variant_builder_end(&arguments), nullptr, nullptr,
                                                   nullptr, &Impl::on_event_sent, nullptr);
  }

  static void on_event_sent(GObject* source, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    // A page that is not loaded yet simply misses the event.
    if (value != nullptr) g_object_unref(value);
    if (error != nullptr) g_error_free(error);
  }

  // Embedded files under app://localhost/.
  static void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
    // Only URIs under the app origin that have a path are looked up. Anything else, an unknown
    // path, or an asset that fails to decompress gets a plain-text 404 or 500.
    auto* self = static_cast<Impl*>(data);
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    const std::string root = std::string(kAppOrigin) + "/";
    const char* path = webkit_uri_scheme_request_get_path(request);
    const EmbeddedAsset* asset = nullptr;
    if (uri.starts_with(root) && path != nullptr) asset = self->context->assets.find(path);

    unsigned status = 200;
    std::string_view type;
    std::vector<std::uint8_t> body;
    if (asset == nullptr) {
      status = 404;
      type = "text/plain";
      constexpr std::string_view kNotFound = "Not found";
      body.assign(kNotFound.begin(), kNotFound.end());
    } else if (auto bytes = decompress(*asset); !bytes) {
      status = 500;
      type = "text/plain";
      body.assign(bytes.error().begin(), bytes.error().end());
    } else {
      type = content_type_for(asset->key);
      body = std::move(*bytes);
    }

    const gsize size = body.size();
    GBytes* bytes = g_bytes_new(body.data(), size);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(response, status, status == 200 ? "OK" : nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Every response, errors included, carries the context's policy and nosniff.
    soup_message_headers_append(headers, "Content-Security-Policy", self->context->content_security_policy.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    const std::string content_type(type);
    // The header as well: the page's checks (nosniff) read it, not the type.
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    // Replaces every header, so the content type is set afterwards.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* message,
                                    WebKitScriptMessageReply* native_reply, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // One ScriptReply per message, shared with the dispatcher's job or the dialog. The last holder
    // to drop it runs the destructor, which rejects the promise if no answer went out.
    auto reply = std::make_shared<ScriptReply>(native_reply, message, self->main_loop);
    if (!jsc_value_is_string(message)) {
      reply->reject("The command bridge expects a JSON text {\"cmd\", \"args\"}.");
      return TRUE;
    }
    gchar* text = jsc_value_to_string(message);
    auto call = parse_json(text);
    g_free(text);
    // The message must be JSON text of an object with a string "cmd". For example,
    // {"cmd":"get_build_info"} is accepted with empty arguments.
    if (!call || !call->is_object() || !call->contains("cmd") || !(*call)["cmd"].is_string()) {
      reply->reject("The command bridge expects a JSON text {\"cmd\", \"args\"}.");
      return TRUE;
    }
    const std::string name = (*call)["cmd"].get<std::string>();
    Json args = Json::object();
    // A missing or null "args" becomes an empty object. Any other non-object, such as an array,
    // rejects the call before a command sees it.
    if (auto it = call->find("args"); it != call->end() && !it->is_null()) {
      if (!it->is_object()) {
        reply->reject("The arguments of command " + name + " must be a JSON object.");
        return TRUE;
      }
      args = std::move(*it);
    }
    // The file dialogs need GTK, so they run here on the main thread and never reach the
    // dispatcher. The context's permission list decides whether they may run at all.
    if (name == "dialog_open" || name == "dialog_save") {
      if (!self->context->permits(name)) {
        reply->reject("Command " + name + " is not allowed.");
      } else {
        self->run_file_dialog(name == "dialog_save", args, std::move(reply));
      }
      return TRUE;
    }
    // For an unknown name, dispatch returns false without answering, so this rejection is the only
    // answer.
    if (!self->dispatcher->dispatch(name, std::move(args), reply)) reply->reject("Command " + name + " not found.");
    return TRUE;
  }

  // Allocated in run_file_dialog and deleted by on_dialog_response. It keeps the reply alive while
  // the dialog is open.
  struct DialogCall {
    std::shared_ptr<ScriptReply> reply;
  };

  void run_file_dialog(bool save, const Json& args, std::shared_ptr<ScriptReply> reply) {
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        save ? "Save Redacted PDF" : "Open PDF", GTK_WINDOW(window),
        save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    GtkFileChooser* file_chooser = GTK_FILE_CHOOSER(chooser);
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, "PDF");
    gtk_file_filter_add_pattern(filter, "*.pdf");
    gtk_file_filter_add_pattern(filter, "*.PDF");
    gtk_file_chooser_add_filter(file_chooser, filter);  // takes the floating reference
    gtk_file_chooser_set_select_multiple(file_chooser, FALSE);
    if (save) {
      gtk_file_chooser_set_do_overwrite_confirmation(file_chooser, TRUE);
      // For a suggested "docs/report.pdf", the dialog opens in docs if that folder exists and
      // proposes "report.pdf". A bare "report.pdf" sets only the name.
      if (auto it = args.find("defaultPath"); it != args.end() && it->is_string()) {
        const std::filesystem::path suggested = it->get<std::string>();
        if (suggested.has_parent_path() && std::filesystem::is_directory(suggested.parent_path())) {
          gtk_file_chooser_set_current_folder(file_chooser, suggested.parent_path().c_str());
        }
        gtk_file_chooser_set_current_name(file_chooser, suggested.filename().c_str());
      }
    }
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    g_signal_connect(chooser, "response", G_CALLBACK(&Impl::on_dialog_response), new DialogCall{std::move(reply)});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }

  static void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    // The answer is always ok. A cancelled dialog, or an accepted one without a filename, gives
    // null, so the page tells cancel from choice by the value.
    std::unique_ptr<DialogCall> call(static_cast<DialogCall*>(data));
    Json chosen(nullptr);
    if (response == GTK_RESPONSE_ACCEPT) {
      if (gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)); path != nullptr) {
        chosen = path;
        g_free(path);
      }
    }
    call->reply->ok(std::move(chosen));
    // Releases the chooser created in run_file_dialog.
    g_object_unref(dialog);
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // New windows are always refused. Other non-navigation decisions keep WebKit's default through
    // the FALSE below.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // Navigation goes on only to a URI under an allowed prefix. A missing URI or any other address
    // is ignored, so the view stays where it is.
    if (uri != nullptr && self->context->allows_navigation(uri)) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // Message and confirmation dialogs are not granted to the page: nothing is
  // shown and a confirmation counts as declined.
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
    // Returning TRUE marks every script dialog as handled, so none is shown. Only the two confirm
    // kinds get an explicit answer.
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
      case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
        webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
        break;
      default:
        break;
    }
    return TRUE;
  }

  // Drag and drop. WebKit's own handling is stopped, so nothing navigates and
  // no path reaches the page's DOM drag events; the page gets our events.
  void cancel_pending_leave() {
    // A leave counts only once its timer fires. Motion or a drop within the delay removes it, so
    // the drag continues.
    if (drag.leave_source != 0) {
      g_source_remove(drag.leave_source);
      drag.leave_source = 0;
    }
  }

  void request_drag_data(GdkDragContext* context, guint time) {
    // Marks the single data request made before the page hears of the drag, so repeated motions do
    // not ask again.
    drag.data_requested = true;
    gtk_drag_get_data(GTK_WIDGET(view), context, gdk_atom_intern_static_string(kUriList), time);
  }

  static gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->cancel_pending_leave();
    // The first motion asks for the data, and the enter event goes out when it arrives. Only after
    // that do motions send drag-over with the cached paths; motions in between send nothing.
    if (!self->drag.entered && !self->drag.data_requested) {
      self->request_drag_data(context, time);
    } else if (self->drag.entered) {
      self->dispatch_event("quorvane:drag-over", paths_json(self->drag.paths));
    }
    // The status is set on every motion, and the view was given no default drag behaviour, so this
    // is the only answer the drag source gets.
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
  }

  static void on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // Stopping the emission keeps WebKit's own leave handling from running; the leave is only
    // scheduled here.
    g_signal_stop_emission_by_name(widget, "drag-leave");
    self->cancel_pending_leave();
    self->drag.leave_source = g_timeout_add(kDragLeaveDelayMs, &Impl::on_drag_left, self);
  }

  static gboolean on_drag_left(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->drag.leave_source = 0;
    const bool entered = self->drag.entered;
    // Resets every drag field, so the next drag starts with a fresh data request. The page hears a
    // leave only if it had an enter.
    self->drag = {};
    if (entered) self->dispatch_event("quorvane:drag-leave", paths_json({}));
    return G_SOURCE_REMOVE;
  }

  static gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->cancel_pending_leave();
    // A drop asks for the data again, and its arrival is treated as the drop rather than as an
    // enter.
    self->drag.dropping = true;
    self->request_drag_data(context, time);
    return TRUE;
  }

  static void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
                                    guint, guint time, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    std::vector<std::string> paths = paths_from_uri_list(selection);
    // The state is cleared first, the page gets the freshly read paths, and the source is told the
    // copy succeeded without deleting anything.
    if (self->drag.dropping) {
      self->drag = {};
      self->dispatch_event("quorvane:drag-drop", paths_json(paths));
      gtk_drag_finish(context, TRUE, FALSE, time);
      return;
    }
    // Otherwise this answers the first motion. The paths are kept for drag-over events and the
    // enter is sent once.
    self->drag.paths = std::move(paths);
    if (!self->drag.entered) {
      self->drag.entered = true;
      self->dispatch_event("quorvane:drag-enter", paths_json(self->drag.paths));
    }
  }

  // Closing the window ends the program, and with it a save under way. While
  // one runs the user is asked first; without an answer the window stays.
  GtkWidget* close_question = nullptr;

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // With no save running, FALSE lets GTK destroy the window, which quits the main loop.
    // Otherwise the question is built on the first attempt and brought forward on later ones.
    if (!self->dispatcher->saving()) return FALSE;
    if (self->close_question == nullptr) self->ask_before_closing();
    gtk_window_present(GTK_WINDOW(self->close_question));
    return TRUE;
  }

  void ask_before_closing() {
    close_question = gtk_message_dialog_new(GTK_WINDOW(window), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                            GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", kCloseQuestion);
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(close_question), "%s", kCloseExplanation);
    gtk_window_set_title(GTK_WINDOW(close_question), kCloseQuestionTitle);
    gtk_dialog_add_buttons(GTK_DIALOG(close_question), "_Wait for it", GTK_RESPONSE_CANCEL, "_Stop the save",
                           GTK_RESPONSE_ACCEPT, nullptr);
    // Waiting is the default. Any response other than the stop button, such as closing the
    // question, also keeps the window.
    gtk_dialog_set_default_response(GTK_DIALOG(close_question), GTK_RESPONSE_CANCEL);
    g_signal_connect(close_question, "response", G_CALLBACK(&Impl::on_close_answer), this);
    gtk_widget_show_all(close_question);
  }

  static void on_close_answer(GtkDialog* dialog, gint response, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // Cleared before the dialog is destroyed, so a later close attempt builds a new question.
    self->close_question = nullptr;
    gtk_widget_destroy(GTK_WIDGET(dialog));
    // The exit path removes what the save had written so far.
    if (response == GTK_RESPONSE_ACCEPT && self->window != nullptr) gtk_widget_destroy(self->window);
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "quorvane");
    // These numbers are written out here, not read from the context's version_text "0.1.6".
    webkit_application_info_set_version(info, 0, 1, 6);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&Impl::on_create_web_view), data);
  }

  // The session drives the one window there is.
  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    // Returns the existing view instead of creating one, so a session can only drive this window.
    return static_cast<Impl*>(data)->view;
  }
};

// Only Impl is created and nothing touches GTK, so this may run before GTK is initialised.
MainWindow::MainWindow(MainLoopExecutor& main_loop, bool automation)
    : impl_(std::make_unique<Impl>(main_loop, automation)) {}

MainWindow::~MainWindow() {
  // A pending leave timer would otherwise fire with a pointer to the freed Impl.
  impl_->cancel_pending_leave();
  if (impl_->icon != nullptr) g_object_unref(impl_->icon);
}

std::expected<void, std::string> MainWindow::open(const AppContext& context, Dispatcher& dispatcher) {
  Impl& impl = *impl_;
  impl.context = &context;
  // Both are kept as pointers that the handlers below reach through Impl, so the context and the
  // dispatcher must outlive the window.
  impl.dispatcher = &dispatcher;
  // The file dialogs would add every file opened or saved to the desktop's
  // recently used list, and show that list: the names of the files the user
  // redacts would stay in the desktop's history.
  if (GtkSettings* settings = gtk_settings_get_default(); settings != nullptr) {
    g_object_set(settings, "gtk-recent-files-enabled", FALSE, nullptr);
  }

  WebKitWebContext* web_context = webkit_web_context_get_default();
  const std::string scheme(kAppScheme);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  // The scheme is registered as secure and CORS-enabled before its handler. The handler gets Impl
  // so it can read the context's assets and policy.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), &Impl::serve_asset, &impl, nullptr);
  // Automation is turned on only when run() saw the automation variable, and the session then
  // drives this view.
  if (impl.automation) {
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    g_signal_connect(web_context, "automation-started", G_CALLBACK(&Impl::on_automation_started), &impl);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Registered with replies, so each page message brings a reply object that on_script_message
  // wraps in a ScriptReply.
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler, nullptr)) {
    g_object_unref(content);
    return std::unexpected("cannot register the command bridge");
  }
  g_signal_connect(content, "script-message-with-reply-received::quorvane", G_CALLBACK(&Impl::on_script_message),
                   &impl);

  impl.view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", content,
                                   "is-controlled-by-automation", impl.automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  GtkWidget* view_widget = GTK_WIDGET(impl.view);
  g_signal_connect(view_widget, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), &impl);
  g_signal_connect(view_widget, "script-dialog", G_CALLBACK(&Impl::on_script_dialog), &impl);

  // Files only, as a list of URIs; the handlers above stop WebKit's own.
  static GtkTargetEntry targets[] = {{const_cast<gchar*>(kUriList), 0, 0}};
  // No default drag behaviours, so motion status, data requests and finishing are all done by the
  // handlers below.
  gtk_drag_dest_set(view_widget, static_cast<GtkDestDefaults>(0), targets, 1, GDK_ACTION_COPY);
  g_signal_connect(view_widget, "drag-motion", G_CALLBACK(&Impl::on_drag_motion), &impl);
  g_signal_connect(view_widget, "drag-leave", G_CALLBACK(&Impl::on_drag_leave), &impl);
  g_signal_connect(view_widget, "drag-drop", G_CALLBACK(&Impl::on_drag_drop), &impl);
  g_signal_connect(view_widget, "drag-data-received", G_CALLBACK(&Impl::on_drag_data_received), &impl);

  // gdk_pixbuf_new_from_data does not copy, and no destroy function is given, so icon_rgba must
  // live as long as the icon. A stride of icon_size*4 (128 bytes at 32) matches
  // default_icon_rgba's rows.
  impl.icon = gdk_pixbuf_new_from_data(context.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, context.icon_size,
                                       context.icon_size, context.icon_size * 4, nullptr, nullptr);
  gtk_window_set_default_icon(impl.icon);

  impl.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(impl.window);
  gtk_widget_set_name(impl.window, context.window.label.c_str());
  gtk_window_set_role(window, context.window.label.c_str());
  gtk_window_set_title(window, context.window.title.c_str());
  gtk_window_set_default_size(window, context.window.width, context.window.height);
  GdkGeometry minimum{};
  minimum.min_width = context.window.min_width;
  minimum.min_height = context.window.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &minimum, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(window), view_widget);
  g_signal_connect(impl.window, "delete-event", G_CALLBACK(&Impl::on_delete), &impl);
  // view is cleared first, so any later dispatch_event does nothing; quitting the loop returns
  // control to run().
  g_signal_connect(impl.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* self = static_cast<Impl*>(data);
                     self->view = nullptr;
                     gtk_main_quit();
                   }),
                   &impl);

  // The start page is subject to the navigation check above, and build_app_context always adds a
  // prefix that matches it.
  webkit_web_view_load_uri(impl.view, context.start_url.c_str());
  gtk_widget_show_all(impl.window);
  return {};
}

std::expected<void, std::string> MainWindow::move_to_trash(const std::filesystem::path& path) {
  return app::move_to_trash(path);
}

void MainWindow::emit_progress(const OcrProgress& progress) {
  // Called from a task thread. The progress becomes Json before posting, so the caller's object
  // need not outlive the call, and the event is sent on the main loop.
  impl_->main_loop.post(
      [impl = impl_.get(), detail = Json(progress)] { impl->dispatch_event("ocr:progress", detail); });
}

}  // namespace quorvane::app
