// K-Vessik-webview: shows the editor's page in WebKitGTK inside an XEmbed plug.
//
// Started by the editor with one end of a socket pair on a file descriptor
// (--fd N). Both directions carry one compact JSON object per line:
//   editor -> helper: init {url, userScript, page, background}, resource {id, status, mime, base64},
//                     eval {script, page, id?}, park, quit
// A helper can serve one editor after another: "park" empties its page when an editor
// goes (its window is unembedded then, and kept), and a later "init" loads the page
// again with that editor's script and answers "ready" with the same window.
//   helper -> editor: ready {plugId, ms}, resourceRequest {id, path},
//                     message {page, data}, evalResult {id, ok, json, error},
//                     loadCommitted {url, page}, loadFinished {url, page},
//                     pageShown {page}, keyFocus {page, wanted},
//                     webProcessTerminated {reason}, failed {reason}
//
// Pages: each init names its page with a number the editor chose. The page that an init
// loads belongs to that editor from the moment its load commits. From a park or an init
// until then, the document still shown is nobody's (an earlier editor's page runs on until
// the next one replaces it): its messages are dropped and no script is evaluated in it.
// Every message says which page sent it, and an eval runs only in the page it names, so
// neither side can mistake one editor's page for another's.
// End of file on the socket, a quit message or the end of the process that started
// us ends the helper. Stdout is not used for the protocol: WebKit writes console
// output there.
//
// Until a page has drawn its own state, a cover in the page's background colour hides the
// view: a view that served an earlier editor still holds that editor's last frame (and WebKit
// keeps it until the new page paints), and nothing of one editor's page may show in another's
// window. The cover goes when the page reports it has shown itself (pageShown).
//
// Keys: the window never asks its embedder for the keyboard focus by itself, so a click in the
// page leaves the keys where they were (with the host). The page reports when a text field gains
// or loses the focus (keyFocus); the editor then moves the X focus into this window and back.
//
// The page's origin is the only one this view ever shows: navigation anywhere else
// (links, redirects, dropped URLs, scripts) and new windows are refused, the bridge
// script is injected only into pages of that origin, and page messages are passed
// on only while the view shows it.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <json-glib/json-glib.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace
{
struct HelperState
{
    int fd = -1;
    std::string input;
    GtkWidget* plug = nullptr;
    WebKitWebView* view = nullptr;
    WebKitWebContext* context = nullptr;
    std::map<gint64, WebKitURISchemeRequest*> pendingRequests;
    gint64 nextRequestId = 1;
    gint64 startTime = 0;
    FILE* trace = nullptr;
    bool started = false;
    bool reportedForeignMessage = false;
    bool loadPending = false;        // an init's load has not committed yet
    gint64 pendingPage = 0;          // the page that load will show
    bool pageCommitted = false;      // the shown document is committedPage's
    gint64 committedPage = 0;
    long parent = 0;
    GdkRGBA background { 1.0, 1.0, 1.0, 1.0 };   // shown until the page paints
    GtkCssProvider* plugStyle = nullptr;
    GtkWidget* cover = nullptr;      // over the view until the page has shown itself
    guint uncoverTimer = 0;          // shows a page that never says it has shown itself
};

HelperState state;

constexpr const char* resourceRoot = "juce://juce.backend";

// A page that has not said it has shown itself this long after its load committed is shown
// anyway (the page itself gives up waiting for its first state after 3 s).
constexpr guint uncoverAfterMs = 8000;

// The world and the channel of our own script in the page (see pageWatchScript).
constexpr const char* watchWorld = "kvessik-watch";
constexpr const char* watchChannel = "kvWatch";

// Runs in every page of our origin, in a script world of its own (the page's scripts cannot
// see or change it), and reports two things on the watch channel:
// - "shown": the page has dropped its loading class (its first state is in) and two frames
//   have been drawn since, so the frame that shows that state has reached the view;
// - "keys:1" / "keys:0": whether a text field of the page has the focus now. Checked after
//   each focus change and pointer press (a press on the focused field asks for the keys
//   again), and after DOM changes while a field has them (a dialog that closes removes or
//   hides its field without any focus event).
constexpr const char* pageWatchScript = R"JS((() => {
    const post = (m) => { try { window.webkit.messageHandlers.kvWatch.postMessage(m); } catch (e) {} };
    const notText = new Set(["button", "checkbox", "color", "file", "hidden", "image", "radio", "range", "reset", "submit"]);
    const isTextField = (e) => !!e && e.isConnected && !e.disabled && !e.readOnly
        && (e.isContentEditable || e.localName === "textarea" || (e.localName === "input" && !notText.has(e.type)))
        && e.getClientRects().length > 0;
    let shown = false, keys = false;
    const checkShown = () => {
        if (shown || !document.body || document.body.classList.contains("page-loading"))
            return;
        shown = true;
        requestAnimationFrame(() => requestAnimationFrame(() => post("shown")));
    };
    const checkKeys = (askAgain) => {
        const wanted = isTextField(document.activeElement);
        if (wanted !== keys || (askAgain && wanted)) {
            keys = wanted;
            post(wanted ? "keys:1" : "keys:0");
        }
    };
    const later = (askAgain) => setTimeout(() => checkKeys(askAgain), 0);
    new MutationObserver(() => {
        checkShown();
        if (keys)
            checkKeys(false);
    }).observe(document, { subtree: true, childList: true, attributes: true });
    document.addEventListener("focusin", () => later(false), true);
    document.addEventListener("focusout", () => later(false), true);
    document.addEventListener("pointerdown", () => later(true), true);
})();)JS";

// The largest page message passed on to the editor (a user's audio file travels as
// Base64 text in one message); the editor bounds what it parses as well.
constexpr size_t maxPageMessageBytes = 64u * 1024u * 1024u;

/** True for the page's own origin: the resource root itself or a path below it. */
bool isOwnOrigin (const char* uri)
{
    const size_t rootLength = std::strlen (resourceRoot);
    return uri != nullptr && std::strncmp (uri, resourceRoot, rootLength) == 0
           && (uri[rootLength] == 0 || uri[rootLength] == '/' || uri[rootLength] == '?' || uri[rootLength] == '#');
}

std::string quote (const char* text)
{
    JsonNode* node = json_node_new (JSON_NODE_VALUE);
    json_node_set_string (node, text != nullptr ? text : "");
    gchar* json = json_to_string (node, FALSE);
    std::string result (json);
    g_free (json);
    json_node_unref (node);
    return result;
}

void writeTrace (const char* direction, const std::string& line)
{
    if (state.trace == nullptr)
        return;

    // Resource bodies are large and say nothing about the protocol.
    std::string shown = line;
    if (auto pos = shown.find ("\"base64\":\""); pos != std::string::npos)
        shown = shown.substr (0, pos) + "\"base64\":...}";

    std::fprintf (state.trace, "%lld %s %s\n", (long long) ((g_get_monotonic_time() - state.startTime) / 1000),
                  direction, shown.c_str());
    std::fflush (state.trace);
}

/** A plug that never asks its embedder for the keyboard focus by itself. GtkPlug asks whenever
    a widget inside it takes the focus, that is at any click in the view, and so takes the keys
    from the host; here the editor gives the focus only while the page wants keys. */
struct QuietPlug
{
    GtkPlug parent;
};

struct QuietPlugClass
{
    GtkPlugClass parentClass;
};

void quietPlugSetFocus (GtkWindow* window, GtkWidget* focus)
{
    // GtkWindow's own handling, without GtkPlug's request to the embedder.
    GTK_WINDOW_CLASS (g_type_class_peek (GTK_TYPE_WINDOW))->set_focus (window, focus);
}

GType quietPlugGetType()
{
    static GType type = 0;

    if (type == 0)
        type = g_type_register_static_simple (GTK_TYPE_PLUG, "KVessikQuietPlug", sizeof (QuietPlugClass),
                                              [] (gpointer klass, gpointer) { GTK_WINDOW_CLASS (klass)->set_focus = quietPlugSetFocus; },
                                              sizeof (QuietPlug), nullptr, (GTypeFlags) 0);

    return type;
}

void quitHelper()
{
    if (gtk_main_level() > 0)
        gtk_main_quit();
    else
        std::exit (0);
}

void sendLine (const std::string& json)
{
    writeTrace (">", json);
    const std::string line = json + "\n";
    size_t done = 0;

    while (done < line.size())
    {
        const auto n = ::send (state.fd, line.data() + done, line.size() - done, MSG_NOSIGNAL);

        if (n < 0 && errno == EINTR)
            continue;

        if (n <= 0)
        {
            quitHelper();   // the editor is gone
            return;
        }

        done += (size_t) n;
    }
}

//==============================================================================
void finishRequest (WebKitURISchemeRequest* request, int status, const char* mime, GBytes* body)
{
    GInputStream* stream = g_memory_input_stream_new_from_bytes (body);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new (stream, (gint64) g_bytes_get_size (body));
    webkit_uri_scheme_response_set_status (response, (guint) status, status == 200 ? "OK" : "Not Found");

    if (mime != nullptr && *mime != 0)
        webkit_uri_scheme_response_set_content_type (response, mime);

    webkit_uri_scheme_request_finish_with_response (request, response);
    g_object_unref (response);
    g_object_unref (stream);
}

void notFound (WebKitURISchemeRequest* request)
{
    GBytes* empty = g_bytes_new (nullptr, 0);
    finishRequest (request, 404, "text/plain", empty);
    g_bytes_unref (empty);
}

void onSchemeRequest (WebKitURISchemeRequest* request, gpointer)
{
    const char* uri = webkit_uri_scheme_request_get_uri (request);
    const size_t rootLength = std::strlen (resourceRoot);

    // Only the page's own origin is served; the path goes to the editor as it is,
    // query string included, so that the editor can refuse it.
    if (uri == nullptr || std::strncmp (uri, resourceRoot, rootLength) != 0
        || (uri[rootLength] != 0 && uri[rootLength] != '/' && uri[rootLength] != '?'))
    {
        notFound (request);
        return;
    }

    std::string path (uri + rootLength);
    if (path.empty() || path[0] == '?')
        path = "/" + path;

    const auto id = state.nextRequestId++;
    state.pendingRequests[id] = WEBKIT_URI_SCHEME_REQUEST (g_object_ref (request));
    sendLine ("{\"type\":\"resourceRequest\",\"id\":" + std::to_string (id) + ",\"path\":" + quote (path.c_str()) + "}");
}

void onScriptMessage (WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer)
{
    // Only the page of our own origin may speak to the editor (the navigation policy
    // keeps the view there; this also holds while a refused navigation is pending).
    const char* shownUri = state.view != nullptr ? webkit_web_view_get_uri (state.view) : nullptr;

    if (! isOwnOrigin (shownUri))
    {
        writeTrace ("!", std::string ("dropped a page message from ") + (shownUri != nullptr ? shownUri : "(no page)"));

        if (! std::exchange (state.reportedForeignMessage, true))
            std::fprintf (stderr, "K-Vessik-webview: dropped page messages from a page outside the editor's origin\n");

        return;
    }

    // A document that no editor's load has committed (an earlier editor's page, still
    // running until the next load replaces it) speaks to nobody.
    if (! state.pageCommitted)
    {
        writeTrace ("!", "dropped a message from a page no editor has");
        return;
    }

    JSCValue* value = webkit_javascript_result_get_js_value (result);

    if (! jsc_value_is_string (value))
        return;

    gchar* text = jsc_value_to_string (value);

    if (std::strlen (text) > maxPageMessageBytes)
        writeTrace ("!", "dropped a page message of " + std::to_string (std::strlen (text)) + " bytes");
    else
        sendLine ("{\"type\":\"message\",\"page\":" + std::to_string (state.committedPage) + ",\"data\":" + quote (text) + "}");

    g_free (text);
}

//==============================================================================
void setCovered (bool covered)
{
    if (state.uncoverTimer != 0)
    {
        g_source_remove (state.uncoverTimer);
        state.uncoverTimer = 0;
    }

    if (state.cover != nullptr)
        gtk_widget_set_visible (state.cover, covered);
}

gboolean drawCover (GtkWidget*, cairo_t* cr, gpointer)
{
    gdk_cairo_set_source_rgba (cr, &state.background);
    cairo_paint (cr);
    return TRUE;
}

gboolean uncoverLatePage (gpointer)
{
    state.uncoverTimer = 0;
    writeTrace ("!", "the page did not say it has shown itself; showing it anyway");
    setCovered (false);
    return G_SOURCE_REMOVE;
}

void onWatchMessage (WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer)
{
    // Only from the page an editor's load committed (not from a document shown before it).
    if (state.view == nullptr || ! isOwnOrigin (webkit_web_view_get_uri (state.view)) || ! state.pageCommitted)
        return;

    JSCValue* value = webkit_javascript_result_get_js_value (result);

    if (! jsc_value_is_string (value))
        return;

    gchar* text = jsc_value_to_string (value);
    const std::string message (text);
    g_free (text);
    const auto page = std::to_string (state.committedPage);

    if (message == "shown")
    {
        setCovered (false);
        sendLine ("{\"type\":\"pageShown\",\"page\":" + page + "}");
    }
    else if (message == "keys:1" || message == "keys:0")
    {
        sendLine ("{\"type\":\"keyFocus\",\"page\":" + page + ",\"wanted\":" + (message == "keys:1" ? "true" : "false") + "}");
    }
}

/** Navigation stays within our own origin, in every frame; nothing opens a new window. */
gboolean onDecidePolicy (WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
{
    const char* uri = nullptr;

    switch (type)
    {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
            uri = webkit_uri_request_get_uri (webkit_navigation_action_get_request (
                webkit_navigation_policy_decision_get_navigation_action (WEBKIT_NAVIGATION_POLICY_DECISION (decision))));
            break;

        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
            uri = webkit_uri_request_get_uri (webkit_response_policy_decision_get_request (WEBKIT_RESPONSE_POLICY_DECISION (decision)));
            break;

        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        default:
            break;
    }

    if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION && isOwnOrigin (uri))
    {
        webkit_policy_decision_use (decision);
    }
    else
    {
        writeTrace ("!", std::string (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? "refused a new window for "
                                                                                                : "refused navigation to ")
                             + (uri != nullptr ? uri : "(unknown)"));
        webkit_policy_decision_ignore (decision);
    }

    return TRUE;
}

/** A request for a new web view (window.open, target="_blank") gets none. */
GtkWidget* onCreateWebView (WebKitWebView*, WebKitNavigationAction*, gpointer)
{
    return nullptr;
}

void onLoadChanged (WebKitWebView* view, WebKitLoadEvent event, gpointer)
{
    if (event == WEBKIT_LOAD_COMMITTED)
    {
        // A commit replaces the document: whatever ran before (the previous editor's page)
        // is gone. After an init the new document is that editor's page, and so are the
        // documents of its reloads; after a park it is the empty page, nobody's.
        if (std::exchange (state.loadPending, false))
        {
            state.committedPage = state.pendingPage;
            state.pageCommitted = true;

            if (state.cover != nullptr && gtk_widget_get_visible (state.cover) && state.uncoverTimer == 0)
                state.uncoverTimer = g_timeout_add (uncoverAfterMs, uncoverLatePage, nullptr);
        }

        if (! state.pageCommitted)
            return;

        sendLine ("{\"type\":\"loadCommitted\",\"page\":" + std::to_string (state.committedPage)
                  + ",\"url\":" + quote (webkit_web_view_get_uri (view)) + "}");
    }
    else if (event == WEBKIT_LOAD_FINISHED && state.pageCommitted && ! state.loadPending)
    {
        sendLine ("{\"type\":\"loadFinished\",\"page\":" + std::to_string (state.committedPage)
                  + ",\"url\":" + quote (webkit_web_view_get_uri (view)) + "}");
    }
}

void onWebProcessTerminated (WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer)
{
    sendLine ("{\"type\":\"webProcessTerminated\",\"reason\":" + std::to_string ((int) reason) + "}");
}

struct EvalRequest
{
    gint64 id;
};

void onEvaluated (GObject* source, GAsyncResult* result, gpointer data)
{
    auto* request = static_cast<EvalRequest*> (data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish (WEBKIT_WEB_VIEW (source), result, &error);
    std::string json = "null";

    if (value != nullptr)
    {
        if (gchar* text = jsc_value_to_json (value, 0))
        {
            json = text;
            g_free (text);
        }

        g_object_unref (value);
    }

    sendLine ("{\"type\":\"evalResult\",\"id\":" + std::to_string (request->id) + ",\"ok\":" + (error == nullptr ? "true" : "false")
              + ",\"json\":" + quote (json.c_str()) + ",\"error\":" + quote (error != nullptr ? error->message : "") + "}");

    if (error != nullptr)
        g_error_free (error);

    delete request;
}

//==============================================================================
void loadPage (const char* url, const char* userScript, gint64 page)
{
    // The editor's colour until the page paints: in place of WebKit's white in the view, and
    // of the theme's grey in the window behind it, which shows until the view has its size.
    webkit_web_view_set_background_color (state.view, &state.background);

    if (state.plugStyle != nullptr)
    {
        gchar* colour = gdk_rgba_to_string (&state.background);
        const std::string css = std::string ("window { background-color: ") + colour + "; background-image: none; }";
        g_free (colour);
        gtk_css_provider_load_from_data (state.plugStyle, css.c_str(), -1, nullptr);
    }

    // Whatever the view shows now (an earlier editor's page, its last frame) stays hidden until
    // this editor's page has shown itself.
    setCovered (true);

    // The document shown now is nobody's until this load commits.
    state.pageCommitted = false;
    state.loadPending = isOwnOrigin (url);
    state.pendingPage = page;

    // The bridge exists only in pages of our own origin.
    const gchar* const ownOriginOnly[] = { "juce://juce.backend/*", nullptr };
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager (state.view);
    webkit_user_content_manager_remove_all_scripts (content);
    WebKitUserScript* script = webkit_user_script_new (userScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, ownOriginOnly, nullptr);
    webkit_user_content_manager_add_script (content, script);
    webkit_user_script_unref (script);
    WebKitUserScript* watch = webkit_user_script_new_for_world (pageWatchScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, watchWorld,
                                                                ownOriginOnly, nullptr);
    webkit_user_content_manager_add_script (content, watch);
    webkit_user_script_unref (watch);

    if (isOwnOrigin (url))
        webkit_web_view_load_uri (state.view, url);
    else
        writeTrace ("!", std::string ("refused to load ") + url);

    const auto plugId = (unsigned long) gtk_plug_get_id (GTK_PLUG (state.plug));
    const auto ms = (g_get_monotonic_time() - state.startTime) / 1000;
    sendLine ("{\"type\":\"ready\",\"plugId\":" + std::to_string (plugId) + ",\"ms\":" + std::to_string (ms) + "}");
}

void startView (const char* url, const char* userScript, gint64 page)
{
    if (state.started)
    {
        if (state.view != nullptr && state.plug != nullptr)
            loadPage (url, userScript, page);

        return;
    }

    state.started = true;

    // No website data is kept: nothing of the page outlives the editor, and no data
    // folder exists for other users to find.
    WebKitWebsiteDataManager* dataManager = webkit_website_data_manager_new_ephemeral();
    state.context = webkit_web_context_new_with_website_data_manager (dataManager);
    g_object_unref (dataManager);
    webkit_web_context_set_cache_model (state.context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme (state.context, "juce", onSchemeRequest, nullptr, nullptr);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect (content, "script-message-received::__JUCE__", G_CALLBACK (onScriptMessage), nullptr);
    webkit_user_content_manager_register_script_message_handler (content, "__JUCE__");
    g_signal_connect (content, (std::string ("script-message-received::") + watchChannel).c_str(), G_CALLBACK (onWatchMessage), nullptr);
    webkit_user_content_manager_register_script_message_handler_in_world (content, watchChannel, watchWorld);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy (settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_developer_extras (settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout (settings, state.trace != nullptr);

    state.view = WEBKIT_WEB_VIEW (g_object_new (WEBKIT_TYPE_WEB_VIEW,
                                                "web-context", state.context,
                                                "user-content-manager", content,
                                                "settings", settings,
                                                nullptr));
    g_object_unref (content);
    g_object_unref (settings);

    g_signal_connect (state.view, "load-changed", G_CALLBACK (onLoadChanged), nullptr);
    g_signal_connect (state.view, "decide-policy", G_CALLBACK (onDecidePolicy), nullptr);
    g_signal_connect (state.view, "create", G_CALLBACK (onCreateWebView), nullptr);
    g_signal_connect (state.view, "web-process-terminated", G_CALLBACK (onWebProcessTerminated), nullptr);

    state.plug = GTK_WIDGET (g_object_new (quietPlugGetType(), nullptr));
    gtk_plug_construct (GTK_PLUG (state.plug), 0);
    g_signal_connect (state.plug, "destroy", G_CALLBACK (+[] (GtkWidget*, gpointer) { state.plug = nullptr; quitHelper(); }), nullptr);
    // Unembedded (the editor went): keep the window for the next editor; the editor
    // ends the helper with quit or by closing the socket.
    g_signal_connect (state.plug, "delete-event", G_CALLBACK (+[] (GtkWidget*, GdkEvent*, gpointer) -> gboolean { return TRUE; }), nullptr);
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add (GTK_CONTAINER (overlay), GTK_WIDGET (state.view));
    state.cover = gtk_drawing_area_new();
    g_signal_connect (state.cover, "draw", G_CALLBACK (drawCover), nullptr);
    gtk_overlay_add_overlay (GTK_OVERLAY (overlay), state.cover);
    gtk_container_add (GTK_CONTAINER (state.plug), overlay);
    state.plugStyle = gtk_css_provider_new();
    gtk_style_context_add_provider (gtk_widget_get_style_context (state.plug), GTK_STYLE_PROVIDER (state.plugStyle),
                                    GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    gtk_widget_show_all (state.plug);

    loadPage (url, userScript, page);
}

void handleLine (const std::string& line)
{
    writeTrace ("<", line);

    JsonParser* parser = json_parser_new();

    if (! json_parser_load_from_data (parser, line.data(), (gssize) line.size(), nullptr)
        || ! JSON_NODE_HOLDS_OBJECT (json_parser_get_root (parser)))
    {
        g_object_unref (parser);
        return;
    }

    JsonObject* message = json_node_get_object (json_parser_get_root (parser));
    const std::string type = json_object_get_string_member_with_default (message, "type", "");

    if (type == "init")
    {
        // "#RRGGBB"; anything else leaves the colour as it was.
        GdkRGBA background;
        if (gdk_rgba_parse (&background, json_object_get_string_member_with_default (message, "background", "")))
        {
            background.alpha = 1.0;
            state.background = background;
        }

        startView (json_object_get_string_member_with_default (message, "url", "about:blank"),
                   json_object_get_string_member_with_default (message, "userScript", ""),
                   json_object_get_int_member_with_default (message, "page", 0));
    }
    else if (type == "resource")
    {
        const auto id = json_object_get_int_member_with_default (message, "id", 0);

        if (auto it = state.pendingRequests.find (id); it != state.pendingRequests.end())
        {
            WebKitURISchemeRequest* request = it->second;
            state.pendingRequests.erase (it);
            const auto status = (int) json_object_get_int_member_with_default (message, "status", 404);

            if (status == 200)
            {
                gsize length = 0;
                guchar* data = g_base64_decode (json_object_get_string_member_with_default (message, "base64", ""), &length);
                GBytes* body = g_bytes_new_take (data, length);
                finishRequest (request, 200, json_object_get_string_member_with_default (message, "mime", ""), body);
                g_bytes_unref (body);
            }
            else
            {
                notFound (request);
            }

            g_object_unref (request);
        }
    }
    else if (type == "eval")
    {
        // Only in the page the editor meant: never in a document no editor has, nor in
        // another editor's page.
        const auto page = json_object_get_int_member_with_default (message, "page", 0);

        if (state.view != nullptr && (! state.pageCommitted || page != state.committedPage))
        {
            writeTrace ("!", "dropped an eval for page " + std::to_string (page));

            if (json_object_has_member (message, "id"))
                sendLine ("{\"type\":\"evalResult\",\"id\":" + std::to_string (json_object_get_int_member (message, "id"))
                          + ",\"ok\":false,\"json\":\"null\",\"error\":\"the page is not shown\"}");
        }
        else if (state.view != nullptr)
        {
            const char* script = json_object_get_string_member_with_default (message, "script", "");

            if (json_object_has_member (message, "id"))
                webkit_web_view_evaluate_javascript (state.view, script, -1, nullptr, nullptr, nullptr, onEvaluated,
                                                     new EvalRequest { json_object_get_int_member (message, "id") });
            else
                webkit_web_view_evaluate_javascript (state.view, script, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
        }
    }
    else if (type == "park")
    {
        // Nothing of the last editor's page stays alive: no scripts, no timers, and from now
        // on nothing it says reaches anyone.
        state.pageCommitted = false;
        state.loadPending = false;
        setCovered (true);

        if (state.view != nullptr)
        {
            webkit_user_content_manager_remove_all_scripts (webkit_web_view_get_user_content_manager (state.view));
            webkit_web_view_load_html (state.view, "<!doctype html><html><body></body></html>", "juce://juce.backend/parked");
        }
    }
    else if (type == "quit")
    {
        quitHelper();
    }

    g_object_unref (parser);
}

gboolean onSocketReadable (GIOChannel*, GIOCondition, gpointer)
{
    char buffer[65536];
    ssize_t n;

    do
        n = ::recv (state.fd, buffer, sizeof (buffer), 0);
    while (n < 0 && errno == EINTR);

    if (n <= 0)
    {
        quitHelper();   // the editor closed its end
        return G_SOURCE_REMOVE;
    }

    state.input.append (buffer, (size_t) n);

    for (auto end = state.input.find ('\n'); end != std::string::npos; end = state.input.find ('\n'))
    {
        const std::string line = state.input.substr (0, end);
        state.input.erase (0, end + 1);

        if (! line.empty())
            handleLine (line);
    }

    return G_SOURCE_CONTINUE;
}
gboolean onParentExited (gint, GIOCondition, gpointer)
{
    quitHelper();
    return G_SOURCE_REMOVE;
}

gboolean pollParent (gpointer)
{
    if ((long) ::getppid() != state.parent)
    {
        quitHelper();
        return G_SOURCE_REMOVE;
    }

    return G_SOURCE_CONTINUE;
}

/** End with the process that started us, whichever of its threads that was: a pidfd
    becomes readable when the whole process has ended (PR_SET_PDEATHSIG would follow
    the spawning thread instead). Where pidfds are missing, look at our parent now and then. */
bool watchParent()
{
    if (state.parent == 0)
        return true;

    const int pidfd = (int) ::syscall (SYS_pidfd_open, (pid_t) state.parent, 0u);

    // Opened after a check would race with the parent's end: check after opening.
    if ((long) ::getppid() != state.parent)
    {
        if (pidfd >= 0)
            ::close (pidfd);

        return false;
    }

    if (pidfd >= 0)
        g_unix_fd_add (pidfd, G_IO_IN, onParentExited, nullptr);
    else
        g_timeout_add (500, pollParent, nullptr);

    return true;
}
} // namespace

int main (int argc, char** argv)
{
    std::signal (SIGPIPE, SIG_IGN);
    state.startTime = g_get_monotonic_time();

    for (int i = 1; i + 1 < argc; ++i)
    {
        if (std::strcmp (argv[i], "--fd") == 0)
            state.fd = std::atoi (argv[i + 1]);
        else if (std::strcmp (argv[i], "--parent") == 0)
            state.parent = std::atol (argv[i + 1]);
    }

    if (state.fd < 0)
    {
        std::fprintf (stderr, "K-Vessik-webview: started without --fd; it is run by the K-Vessik editor\n");
        return 2;
    }

    if (! watchParent())
        return 0;

    if (const char* tracePath = std::getenv ("KV_WEBVIEW_TRACE"); tracePath != nullptr && *tracePath != 0)
        state.trace = std::fopen (tracePath, "a");

    gdk_set_allowed_backends ("x11");

    if (! gtk_init_check (&argc, &argv))
    {
        sendLine ("{\"type\":\"failed\",\"reason\":\"cannot open the display\"}");
        return 1;
    }

    GIOChannel* channel = g_io_channel_unix_new (state.fd);
    g_io_add_watch (channel, (GIOCondition) (G_IO_IN | G_IO_HUP | G_IO_ERR), onSocketReadable, nullptr);
    g_io_channel_unref (channel);

    gtk_main();

    for (auto& [id, request] : state.pendingRequests)
        g_object_unref (request);
    state.pendingRequests.clear();

    if (state.plug != nullptr)
        gtk_widget_destroy (state.plug);

    if (state.context != nullptr)
        g_object_unref (state.context);

    if (state.plugStyle != nullptr)
        g_object_unref (state.plugStyle);

    if (state.trace != nullptr)
        std::fclose (state.trace);

    ::close (state.fd);
    return 0;
}
