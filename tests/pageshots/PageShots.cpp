// Pictures of the editor page as the real editor shows it: the processor and its editor in a
// window of this program under Xvfb, the page in the built WebKitGTK helper. Each scene is set up
// by a script evaluated in the page (and, for the oscillator's table, by the parameter itself),
// then the screen is kept as a PNG once the picture has stopped changing. Scenes: the Synth tab;
// the Wavetable tab on a 64-frame table, its frame strip under the pointer just after entering
// the tab, then still with the pointer away (the waveform preview); the Tuning tab's scale
// generator; the Polar view of 12-TET; the Synth tab after a preset was loaded while the
// Wavetable tab was open, and its pictures read again.
// What the page measures of its own layout goes to the trace as "kvShots" messages.
//
// For looking at by eye: nothing is asserted beyond the page showing.
#include "tests/editor/EditorTestSupport.h"
#include "editor/PluginEditor.h"
#include "editor/WebBrowserView.h"
#include "plugin/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include "tests/editor/ScreenGrab.h"

#include <cstdlib>
#include <cstring>

namespace
{
int ignoreXError (Display*, XErrorEvent*) { return 0; }

juce::File outputFolder()
{
    if (const char* dir = std::getenv ("KV_SHOTS_DIR"); dir != nullptr && *dir != 0)
        return juce::File (dir);

    return juce::File (KV_TEST_ARTEFACTS_DIR).getChildFile ("page-shots");
}

/** How many distinct colours (4 bits a channel) a picture holds: a blank window has one. */
int coloursOf (const juce::Image& image)
{
    std::vector<bool> seen (4096, false);
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);

    for (int y = 0; y < image.getHeight(); y += 2)
        for (int x = 0; x < image.getWidth(); x += 2)
        {
            const auto c = data.getPixelColour (x, y);
            seen[(size_t) ((c.getRed() >> 4) << 8 | (c.getGreen() >> 4) << 4 | (c.getBlue() >> 4))] = true;
        }

    return (int) std::count (seen.begin(), seen.end(), true);
}

void pump (int ms)
{
    editortest::pumpUntil ([] { return false; }, ms);
}

/** The picture once it shows a page and two grabs a quarter second apart are alike. */
juce::Image stillPicture (juce::Rectangle<int> area)
{
    juce::Image previous, current;
    editortest::pumpUntil ([&]
    {
        current = editortest::grabScreen (area);
        const bool still = coloursOf (current) >= 32 && editortest::samePixels (current, previous);
        previous = current;
        if (! still)
            pump (250);
        return still;
    }, 60000);
    return current;
}

void movePointer (int x, int y)
{
    if (Display* display = XOpenDisplay (nullptr))
    {
        XTestFakeMotionEvent (display, -1, x, y, CurrentTime);
        XFlush (display);
        XCloseDisplay (display);
    }
}

bool save (const juce::Image& image, const juce::String& name)
{
    const auto file = outputFolder().getChildFile (name);
    file.deleteFile();
    juce::FileOutputStream out (file);
    const bool written = image.isValid() && out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
    std::cout << (written ? "kept " : "could not keep ") << file.getFullPathName() << "\n";
    return written;
}

void setTable (KVessikAudioProcessor& processor, int oscATable)
{
    auto* parameter = processor.parameterTree.getParameter ("oscATable");
    parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) oscATable));
}

// Sends what the page measures of its layout to the trace.
const char* const reportLayout = R"JS(
(() => {
  const box = (e) => { if (!e) return null; const r = e.getBoundingClientRect(); return [Math.round(r.left), Math.round(r.top), Math.round(r.right), Math.round(r.bottom)]; };
  const tab = document.getElementById("synth-tab");
  let lowest = 0;
  for (const e of tab.querySelectorAll(".knob, .knob-label, .knob-value, .dropdown-group, select, .toggle-btn, canvas"))
    if (e.getClientRects().length > 0) lowest = Math.max(lowest, e.getBoundingClientRect().bottom);
  const report = { synthScroll: tab.scrollHeight - tab.clientHeight, lowestControl: Math.round(lowest),
                   footerTop: box(document.querySelector(".footer-bar"))[1],
                   strip: box(document.getElementById("wt-frame-strip-container")),
                   previewLabel: box(document.querySelector(".wt-preview-label")),
                   preview: box(document.getElementById("wt-waveform-preview")),
                   generator: box(document.getElementById("generator-section")),
                   polar: box(document.getElementById("polar-canvas")) };
  window.__JUCE__.postMessage(JSON.stringify({ eventId: "kvShots", payload: report }));
})();
)JS";
}

TEST (PageShots, ScenesOfTheEditorPage)
{
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "run under xvfb-run";
    XSetErrorHandler (ignoreXError);

    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("kv-page-shots-home", "");
    ASSERT_TRUE (home.createDirectory());
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    // The editor looks for its helper beside the running program.
    const auto helper = WebBrowserView::getHelperExecutable();
    if (! helper.exists())
        ASSERT_TRUE (juce::File (KV_WEBVIEW_HELPER).createSymbolicLink (helper, true));

    ASSERT_TRUE (outputFolder().createDirectory());
    const auto trace = outputFolder().getChildFile ("page-shots-trace.log");
    trace.deleteFile();
    ::setenv ("KV_WEBVIEW_TRACE", trace.getFullPathName().toRawUTF8(), 1);

    {
        KVessikAudioProcessor processor;
        auto editor = std::make_unique<KVessikAudioProcessorEditor> (processor);
        juce::DocumentWindow window ("K-Vessik", juce::Colours::black, 0, true);
        window.setUsingNativeTitleBar (false);
        window.setTitleBarHeight (0);
        window.setContentNonOwned (editor.get(), true);
        window.setTopLeftPosition (0, 0);
        window.setVisible (true);
        auto& view = *editor->getWebView();
        const auto area = [&] { return editor->getScreenBounds(); };
        const auto run = [&] (const juce::String& script) { view.evaluateJavascript (script); pump (400); };

        auto synth = stillPicture (area());
        EXPECT_GE (coloursOf (synth), 32) << "the page did not show";
        pump (1500);   // the relays' first values and the pictures are in
        save (stillPicture (area()), "webkit-synth.png");
        run (reportLayout);

        // The frame strip of a 64-frame table, just after entering the tab, under the pointer.
        setTable (processor, 12);
        pump (300);
        movePointer (1150, 780);
        run ("switchTab('wavetable');");
        pump (600);
        movePointer (400, 140);
        pump (400);
        save (editortest::grabScreen (area()), "webkit-wavetable-strip.png");
        run (reportLayout);

        // The same tab once it is still, the pointer away: the preview's first peak reaches up
        // to where its label is.
        movePointer (1150, 780);
        save (stillPicture (area()), "webkit-wavetable-preview.png");

        // The scale generator, opened.
        run ("switchTab('synth');");
        run ("switchTab('tuning'); document.getElementById('generator-header').click();"
             "document.getElementById('generator-section').scrollIntoView();");
        save (stillPicture (area()), "webkit-tuning-generator.png");
        run (reportLayout);

        // The Polar view of the default scale.
        run ("document.querySelector(\".viz-btn[data-mode='polar']\").click();");
        save (stillPicture (area()), "webkit-tuning-polar.png");
        run (reportLayout);

        // A preset loaded while the Wavetable tab is open (Glass Curtain: oscillator A on Comb
        // Sweep at position 0.6), then back to the Synth tab: oscillator A's picture; then the
        // same picture read again from what the oscillator plays, for comparison.
        run ("switchTab('wavetable');");
        pump (800);
        run ("document.getElementById('preset-display').click();");
        run ("document.querySelector('.preset-menu-item[data-name=\"Glass Curtain\"]').click();");
        pump (1500);
        run ("switchTab('synth');");
        pump (1000);
        save (stillPicture (area()), "webkit-synth-after-preset-in-wavetable-tab.png");
        run ("window._wtSelectors[0].refreshDisplay(); window._wtSelectors[1].refreshDisplay();");
        save (stillPicture (area()), "webkit-synth-pictures-read-again.png");
        pump (500);

        window.clearContentComponent();
        editor.reset();
    }

    WebBrowserView::endWarmHelper();
    pump (300);
    home.deleteRecursively();

    juce::StringArray reports;
    for (auto& line : juce::StringArray::fromLines (trace.loadFileAsString()))
        if (line.contains ("kvShots") && line.contains ("\"type\":\"message\""))
            reports.add (line);
    std::cout << reports.joinIntoString ("\n") << "\n";
}
