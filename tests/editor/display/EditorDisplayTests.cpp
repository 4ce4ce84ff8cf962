// The editor shown in a window of this process under Xvfb: the web view starts when the
// window shows, not before, and a missing helper is said plainly in place of the page.
#include "tests/editor/EditorTestSupport.h"
#include "editor/PluginEditor.h"
#include "plugin/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>

#include <X11/Xlib.h>

namespace
{
/** As a desktop host does, survive X errors (Xlib's default handler ends the process);
    JUCE installs its own handler only in stand-alone applications. */
int ignoreXError (Display*, XErrorEvent*) { return 0; }
}

TEST (EditorDisplay, TheWebViewStartsWhenTheWindowShowsAndAMissingHelperIsSaidPlainly)
{
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "run under xvfb-run";
    XSetErrorHandler (ignoreXError);
    KVessikAudioProcessor processor;
    auto editor = std::make_unique<KVessikAudioProcessorEditor> (processor);
    auto& view = *editor->getWebView();

    // In a native window that is not visible yet: nothing starts.
    juce::DocumentWindow window ("K-Vessik", juce::Colours::black, 0, true);
    window.setContentNonOwned (editor.get(), true);
    editortest::pumpUntil ([] { return false; }, 50);
    EXPECT_FALSE (view.hasStartedHelper());

    window.setVisible (true);
    ASSERT_TRUE (editortest::pumpUntil ([&] { return view.hasStartedHelper(); }, 120000));

    // Test programs have no helper beside them.
    EXPECT_TRUE (view.getFailureMessage().contains ("cannot be shown")) << view.getFailureMessage();
    EXPECT_TRUE (view.getFailureMessage().contains ("K-Vessik-webview")) << view.getFailureMessage();

    window.clearContentComponent();
    editor.reset();
}
