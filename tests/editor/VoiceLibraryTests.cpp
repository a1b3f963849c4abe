#include "core/JsonValues.h"
#include "editor/ClassicPanels.h"
#include "tests/editor/EditorTestHost.h"
#include "tests/support/JsonFixtures.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/ServiceAddressScope.h"
#include "tests/support/StandInAccountService.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qorm
{
namespace
{
constexpr const char* site = "https://qorm.test";

// A signed-in plug-in editor whose reachability checks wait for the test's answer,
// with a take to process and no voice yet.
struct LibraryRig
{
    explicit LibraryRig (bool withTake = true)
    {
        service.http().on ("GET", "/", [] (const test::RecordedRequest&) { return test::Reply::json (200, "{}"); });
        processor().prepareToPlay (44100.0, 512);
        if (withTake)
        {
            // One second of stereo sine at 44100 Hz; a step of 0.03 radians per sample is a tone
            // of about 210 Hz.
            juce::AudioBuffer<float> take (2, 44100);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < take.getNumSamples(); ++i)
                    take.setSample (c, i, 0.3f * std::sin ((float) i * 0.03f));
            processor().setCapturedAudio (std::move (take));
        }
        // Stores the callback without calling it, which leaves the check waiting. It is installed
        // before signIn() and open() so that a check started by the layout lands in the queue too.
        processor().setReachabilityProbe ([this] (std::function<void (bool)> done) { checks.push_back (std::move (done)); });
        host.signIn (service.account().accessToken);
        host.open();
        host.showTimelineStrip();
        // Lets the work posted by opening run before the queue is cleared; otherwise a late check
        // could be counted as one started by a test's click.
        test::pumpMessagesFor (50);
        checks.clear();   // the signed-in layout's own check
        view().stepBack = [this] { ++stepsBack; };
    }

    AudioPluginAudioProcessorEditor& editor() { return *host.editor; }
    AudioPluginAudioProcessor& processor() { return *host.processor; }
    NimbrelWebComponent& view() { return editor().getVoiceLibraryView(); }
    AudioPluginAudioProcessorEditor::ModernButtonAnimated& libraryButton() { return editor().getLibraryButton(); }
    AudioPluginAudioProcessorEditor::ModernButtonAnimated& processButton() { return editor().getProcessButton(); }
    // The library and the visualizer take each other's place, so both are tested: with both
    // visible or both hidden, libraryShown() and clipViewShown() are false alike.
    bool libraryShown() { return view().isVisible() && ! editor().getVisualizer().isVisible(); }
    bool clipViewShown() { return ! view().isVisible() && editor().getVisualizer().isVisible(); }

    // Calls the handler directly, without a mouse event, so the button's enabled state plays no
    // part.
    void clickLibrary() { libraryButton().onClick(); }

    // Answers the oldest check still waiting; its answer reaches the editor posted.
    void answerCheck (bool reachable)
    {
        ASSERT_FALSE (checks.empty());
        // The callback leaves the queue before it runs, because it may start another check, and
        // adding to the vector could move the very function being executed.
        auto done = std::move (checks.front());
        checks.erase (checks.begin());
        done (reachable);
        test::pumpMessagesFor (30);
    }

    // A failed ASSERT returns only from the helper it stands in; the calling test runs on and
    // reports its own failures as well.
    void openWithCheck()
    {
        clickLibrary();
        answerCheck (true);
        ASSERT_TRUE (libraryShown());
    }

    // The library page follows one of its program links, from a page of the site.
    void follow (const juce::String& link)
    {
        // The site's page must be let through and reported as loaded first, so that the link has a
        // page to come from. The link itself has to return false: it is carried out as a command
        // and not loaded as a page.
        const auto page = juce::String (site) + "/voices";
        ASSERT_TRUE (view().pageAboutToLoad (page));
        view().pageFinishedLoading (page);
        EXPECT_FALSE (view().pageAboutToLoad (link));
        test::pumpMessagesFor (30);
    }

    // The order of these members matters: addresses reads service.baseUrl() while it is built, and
    // host, declared after both, is destroyed before them.
    test::StandInAccountService service;
    test::ServiceAddressScope addresses { { service.baseUrl(), site } };
    test::EditorHost host;
    std::vector<std::function<void (bool)>> checks;
    int stepsBack = 0;
};

//==============================================================================
TEST (VoiceLibraryOpening, TheFirstClickChecksTheServiceAndOnlyAPassedCheckOpensTheLibrary)
{
    // Each answer gets a fresh rig, since a passed check is remembered and would spare the next
    // opening its own.
    for (const auto reachable : { true, false })
    {
        SCOPED_TRACE (reachable);
        LibraryRig rig;
        rig.clickLibrary();
        ASSERT_EQ (rig.checks.size(), 1u);
        EXPECT_TRUE (rig.clipViewShown()) << "nothing opens before the answer";
        rig.answerCheck (reachable);

        EXPECT_EQ (rig.libraryShown(), reachable);
        EXPECT_EQ (rig.clipViewShown(), ! reachable);
        EXPECT_EQ (rig.editor().isServiceHealthChecked(), reachable);
        // The caption is the same for both answers: even with the library open, it does not count
        // as loaded until it has been left once.
        EXPECT_EQ (rig.libraryButton().getText(), "Show Voice Library");
    }
}

TEST (VoiceLibraryOpening, ASecondClickClosesItAndLaterOpeningsNeedNoCheck)
{
    LibraryRig rig;
    rig.openWithCheck();

    rig.clickLibrary();
    EXPECT_TRUE (rig.clipViewShown());
    // Closing with the button steps back a page just as the page's own close link does.
    EXPECT_EQ (rig.stepsBack, 1);

    rig.clickLibrary();
    EXPECT_TRUE (rig.libraryShown());
    EXPECT_TRUE (rig.checks.empty());
    // Once it has been left the library counts as loaded: the caption offers to hide it.
    EXPECT_EQ (rig.libraryButton().getText(), "Hide Voice Library");
}

TEST (VoiceLibraryOpening, RetryConnectionChecksAgainAndOnlyAReachableServiceRestoresTheButtons)
{
    for (const auto reachable : { true, false })
    {
        SCOPED_TRACE (reachable);
        LibraryRig rig;
        rig.processor().setVoice ("Alto");
        rig.openWithCheck();
        rig.clickLibrary();
        rig.processor().setServiceReachable (false);
        // Puts the buttons by hand into the state of a lost connection, so any change seen after
        // the answer comes from the retry.
        setCaptionIfChanged (rig.libraryButton(), "Retry Connection");
        setEnabledAndRepaint (rig.libraryButton(), false);
        setEnabledAndRepaint (rig.processButton(), false);

        rig.editor().getMiddleGroup().voiceLibraryClicked();
        // openWithCheck() has already passed a check, which lets ordinary openings skip theirs; a
        // retry must ask again all the same.
        ASSERT_EQ (rig.checks.size(), 1u);
        rig.answerCheck (reachable);

        EXPECT_TRUE (rig.clipViewShown()) << "a retry does not open the library";
        EXPECT_EQ (rig.libraryButton().getText(), reachable ? "Show Voice Library" : "Retry Connection");
        EXPECT_EQ (rig.libraryButton().isEnabled(), reachable);
        EXPECT_EQ (rig.processButton().isEnabled(), reachable);
    }
}

TEST (VoiceLibraryClosing, TheFirstCloseStepsBackAPageAndLaterClosesDoNot)
{
    LibraryRig rig;
    rig.openWithCheck();
    EXPECT_FALSE (rig.editor().isVoiceLibraryLoaded());

    rig.follow ("qorm://closebrowser");
    EXPECT_TRUE (rig.clipViewShown());
    EXPECT_EQ (rig.stepsBack, 1);
    EXPECT_TRUE (rig.editor().isVoiceLibraryLoaded());

    // The check passed at the start still counts, so each click opens the library at once. Two
    // rounds show that the step back belongs to the first close alone.
    for (int again = 0; again < 2; ++again)
    {
        rig.clickLibrary();
        ASSERT_TRUE (rig.libraryShown());
        rig.follow ("qorm://closebrowser");
        EXPECT_TRUE (rig.clipViewShown());
        EXPECT_EQ (rig.libraryButton().getText(), "Show Voice Library");
    }
    EXPECT_EQ (rig.stepsBack, 1);
}

//==============================================================================
TEST (VoiceLibraryVoice, AChosenVoiceIsDecodedAndBecomesTheClipsVoiceWhenItMeetsTheVoiceRule)
{
    const auto repeat = [] (const char* text, int times) { return juce::String::repeatedString (text, times); };
    // The rows mark out the voice rule: once decoded, a name must not be empty, may have 512
    // characters but not 513, and may contain neither %0A nor %0D. A link without cps sets the
    // rate to 0 instead of keeping the earlier one. In the UTF-8 row %C3%A9 is one letter in two
    // bytes, and the expected literal is split before its last e because the hex escape would
    // otherwise take that e as a further digit.
    const struct
    {
        const char* name;
        juce::String link;
        bool withTake;
        juce::String voice;   // empty: the choice changes nothing
        int cps;
        juce::String previous = {};
    } cases[] = {
        { "an escaped space", "qorm://selectvoice/Alto%20Choir?cps=12", true, "Alto Choir", 12 },
        { "UTF-8 escapes", "qorm://selectvoice/Ren%C3%A9e", true, juce::CharPointer_UTF8 ("Ren\xc3\xa9" "e"), 0 },
        { "512 characters", "qorm://selectvoice/" + repeat ("a", 512) + "?cps=3", true, repeat ("a", 512), 3 },
        { "no take to process", "qorm://selectvoice/Alto?cps=4", false, "Alto", 4 },
        { "513 characters", "qorm://selectvoice/" + repeat ("a", 513) + "?cps=3", true, {}, 0 },
        { "a line feed", "qorm://selectvoice/Alto%0ABass?cps=3", true, {}, 0 },
        { "a carriage return", "qorm://selectvoice/Alto%0D?cps=3", true, {}, 0 },
        { "an empty name", "qorm://selectvoice/?cps=3", true, {}, 0 },
        // The end of the choice still lets the voice chosen before be processed.
        { "refused, with a voice chosen before", "qorm://selectvoice/Alto%0ABass?cps=3", true, {}, 0, "Tenor" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LibraryRig rig (c.withTake);
        auto& clip = rig.processor().getClipState();
        // The model reference, the rate of 7, the earlier voice and the plain label are starting
        // values that an accepted choice replaces, so a refused one shows by leaving them all in
        // place.
        clip.setModelReference (test::json (R"({"id": 41, "revision": 2})"));
        rig.processor().setCreditsPerSecond (7);
        rig.processor().setVoice (c.previous);
        rig.editor().getVoiceLabel().setText ("Voice", juce::dontSendNotification);
        // Starts disabled, so finding it enabled at the end proves that the button was updated
        // after the disabling.
        setEnabledAndRepaint (rig.processButton(), false);
        rig.openWithCheck();

        rig.follow (c.link);

        const auto accepted = c.voice.isNotEmpty();
        EXPECT_EQ (rig.editor().getVoiceLabel().getText(), accepted ? "Voice: " + c.voice : juce::String ("Voice"));
        EXPECT_EQ (rig.processor().getVoice(), accepted ? c.voice : c.previous);
        EXPECT_EQ (isJsonObject (clip.modelReference()), ! accepted) << "the library's voice has no model reference";
        EXPECT_EQ (rig.processor().getCreditsPerSecond(), accepted ? c.cps : 7);
        // Processing needs a take and some voice, new or old: Alto without a take leaves the
        // button off, while the refused link after Tenor turns it on.
        EXPECT_EQ (rig.processButton().isEnabled(), c.withTake && (accepted || c.previous.isNotEmpty()));
        EXPECT_TRUE (rig.libraryShown()) << "choosing leaves the library open";
    }
}
} // namespace
} // namespace qorm
