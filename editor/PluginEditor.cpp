/*
 * Builds the plug-in window as a web view whose page is served from embedded data, with each page
 * control bound to the processor parameter of the same id. The constructor makes one relay per id,
 * adds every relay's options and the native functions to the browser options, creates the view
 * from them, and only then attaches the relays to the parameters in the processor's tree. Ids the
 * tree lacks get a relay but no attachment. The header declares the attachments after the relays
 * and the view, so they are destroyed first. A 33 ms timer asks the held-note push for a script
 * built from the processor's held notes and runs it in the page.
 */
#include "editor/PluginEditor.h"
#include "plugin/PluginProcessor.h"

#include "KVessikPageData.h"

KVessikAudioProcessorEditor::KVessikAudioProcessorEditor (KVessikAudioProcessor& p)
    : juce::AudioProcessorEditor (p), processorRef (p)
{
    // The order of these ids must match the order of sliderRelays, because the attachment loop
    // below pairs sliderIds[i] with sliderRelays[i].
    const auto sliderIds = getSliderParameterIds();
    const juce::StringArray bypassIds { "reverbBypass", "delayBypass", "chorusBypass", "distBypass", "eqBypass" };
    const auto modSlotOnIds = makeModSlotToggleIds();
    juce::StringArray lfoSyncIds, lfoFreeRunIds;

    // The LFO toggles are numbered 1 to 4, giving lfo1Sync to lfo4Sync and lfo1FreeRun to
    // lfo4FreeRun, the same numbering as the LFO slider ids.
    for (int i = 1; i <= 4; ++i)
    {
        lfoSyncIds.add ("lfo" + juce::String (i) + "Sync");
        lfoFreeRunIds.add ("lfo" + juce::String (i) + "FreeRun");
    }

    for (auto& id : sliderIds)
        sliderRelays.push_back (std::make_unique<WebSliderRelay> (id));

    // delaySync is the one toggle kept outside the vectors, so it has its own relay, options call
    // and attachment.
    delaySyncRelay = std::make_unique<WebToggleButtonRelay> ("delaySync");
    createToggleRelays (lfoSyncIds, lfoSyncRelays);
    createToggleRelays (lfoFreeRunIds, lfoFreeRunRelays);
    createToggleRelays (bypassIds, bypassRelays);
    createToggleRelays (modSlotOnIds, modSlotOnRelays);

    // The background matches paint(), so the window and the view show one colour until the page
    // paints. The capture-less provider looks up each request in the static resource table.
    auto options = WebBrowserOptions()
                       .withBackgroundColour (getPageBackgroundColour())
                       .withNativeIntegrationEnabled()
                       .withResourceProvider ([] (const juce::String& path) { return getPageResource (path); });
    // Every relay must add its options here, because the view takes the finished options when it
    // is constructed. A relay created later would not be reachable from the page.
    options = addRelayOptions (sliderRelays, options);
    options = options.withOptionsFrom (*delaySyncRelay);
    options = addRelayOptions (lfoSyncRelays, options);
    options = addRelayOptions (lfoFreeRunRelays, options);
    options = addRelayOptions (bypassRelays, options);
    options = addRelayOptions (modSlotOnRelays, options);
    // The native functions are added last and get the editor itself, so they can reach the
    // processor and the view.
    options = addNativeFunctions (*this, options);

    webView = std::make_unique<WebBrowserView> (options);
    setOpaque (true);

    auto& tree = processorRef.parameterTree;

    // A missing parameter is skipped, so sliderAttachments can be shorter than sliderRelays. Its
    // index no longer matches the relay index.
    for (size_t i = 0; i < sliderRelays.size(); ++i)
        if (auto* parameter = tree.getParameter (sliderIds[(int) i]))
            sliderAttachments.push_back (std::make_unique<WebSliderParameterAttachment> (*parameter, *sliderRelays[i], nullptr));

    if (auto* parameter = tree.getParameter ("delaySync"))
        delaySyncAttachment = std::make_unique<WebToggleButtonParameterAttachment> (*parameter, *delaySyncRelay, nullptr);

    createToggleAttachments (tree, lfoSyncIds, lfoSyncRelays, lfoSyncAttachments);
    createToggleAttachments (tree, lfoFreeRunIds, lfoFreeRunRelays, lfoFreeRunAttachments);
    createToggleAttachments (tree, bypassIds, bypassRelays, bypassAttachments);
    createToggleAttachments (tree, modSlotOnIds, modSlotOnRelays, modSlotOnAttachments);

    // The callback is set before the first navigation, so the very first load also tells the push
    // that the page is new.
    addAndMakeVisible (*webView);

    // A (re)loaded page has none of the notes pushed before; the next tick pushes them again.
    webView->onPageLoaded = [this] { heldNotePush.pageLoaded(); };
    webView->goToURL (WebBrowserView::getResourceProviderRoot());

    // setSize triggers resized(), and the view already exists here, so it fills the 1200 by 800
    // window at once.
    setSize (1200, 800);
    // 33 ms gives about 30 held-note checks a second.
    startTimer (33);
}

KVessikAudioProcessorEditor::~KVessikAudioProcessorEditor()
{
    // Stopping the timer first keeps timerCallback from running while the view and the push are
    // being destroyed.
    stopTimer();
}

void KVessikAudioProcessorEditor::paint (juce::Graphics& g)
{
    // Seen only until the web view covers the window: the colour the page itself starts with,
    // so that an opening editor shows one calm colour and never the host's own.
    g.fillAll (getPageBackgroundColour());
}

// Only the low 24 bits come from the build, and full alpha is ORed in. For example, 0x202020
// becomes the opaque colour 0xff202020.
juce::Colour KVessikAudioProcessorEditor::getPageBackgroundColour()
{
    // Set by the build from the page's style sheet.
    return juce::Colour (0xff000000u | (juce::uint32) KV_PAGE_BACKGROUND_RGB);
}

void KVessikAudioProcessorEditor::resized()
{
    // resized() can be called while webView is null, so the guard keeps it from being
    // dereferenced.
    if (webView != nullptr)
        webView->setBounds (0, 0, getWidth(), getHeight());
}

void KVessikAudioProcessorEditor::timerCallback()
{
    if (webView == nullptr)
        return;

    // An empty optional means there is nothing to send this tick, so no script is evaluated.
    if (auto script = heldNotePush.update (getHeldNotes (processorRef)))
        webView->evaluateJavascript (*script);
}

int KVessikAudioProcessorEditor::getNumToggleRelays() const noexcept
{
    // This counts relays, not attachments. With every relay made, it is 1 + 4 + 4 + 5 + 16 = 30.
    return (delaySyncRelay != nullptr ? 1 : 0) + (int) (lfoSyncRelays.size() + lfoFreeRunRelays.size()
                                                        + bypassRelays.size() + modSlotOnRelays.size());
}

//==============================================================================
KVessikAudioProcessorEditor::Resource KVessikAudioProcessorEditor::makeResource (const char* data, int size,
                                                                                 const juce::String& mimeType)
{
    // The bytes are copied into the resource, so it does not depend on the embedded array's
    // lifetime. The size must not exceed the array's length.
    Resource resource;
    const auto* bytes = reinterpret_cast<const std::byte*> (data);
    resource.data.assign (bytes, bytes + size);
    resource.mimeType = mimeType;
    return resource;
}

// Paths are compared exactly and case-sensitively, so "/index.html?x" or "/JS/main.js" match no
// entry.
std::optional<KVessikAudioProcessorEditor::Resource> KVessikAudioProcessorEditor::getPageResource (const juce::String& path)
{
    struct Entry
    {
        const char* path;
        const char* data;
        int size;
        const char* mimeType;
    };

    // The static table is built once. Both "/" and "/index.html" serve the same page data.
    static const Entry table[] = {
        { "/",                                KVessikPageData::index_html,              KVessikPageData::index_htmlSize,              "text/html" },
        { "/index.html",                      KVessikPageData::index_html,              KVessikPageData::index_htmlSize,              "text/html" },
        { "/js/juce/index.js",                KVessikPageData::index_js,                KVessikPageData::index_jsSize,                "application/javascript" },
        { "/js/juce/check_native_interop.js", KVessikPageData::check_native_interop_js, KVessikPageData::check_native_interop_jsSize, "application/javascript" },
        { "/js/wavetable-editor.js",          KVessikPageData::wavetableeditor_js,      KVessikPageData::wavetableeditor_jsSize,      "application/javascript" },
        { "/css/wavetable-editor.css",        KVessikPageData::wavetableeditor_css,     KVessikPageData::wavetableeditor_cssSize,     "text/css" },
        { "/js/main.js",                      KVessikPageData::main_js,                 KVessikPageData::main_jsSize,                 "application/javascript" },
        { "/js/shell.js",                     KVessikPageData::shell_js,                KVessikPageData::shell_jsSize,                "application/javascript" },
        { "/js/controls.js",                  KVessikPageData::controls_js,             KVessikPageData::controls_jsSize,             "application/javascript" },
        { "/js/synth-tab.js",                 KVessikPageData::synthtab_js,             KVessikPageData::synthtab_jsSize,             "application/javascript" },
        { "/js/mod-tab.js",                   KVessikPageData::modtab_js,               KVessikPageData::modtab_jsSize,               "application/javascript" },
        { "/js/effects-tab.js",               KVessikPageData::effectstab_js,           KVessikPageData::effectstab_jsSize,           "application/javascript" },
        { "/js/presets.js",                   KVessikPageData::presets_js,              KVessikPageData::presets_jsSize,              "application/javascript" },
        { "/js/wavetables.js",                KVessikPageData::wavetables_js,           KVessikPageData::wavetables_jsSize,           "application/javascript" },
        { "/js/notice.js",                    KVessikPageData::notice_js,               KVessikPageData::notice_jsSize,               "application/javascript" },
        { "/js/tuning-tab.js",                KVessikPageData::tuningtab_js,            KVessikPageData::tuningtab_jsSize,            "application/javascript" },
        { "/js/tuning-views.js",              KVessikPageData::tuningviews_js,          KVessikPageData::tuningviews_jsSize,          "application/javascript" },
        { "/css/page.css",                    KVessikPageData::page_css,                KVessikPageData::page_cssSize,                "text/css" },
        { "/css/presets.css",                 KVessikPageData::presets_css,             KVessikPageData::presets_cssSize,             "text/css" },
        { "/css/wavetables.css",              KVessikPageData::wavetables_css,          KVessikPageData::wavetables_cssSize,          "text/css" },
        { "/css/tuning.css",                  KVessikPageData::tuning_css,              KVessikPageData::tuning_cssSize,              "text/css" },
    };

    // A linear search over the 21 entries, in which the first match wins.
    for (auto& entry : table)
        if (path == entry.path)
            return makeResource (entry.data, entry.size, entry.mimeType);

    // An unknown path yields no resource, so the view gets nothing for it.
    return std::nullopt;
}

//==============================================================================
double KVessikAudioProcessorEditor::getNoteFrequency (const KVessikAudioProcessor& processor, int midiNote)
{
    // The sounding frequency: the engine's table with the note's bend.
    return processor.tuningEngine.getNoteFrequency (midiNote);
}

// The three lambdas capture the processor by reference and are only valid during this call to
// collect.
std::vector<HeldNote> KVessikAudioProcessorEditor::getHeldNotes (const KVessikAudioProcessor& processor)
{
    return HeldNotes::collect ([&] (int n) { return processor.isNoteHeld (n); },
                               [&] (int n) { return getNoteFrequency (processor, n); },
                               [&] (int n) { return processor.tuningEngine.getMappedDegree (n); });
}

//==============================================================================
juce::StringArray KVessikAudioProcessorEditor::makeOscillatorParameterIds (const juce::String& prefix)
{
    juce::StringArray ids;

    // There are 12 suffixes per oscillator, so "oscA" + "Pos" gives "oscAPos".
    for (auto* suffix : { "Table", "Pos", "Level", "Pan", "Coarse", "Fine", "Phase", "Unison", "Detune", "Width", "WarpType", "WarpAmt" })
        ids.add (prefix + suffix);

    return ids;
}

juce::StringArray KVessikAudioProcessorEditor::makeFilterParameterIds (const juce::String& prefix)
{
    juce::StringArray ids;

    // There are 5 ids per filter, for example "filtBKeyTrack".
    for (auto* suffix : { "Type", "Cutoff", "Res", "Drive", "KeyTrack" })
        ids.add (prefix + suffix);

    return ids;
}

juce::StringArray KVessikAudioProcessorEditor::makeModSlotParameterIds()
{
    juce::StringArray ids;

    // Slots are numbered from 0, unlike the LFOs, giving modSlot0Src to modSlot15Amt: 16 × 3 = 48
    // ids.
    for (int i = 0; i < 16; ++i)
        for (auto* suffix : { "Src", "Dst", "Amt" })
            ids.add ("modSlot" + juce::String (i) + suffix);

    return ids;
}

juce::StringArray KVessikAudioProcessorEditor::makeModSlotToggleIds()
{
    juce::StringArray ids;

    // This uses the same 0 to 15 numbering as makeModSlotParameterIds, giving 16 ids from
    // modSlot0On to modSlot15On.
    for (int i = 0; i < 16; ++i)
        ids.add ("modSlot" + juce::String (i) + "On");

    return ids;
}

// This gives 141 ids in all: 24 oscillator, 10 sub and noise, 10 envelope, 10 filter, 1 routing, 7
// tuning, 20 effects, 12 LFO, 48 mod-slot and 3 global. Their order fixes the order of the slider
// relays.
juce::StringArray KVessikAudioProcessorEditor::getSliderParameterIds()
{
    juce::StringArray ids;
    ids.addArray (makeOscillatorParameterIds ("oscA"));
    ids.addArray (makeOscillatorParameterIds ("oscB"));
    ids.addArray ({ "subShape", "subOctave", "subLevel", "noiseType", "noiseLevel", "subRouting" });
    ids.addArray ({ "ampAttack", "ampDecay", "ampSustain", "ampRelease" });
    ids.addArray ({ "filtAttack", "filtDecay", "filtSustain", "filtRelease", "filtAEnvDepth", "filtBEnvDepth" });
    ids.addArray (makeFilterParameterIds ("filtA"));
    ids.addArray (makeFilterParameterIds ("filtB"));
    ids.add ("filtRouting");
    ids.addArray ({ "tuningPreset", "tonic", "masterTune", "octaveStretch", "pitchBendRange", "glideMode", "glideTime" });
    ids.addArray ({ "reverbSize", "reverbDamp", "reverbPredelay", "reverbMix", "reverbModDepth", "reverbModRate" });
    ids.addArray ({ "delayTime", "delayFeedback", "delayMode", "delayMix" });
    ids.addArray ({ "chorusRate", "chorusDepth", "chorusMix" });
    ids.addArray ({ "distType", "distDrive", "distMix" });
    ids.addArray ({ "eqLowGain", "eqMidGain", "eqMidFreq", "eqHighGain" });

    // This gives 12 ids, from lfo1Rate to lfo4Division.
    for (int i = 1; i <= 4; ++i)
        for (auto* suffix : { "Rate", "Shape", "Division" })
            ids.add ("lfo" + juce::String (i) + suffix);

    ids.addArray (makeModSlotParameterIds());
    ids.addArray ({ "masterVol", "oscMix", "velocityCurve" });
    return ids;
}

void KVessikAudioProcessorEditor::createToggleRelays (const juce::StringArray& ids,
                                                      std::vector<std::unique_ptr<WebToggleButtonRelay>>& relays)
{
    // Relays are appended, so calling this twice with one vector would double its relays.
    for (auto& id : ids)
        relays.push_back (std::make_unique<WebToggleButtonRelay> (id));
}

void KVessikAudioProcessorEditor::createToggleAttachments (juce::AudioProcessorValueTreeState& tree, const juce::StringArray& ids,
                                                           std::vector<std::unique_ptr<WebToggleButtonRelay>>& relays,
                                                           std::vector<std::unique_ptr<WebToggleButtonParameterAttachment>>& attachments)
{
    // The loop is bounded by both sizes and pairs ids[i] with relays[i]. The relays must therefore
    // come from the same ids in the same order, and missing parameters are skipped.
    for (int i = 0; i < ids.size() && i < (int) relays.size(); ++i)
        if (auto* parameter = tree.getParameter (ids[i]))
            attachments.push_back (std::make_unique<WebToggleButtonParameterAttachment> (*parameter, *relays[(size_t) i], nullptr));
}
