#pragma once

#include "editor/WebBridge.h"
#include "editor/WebViewHelperProcess.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <optional>

/** The editor's web view on Linux: the page runs in our helper program (WebKitGTK),
    whose window is embedded here with XEmbed; the bridge speaks the page's protocol.

    The helper starts only when the view first shows on screen in a native window
    (hosts create editors they never show). When the view goes, a healthy helper is
    kept warm for keepWarmMilliseconds, its page emptied, so that an editor opened
    again soon shows its page at once; then it ends. Warm helpers end at the latest
    when the last plug-in instance of the process goes.

    Until the helper shows the page this paints the options' background colour, which the
    helper also shows until the page has drawn its own state; if the helper cannot start or
    stops, it paints a message saying so instead.

    Keys: the helper's window takes the X keyboard focus only while a text field of the page
    has it (the page says so); otherwise the keys stay with the host, where they were before
    the page was clicked, and go back there when the field lets go. */
class WebBrowserView final : public juce::Component
{
public:
    explicit WebBrowserView (const WebBrowserOptions& options);
    ~WebBrowserView() override;

    /** Loads the address (normally getResourceProviderRoot()): at once when the helper
        runs, otherwise as soon as the view is showing in a native window. */
    void goToURL (const juce::String& url);

    /** True once the helper has been started (or its start was attempted). */
    bool hasStartedHelper() const noexcept { return helperStarted; }

    /** How long a helper is kept after its view goes, for the next view to take. */
    static constexpr int keepWarmMilliseconds = 10000;

    /** Ends a helper kept warm, if there is one (normally it ends by itself). */
    static void endWarmHelper();

    /** Evaluates script in the page, with no result. Dropped until the page exists. */
    void evaluateJavascript (const juce::String& script);

    WebBridge& getBridge() noexcept { return bridge; }

    /** Called on the message thread when a (re)loaded page's scripts are running: at
        its first message to the native side, and again when loading has finished
        (WebKit may report that before the page's module scripts have run). */
    std::function<void()> onPageLoaded;

    /** The message shown in place of the page, empty while all is well. */
    const juce::String& getFailureMessage() const noexcept { return failureMessage; }

    static juce::String getResourceProviderRoot() { return "juce://juce.backend/"; }

    /** The helper program inside the plug-in's bundle, next to the module itself. */
    static juce::File getHelperExecutable();

    void paint (juce::Graphics&) override;
    void resized() override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;

    /** Handles one message from the helper (see the helper for the list). Page messages
        and load reports count only when they name this view's page, and page messages
        only once that page's load has committed: a helper kept warm may still be showing
        the page of an editor that has gone, possibly another plug-in instance's. */
    void handleHelperMessage (const juce::var& message);

    /** The number of the page this view asks the helper to load: unique in the process,
        new for each load this view starts. */
    juce::int64 getPageNumber() const noexcept { return pageNumber; }

private:
    struct ShowingWatcher;

    void startWhenShowing();
    void handleHelperExit();
    void answerResourceRequest (const juce::var& message);
    void showFailure (const juce::String& message);
    void sendInit();
    bool isForThisPage (const juce::var& message) const;
    void pageWantsKeys (bool wanted);

    WebBridge bridge;
    std::unique_ptr<WebViewHelperProcess> helper;
    std::unique_ptr<juce::XEmbedComponent> embedded;
    std::unique_ptr<ShowingWatcher> showingWatcher;
    juce::String pendingUrl;
    juce::String failureMessage;
    std::optional<unsigned long> keysReturnTo;   // the X focus before the page took the keys
    const juce::Colour background;
    bool helperStarted = false;
    bool helperReady = false;
    bool pageScriptsPending = false;
    bool pageCommitted = false;
    juce::int64 pageNumber = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebBrowserView)
};
