#include "editor/WebBrowserView.h"
#include "editor/EmbeddedKeyFocus.h"
#include "editor/WebJson.h"

namespace
{
    /** Page numbers are unique in the process: several editors (of one plug-in instance
        or of several) may share one helper, one after the other. Message thread only. */
    juce::int64 nextPageNumber()
    {
        static juce::int64 last = 0;
        return ++last;
    }

    juce::String makeLine (std::initializer_list<std::pair<const char*, juce::var>> fields)
    {
        auto* object = new juce::DynamicObject();

        for (auto& [key, value] : fields)
            object->setProperty (key, value);

        return WebJson::toJson (juce::var (object));
    }
}

/** The helper kept warm after its view went (at most one): it ends after a while, or
    when the last plug-in instance shuts the framework down. Message thread only. */
class WarmHelper final : private juce::Timer,
                         public juce::DeletedAtShutdown
{
public:
    ~WarmHelper() override
    {
        stopTimer();
        helper.reset();
        clearSingletonInstance();
    }

    void keep (std::unique_ptr<WebViewHelperProcess> h)
    {
        helper.reset();
        helper = std::move (h);
        helper->setCallbacks ([] (const juce::var&) {}, [this]
        {
            // It stopped while nobody used it.
            juce::MessageManager::callAsync ([] { WebBrowserView::endWarmHelper(); });
        });
        startTimer (WebBrowserView::keepWarmMilliseconds);
    }

    std::unique_ptr<WebViewHelperProcess> take()
    {
        stopTimer();
        return std::move (helper);
    }

    void end()
    {
        stopTimer();
        helper.reset();
    }

    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (WarmHelper)

private:
    void timerCallback() override { end(); }

    std::unique_ptr<WebViewHelperProcess> helper;
};

JUCE_IMPLEMENT_SINGLETON (WarmHelper)

void WebBrowserView::endWarmHelper()
{
    if (auto* warm = WarmHelper::getInstanceWithoutCreating())
        warm->end();
}

/** Follows the view's ancestors: any of them may be the one that gets shown or gets
    its native window. */
struct WebBrowserView::ShowingWatcher final : juce::ComponentMovementWatcher
{
    explicit ShowingWatcher (WebBrowserView& v) : juce::ComponentMovementWatcher (&v), view (v) {}

    void componentMovedOrResized (bool, bool) override {}
    void componentPeerChanged() override { view.startWhenShowing(); }
    void componentVisibilityChanged() override { view.startWhenShowing(); }

    WebBrowserView& view;
};

WebBrowserView::WebBrowserView (const WebBrowserOptions& options)
    : bridge (options), helper (std::make_unique<WebViewHelperProcess>()), background (options.backgroundColour),
      pageNumber (nextPageNumber())
{
    setOpaque (true);
    bridge.setScriptSink ([this] (const juce::String& script) { evaluateJavascript (script); });
    showingWatcher = std::make_unique<ShowingWatcher> (*this);
}

WebBrowserView::~WebBrowserView()
{
    showingWatcher.reset();

    // Keys the page held go back to the host with it.
    pageWantsKeys (false);

    // The embedded window goes first (the helper's window survives it), then the helper:
    // kept warm with an empty page when it is well, else ended (quit, at most a second,
    // then killed).
    embedded.reset();

    if (helperReady && helper->isRunning() && failureMessage.isEmpty())
    {
        helper->send (makeLine ({ { "type", "park" } }));
        WarmHelper::getInstance()->keep (std::move (helper));
    }
    else
    {
        helper->stop();
    }
}

juce::File WebBrowserView::getHelperExecutable()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("K-Vessik-webview");
}

void WebBrowserView::goToURL (const juce::String& url)
{
    pendingUrl = url;

    if (helper->isRunning())
        sendInit();
    else
        startWhenShowing();
}

void WebBrowserView::sendInit()
{
    // A new load is a new page: nothing of the page shown so far counts for this view.
    pageNumber = nextPageNumber();
    pageCommitted = false;
    pageScriptsPending = false;
    helper->send (makeLine ({ { "type", "init" }, { "url", pendingUrl }, { "userScript", bridge.getUserScript() },
                             { "page", pageNumber }, { "background", "#" + background.toDisplayString (false) } }));
}

bool WebBrowserView::isForThisPage (const juce::var& message) const
{
    const auto& page = message["page"];
    return (page.isInt() || page.isInt64()) && (juce::int64) page == pageNumber;
}

void WebBrowserView::visibilityChanged()
{
    startWhenShowing();
}

void WebBrowserView::parentHierarchyChanged()
{
    startWhenShowing();
}

void WebBrowserView::startWhenShowing()
{
    // One helper per view, started at most once: a helper that stopped leaves a message.
    if (helperStarted || pendingUrl.isEmpty() || ! isShowing() || getPeer() == nullptr)
        return;

    helperStarted = true;

    if (auto* warm = WarmHelper::getInstanceWithoutCreating())
    {
        if (auto kept = warm->take(); kept != nullptr && kept->isRunning())
        {
            helper = std::move (kept);
            helper->setCallbacks ([this] (const juce::var& m) { handleHelperMessage (m); }, [this] { handleHelperExit(); });
            sendInit();
            return;
        }
    }

    juce::String error;

    if (! helper->start (getHelperExecutable(),
                        [this] (const juce::var& m) { handleHelperMessage (m); },
                        [this] { handleHelperExit(); },
                        error))
    {
        showFailure ("The editor page cannot be shown: " + error + ".");
        return;
    }

    sendInit();
}

void WebBrowserView::evaluateJavascript (const juce::String& script)
{
    // Only into this view's own page: before it commits, the document shown may still be
    // another editor's.
    if (helperReady && pageCommitted)
        helper->send (makeLine ({ { "type", "eval" }, { "script", script }, { "page", pageNumber } }));
}

void WebBrowserView::handleHelperMessage (const juce::var& message)
{
    const auto type = message["type"].toString();

    if (type == "message")
    {
        if (! pageCommitted || ! isForThisPage (message))
            return;   // another editor's page, or one that has not been replaced yet

        bridge.handlePageMessage (message["data"].toString());

        if (std::exchange (pageScriptsPending, false) && onPageLoaded)
            onPageLoaded();
    }
    else if (type == "resourceRequest")
    {
        answerResourceRequest (message);
    }
    else if (type == "ready")
    {
        helperReady = true;
        embedded = std::make_unique<juce::XEmbedComponent> ((unsigned long) (juce::int64) message["plugId"], true, false);
        addAndMakeVisible (*embedded);
        resized();
    }
    else if (type == "keyFocus")
    {
        if (pageCommitted && isForThisPage (message))
            pageWantsKeys ((bool) message["wanted"]);
    }
    else if (type == "loadCommitted")
    {
        if (isForThisPage (message))
            pageCommitted = pageScriptsPending = true;
    }
    else if (type == "loadFinished")
    {
        if (pageCommitted && isForThisPage (message) && onPageLoaded)
            onPageLoaded();
    }
    else if (type == "webProcessTerminated")
    {
        pageWantsKeys (false);
        embedded.reset();
        showFailure ("The editor page stopped unexpectedly. Close and reopen the editor to show it again.");
    }
    else if (type == "failed")
    {
        showFailure ("The editor page cannot be shown: " + message["reason"].toString() + ".");
    }
}

void WebBrowserView::pageWantsKeys (bool wanted)
{
    auto* peer = getPeer();

    if (embedded == nullptr || peer == nullptr)
        return;

    const auto editorWindow = (unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle();
    const auto focus = EmbeddedKeyFocus::getFocus();
    const bool focusIsOurs = EmbeddedKeyFocus::isInside (focus, editorWindow);

    if (wanted)
    {
        // Remember where the keys were (the host's window), then let the framework move the
        // focus into the embedded window and tell it so (XEmbed focus-in).
        if (! focusIsOurs)
            keysReturnTo = focus;

        embedded->grabKeyboardFocus();
    }
    else if (focusIsOurs)
    {
        // The framework sees its window lose the focus and tells the embedded one (focus-out).
        EmbeddedKeyFocus::giveBack (keysReturnTo, editorWindow);
    }
}

void WebBrowserView::answerResourceRequest (const juce::var& message)
{
    const auto id = message["id"];
    const auto resource = bridge.getResource (message["path"].toString());

    if (! resource.has_value())
    {
        helper->send (makeLine ({ { "type", "resource" }, { "id", id }, { "status", 404 } }));
        return;
    }

    const auto base64 = juce::Base64::toBase64 (resource->data.data(), resource->data.size());
    helper->send (makeLine ({ { "type", "resource" }, { "id", id }, { "status", 200 },
                             { "mime", resource->mimeType }, { "base64", base64 } }));
}

void WebBrowserView::handleHelperExit()
{
    helperReady = false;
    pageWantsKeys (false);
    embedded.reset();
    helper->stop();

    if (failureMessage.isEmpty())
        showFailure ("The editor page closed unexpectedly (its web view helper stopped). "
                     "Close and reopen the editor to show it again.");
}

void WebBrowserView::showFailure (const juce::String& message)
{
    failureMessage = message;
    juce::Logger::writeToLog ("K-Vessik editor: " + message);
    repaint();
}

void WebBrowserView::paint (juce::Graphics& g)
{
    g.fillAll (background);

    if (failureMessage.isNotEmpty())
    {
        g.setColour (background.contrasting());
        g.setFont (18.0f);
        g.drawFittedText (failureMessage, getLocalBounds().reduced (80), juce::Justification::centred, 4);
    }
}

void WebBrowserView::resized()
{
    if (embedded != nullptr)
        embedded->setBounds (getLocalBounds());
}
