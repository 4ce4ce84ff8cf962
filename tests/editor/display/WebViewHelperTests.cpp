// The real web view helper, driven by this test as the editor drives it: the page may
// not lead the view anywhere but its own origin, and the helper lives exactly as long
// as the process that started it.
#include "tests/editor/EditorTestSupport.h"
#include "editor/WebJson.h"
#include "editor/WebViewHelperProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace
{
const juce::File helperExecutable (KV_WEBVIEW_HELPER);

/** How long a test waits for something that must happen before it calls it lost (it bounds
    only a failure), and how long it watches for something that must never happen. */
constexpr int lostAfterMs = 120000;
constexpr int neverWithinMs = 3000;

juce::String line (std::initializer_list<std::pair<const char*, juce::var>> fields)
{
    auto* object = new juce::DynamicObject();
    for (auto& [key, value] : fields)
        object->setProperty (key, value);
    return WebJson::toJson (juce::var (object));
}

/** A page script that sends "foreign:<how>" from wherever it runs. */
juce::String foreignPage (const char* how)
{
    // Percent-encoded tags, so that the address can sit inside the test page's own script.
    return juce::String ("data:text/html,%3Cscript%3Ewindow.webkit.messageHandlers.__JUCE__.postMessage('foreign:") + how
           + "')%3C/script%3E";
}

/** The test in the editor's place: serves one page, records what the page says. */
struct HelperDriver
{
    explicit HelperDriver (const juce::String& html) : page (html) {}

    bool start (const juce::String& url)
    {
        juce::String error;
        const bool started = process.start (helperExecutable, [this] (const juce::var& m) { handle (m); }, [this] { exited = true; }, error);
        EXPECT_TRUE (started) << error;

        if (started)
            process.send (line ({ { "type", "init" }, { "url", url },
                                  { "userScript", "window.__JUCE__ = { postMessage: function (t) { window.webkit.messageHandlers.__JUCE__.postMessage(t); } };" } }));
        return started;
    }

    /** Loads the page again, as the next editor does with a helper kept warm. */
    void init (const juce::String& url, const juce::String& userScript, int page)
    {
        process.send (line ({ { "type", "init" }, { "url", url }, { "userScript", userScript }, { "page", page } }));
    }

    void handle (const juce::var& m)
    {
        const auto type = m["type"].toString();

        if (type == "message")
        {
            messages.add (m["data"].toString());
            events.add ("message " + m["page"].toString() + " " + m["data"].toString());
        }
        else if (type == "loadCommitted")
        {
            committed.add (m["url"].toString());
            events.add ("commit " + m["page"].toString());
        }
        else if (type == "keyFocus")
        {
            events.add ("keys " + m["page"].toString() + " " + ((bool) m["wanted"] ? "on" : "off"));
        }
        else if (type == "pageShown")
        {
            events.add ("shown " + m["page"].toString());
        }
        else if (type == "resourceRequest")
        {
            if (m["path"].toString() == "/")
                process.send (line ({ { "type", "resource" }, { "id", m["id"] }, { "status", 200 }, { "mime", "text/html" },
                                      { "base64", juce::Base64::toBase64 (page.toRawUTF8(), page.getNumBytesAsUTF8()) } }));
            else
                process.send (line ({ { "type", "resource" }, { "id", m["id"] }, { "status", 404 } }));
        }
    }

    juce::String page;
    WebViewHelperProcess process;
    juce::StringArray messages, committed;
    juce::StringArray events;   // "message <page> <data>", "commit <page>", "keys <page> on|off" and "shown <page>", in arrival order
    bool exited = false;
};
}

TEST (WebViewHelper, ThePageCannotLeadTheViewOutsideItsOwnOrigin)
{
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "run under xvfb-run";
    ASSERT_TRUE (helperExecutable.existsAsFile()) << helperExecutable.getFullPathName();

    // A link followed, a frame, a new window and a scripted redirect, each to a page of
    // another origin that would speak to the editor; then the page says it is still there.
    const auto html = "<!doctype html><html><body><a id='link' href=\"" + foreignPage ("link") + "\">x</a><script>"
                      "window.__JUCE__.postMessage('own:loaded');"
                      "var f = document.createElement('iframe'); f.src = \"" + foreignPage ("frame") + "\"; document.body.appendChild(f);"
                      "window.open(\"" + foreignPage ("window") + "\");"
                      "setTimeout(function () { document.getElementById('link').click(); }, 200);"
                      "setTimeout(function () { location.href = \"" + foreignPage ("redirect") + "\"; }, 400);"
                      "setTimeout(function () { window.__JUCE__.postMessage('own:still-here'); }, 1200);"
                      "</script></body></html>";
    HelperDriver driver (html);
    ASSERT_TRUE (driver.start ("juce://juce.backend/"));

    EXPECT_TRUE (editortest::pumpUntil ([&] { return driver.messages.contains ("own:still-here"); }, lostAfterMs))
        << driver.messages.joinIntoString (", ");
    editortest::pumpUntil ([] { return false; }, neverWithinMs);

    EXPECT_TRUE (driver.messages.contains ("own:loaded"));
    for (auto& m : driver.messages)
        EXPECT_TRUE (m.startsWith ("own:")) << "a page of another origin reached the editor: " << m;
    for (auto& url : driver.committed)
        EXPECT_TRUE (url.startsWith ("juce://juce.backend/")) << "the view went to " << url;
    EXPECT_FALSE (driver.exited);
}

TEST (WebViewHelper, AStartAddressOfAnotherOriginIsNotLoaded)
{
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "run under xvfb-run";
    HelperDriver driver ({});
    ASSERT_TRUE (driver.start (foreignPage ("start")));

    editortest::pumpUntil ([] { return false; }, neverWithinMs);
    EXPECT_TRUE (driver.messages.isEmpty()) << driver.messages.joinIntoString (", ");
    EXPECT_TRUE (driver.committed.isEmpty()) << driver.committed.joinIntoString (", ");
}

TEST (WebViewHelper, OutlivesTheThreadThatStartedItButNotTheProcess)
{
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "run under xvfb-run";

    // Started from a thread that then ends: the helper belongs to the process.
    HelperDriver driver ("<!doctype html><script>window.__JUCE__.postMessage('own:up')</script>");
    // The thread outlives the helper's own start-up, then ends.
    std::thread starter ([&] { driver.start ("juce://juce.backend/"); juce::Thread::sleep (500); });
    starter.join();

    EXPECT_TRUE (editortest::pumpUntil ([&] { return driver.messages.contains ("own:up"); }, lostAfterMs));
    editortest::pumpUntil ([] { return false; }, neverWithinMs);
    EXPECT_FALSE (driver.exited) << "the helper ended with the thread that started it";
    EXPECT_EQ (::kill (driver.process.getProcessId(), 0), 0);
    driver.process.stop();

    // Started by a process that then ends (a shell standing in for a host that is killed):
    // the helper ends too, and its end of the socket closes.
    int fds[2];
    ASSERT_EQ (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, fds[1], 3);
    const std::string script = "\"$0\" --fd 3 --parent $$ & sleep 1";
    const std::string helperPath = helperExecutable.getFullPathName().toStdString();
    const char* argv[] = { "/bin/sh", "-c", script.c_str(), helperPath.c_str(), nullptr };
    pid_t shell = -1;
    ASSERT_EQ (::posix_spawn (&shell, "/bin/sh", &actions, nullptr, const_cast<char**> (argv), environ), 0);
    posix_spawn_file_actions_destroy (&actions);
    ::close (fds[1]);

    int status = 0;
    ASSERT_EQ (::waitpid (shell, &status, 0), shell);

    pollfd p { fds[0], POLLIN, 0 };
    char byte = 0;
    const bool readable = ::poll (&p, 1, lostAfterMs) == 1;
    EXPECT_TRUE (readable && ::recv (fds[0], &byte, 1, 0) == 0) << "the helper outlived the process that started it";
    ::close (fds[0]);
}

// A helper kept warm goes from one editor to the next: the page of the editor that went runs
// until the next page replaces it. What it says then must reach nobody, and every message
// must name the page that sent it, so that an editor can tell its own page's calls from
// those of a page that is not its own.
TEST (WebViewHelper, APageSpeaksOnlyForTheEditorWhoseLoadCommittedIt)
{
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "run under xvfb-run";

    // Each editor's script names it; the page says when it is up, keeps talking, and
    // says so again when it is being replaced.
    const auto bridgeScript = [] (const char* who)
    {
        return juce::String ("window.__who = '") + who + "';"
               "window.__JUCE__ = { postMessage: function (t) { window.webkit.messageHandlers.__JUCE__.postMessage(t); } };";
    };
    HelperDriver driver ("<!doctype html><script>"
                         "window.__JUCE__.postMessage(window.__who + ':up');"
                         "setInterval(function () { window.__JUCE__.postMessage(window.__who + ':tick'); }, 5);"
                         "window.addEventListener('pagehide', function () { window.__JUCE__.postMessage(window.__who + ':hidden'); });"
                         "</script>");
    juce::String error;
    ASSERT_TRUE (driver.process.start (helperExecutable, [&] (const juce::var& m) { driver.handle (m); }, [&] { driver.exited = true; }, error))
        << error;

    driver.init ("juce://juce.backend/", bridgeScript ("first"), 1);
    const auto heard = [&] (const char* text)
    {
        for (auto& e : driver.events)
            if (e.startsWith ("message") && e.endsWith (juce::String (" ") + text))
                return true;
        return false;
    };

    ASSERT_TRUE (editortest::pumpUntil ([&] { return heard ("first:tick"); }, lostAfterMs))
        << driver.events.joinIntoString ("\n");

    // The first editor goes and the next one loads its page at once.
    driver.process.send (line ({ { "type", "park" } }));
    driver.init ("juce://juce.backend/", bridgeScript ("second"), 2);
    ASSERT_TRUE (editortest::pumpUntil ([&] { return heard ("second:tick"); }, lostAfterMs))
        << driver.events.joinIntoString ("\n");

    // Lines arrive in the order the helper sent them. The first page's messages from before the
    // park may still arrive after it was sent, but none after the second page committed; its
    // goodbye, said after the park, reaches nobody. The second page is heard only once committed.
    auto secondCommit = driver.events.indexOf ("commit 2");
    EXPECT_GE (secondCommit, 0) << driver.events.joinIntoString ("\n");
    for (int i = 0; secondCommit < 0 && i < driver.events.size(); ++i)
        if (driver.events[i].startsWith ("commit") && i > driver.events.indexOf ("commit 1"))
            secondCommit = i;   // the commits of a helper that does not number pages

    for (int i = 0; i < driver.events.size(); ++i)
    {
        const auto& e = driver.events[i];

        if (e.startsWith ("message"))
            EXPECT_TRUE (e.startsWith ("message 1 first:") || e.startsWith ("message 2 second:")) << "a message names a page that did not send it: " << e;

        EXPECT_FALSE (i > secondCommit && e.contains ("first:")) << "the first page was heard after the second committed: " << e;
        EXPECT_FALSE (i < secondCommit && e.contains ("second:")) << "the second page was heard before it committed: " << e;
        EXPECT_FALSE (e.contains ("first:hidden")) << "the first page was heard after it was parked";
    }

    EXPECT_FALSE (driver.exited);
}

// The page says when it has shown itself (its loading class gone, then two frames drawn) and
// when a text field gains or loses the focus; only then may its window take the keys from the
// host. Fields that take no text, and fields that cannot be typed into or are no longer shown,
// do not count.
TEST (WebViewHelper, APageAsksForTheKeysOnlyWhileATextFieldHasTheFocus)
{
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "run under xvfb-run";

    // Each step focuses one element (after the last one let go) and marks it; the page reveals
    // itself first, as the editor's page does once its first state is in.
    struct Step { const char* id; bool keys; };
    const Step steps[] = {
        { "text", true }, { "range", false }, { "number", true }, { "select", false }, { "area", true },
        { "button", false }, { "editable", true }, { "disabled", false }, { "readonly", false }, { "search", true },
        { "checkbox", false },
    };
    juce::String ids;
    for (auto& step : steps)
        ids << (ids.isEmpty() ? "" : ",") << "'" << step.id << "'";

    HelperDriver driver ("<!doctype html><html><body class='page-loading'>"
                         "<input id='text' type='text'><input id='range' type='range'><input id='number' type='number'>"
                         "<select id='select'><option>a</option></select><textarea id='area'></textarea><button id='button'>b</button>"
                         "<div id='editable' contenteditable='true'>x</div><input id='disabled' type='text' disabled>"
                         "<input id='readonly' type='text' readonly><input id='search' type='search'><input id='checkbox' type='checkbox'>"
                         "<input id='hides' type='text'><input id='goes' type='text'>"
                         "<script>"
                         "const post = (t) => window.__JUCE__.postMessage(t);"
                         "const ids = [" + ids + "];"
                         "const focusOn = (id) => { document.activeElement.blur(); document.getElementById(id).focus(); post('step:' + id); };"
                         "const run = (actions) => { if (actions.length > 0) { actions[0](); setTimeout(() => run(actions.slice(1)), 150); } };"
                         "setTimeout(() => {"
                         "  post('reveal'); document.body.classList.remove('page-loading');"
                         "  run([...ids.map((id) => () => focusOn(id)),"
                         "       () => focusOn('hides'), () => { document.getElementById('hides').style.display = 'none'; post('step:hidden'); },"
                         "       () => focusOn('goes'), () => { document.getElementById('goes').remove(); post('step:removed'); },"
                         "       () => post('done')]);"
                         "}, 300);"
                         "</script></body></html>");
    juce::String error;
    ASSERT_TRUE (driver.process.start (helperExecutable, [&] (const juce::var& m) { driver.handle (m); }, [&] { driver.exited = true; }, error))
        << error;
    driver.init ("juce://juce.backend/", "window.__JUCE__ = { postMessage: function (t) { window.webkit.messageHandlers.__JUCE__.postMessage(t); } };", 1);
    ASSERT_TRUE (editortest::pumpUntil ([&] { return driver.messages.contains ("done"); }, lostAfterMs)) << driver.events.joinIntoString ("\n");

    // The page shows itself once, after it revealed itself.
    EXPECT_EQ (std::count (driver.events.begin(), driver.events.end(), juce::String ("shown 1")), 1);
    EXPECT_GT (driver.events.indexOf ("shown 1"), driver.events.indexOf ("message 1 reveal")) << driver.events.joinIntoString ("\n");

    // Reports arrive as they change: what the page asked for when a step is over is the last
    // report before the next step's mark.
    std::map<juce::String, bool> keysAfter;
    juce::String current;
    bool keys = false;

    for (auto& e : driver.events)
    {
        if (e.startsWith ("keys 1 "))
            keys = e.endsWith ("on");
        else if (e.startsWith ("message 1 step:") || e == "message 1 done")
        {
            if (current.isNotEmpty())
                keysAfter[current] = keys;
            current = e.fromFirstOccurrenceOf ("step:", false, false);
        }
    }

    for (auto& step : steps)
        EXPECT_EQ (keysAfter[step.id], step.keys) << step.id << "\n" << driver.events.joinIntoString ("\n");

    EXPECT_TRUE (keysAfter["hides"]);
    EXPECT_FALSE (keysAfter["hidden"]) << "a field that is no longer shown still holds the keys";
    EXPECT_TRUE (keysAfter["goes"]);
    EXPECT_FALSE (keysAfter["removed"]) << "a field that was removed still holds the keys";
    EXPECT_FALSE (driver.exited);
}
