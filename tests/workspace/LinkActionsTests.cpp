/*
 * Checks which web addresses and drawer openings result from commands sent by the workspace page,
 * and how many times the page's state is published in response. The first tests build a fresh
 * LinkDispatcher for a case, send it a command, then compare the recorded browser calls and the
 * publish count. The last two go through a real editor instead, where a failing browser, the
 * notice shown to the user and the drawer's slide can be observed. Most expectations pair an
 * action with a publish count, because a refused command may still have to refresh the page.
 */
#include "platform/ReducedMotion.h"
#include "processor/AudioPluginAudioProcessor.h"
#include "tests/processor/ProcessorTestSupport.h"
#include "tests/support/JsonFixtures.h"
#include "tests/support/ServiceAddressScope.h"
#include "tests/support/TempHome.h"
#include "tests/workspace/PageActionsEditor.h"
#include "tests/workspace/RecordingCommandEditor.h"
#include "tests/workspace/WorkspacePageSession.h"
#include "workspace/WorkspaceCommandDispatcher.h"

#include <gtest/gtest.h>

namespace qorm
{
namespace
{
constexpr const char* browserNotice = "Could not open your browser. Try the account action again.";

// The dispatcher over a plug-in's processor with the recording editor, whose browser
// opens whatever it is given (recorded as "openInBrowser:" and the address), and a
// shown page session that counts the forced publishes. The site is "https://qorm.test".
struct LinkDispatcher
{
    // The processor is built in the initializer list, but members are constructed in declaration
    // order, so home and addresses already exist by then. With presented false, the page is shown
    // and ready but never presented, and its record is cleared so that published() counts only
    // what a test's own commands cause.
    explicit LinkDispatcher (bool presented = true) : processor (test::makeProcessor (juce::AudioProcessor::wrapperType_VST3))
    {
        if (presented)
        {
            session.presentShown();
        }
        else
        {
            session.show();
            session.ready();
            session.page->clear();
        }
        // Links open nothing while the service is unreachable, so every test starts from the
        // reachable state and the one about an outage turns it off again.
        processor->setServiceReachable (true);
    }

    // Builds a version 1 command from the action and the extra fields, then hands it straight to
    // the dispatcher. Clearing the calls first makes opened() report the latest command alone,
    // while published() keeps adding up over several sends.
    void send (const juce::String& action, std::initializer_list<std::pair<const char*, juce::var>> fields)
    {
        auto command = test::objectOf ({ { "version", 1 }, { "action", action } });
        for (const auto& [key, value] : fields)
            command.getDynamicObject()->setProperty (key, value);
        editor.calls.clear();
        dispatcher.handleWorkspaceCommand (command);
    }

    size_t published() const { return session.statesSent().size(); }
    juce::StringArray opened() const
    {
        juce::StringArray addresses;
        for (const auto& call : editor.calls)
            if (call.startsWith ("openInBrowser:"))
                addresses.add (call.fromFirstOccurrenceOf (":", false, false));
        return addresses;
    }

    // The order of these members matters. The processor must come after the home and the
    // addresses, and before the editor and dispatcher that hold references to it; destruction then
    // runs in reverse, so nothing outlives what it refers to.
    test::TempHome home;
    test::ServiceAddressScope addresses { { "https://api.qorm.test", "https://qorm.test" } };
    std::unique_ptr<AudioPluginAudioProcessor> processor;
    test::RecordingCommandEditor editor { *processor };
    test::WorkspacePageSession session;
    // The lambda looks up the view when it is called and captures this, so the struct must stay
    // where it was constructed.
    WorkspaceCommandDispatcher dispatcher { *processor, editor, [this] { return session.view.get(); } };
};

TEST (LinkActions, UtilityDestinationsOpenOnlyTheirOwnSitePages)
{
    // Destinations match exactly: a capital letter, a path or an added fragment opens nothing. For
    // account deletion the user name travels in the fragment, percent-encoded as UTF-8, so "&",
    // "=", "#" and "/" cannot be read as part of the address and "é" becomes the two bytes %C3%A9.
    // An empty name leaves the fragment out.
    const struct
    {
        const char* destination;
        const char* userName;
        const char* opens;   // empty: nothing
    } cases[] = {
        { "clone-terms", "singer", "https://qorm.test/terms#clone" },
        { "privacy", "singer", "https://qorm.test/privacy" },
        { "terms", "singer", "https://qorm.test/terms" },
        { "appleeula", "singer", "https://qorm.test/appleeula" },
        { "telegram", "singer", "https://qorm.test/telegram" },
        { "delete-account", "ada b&c=d#e/é", "https://qorm.test/delete-account#account=ada%20b%26c%3Dd%23e%2F%C3%A9" },
        { "delete-account", "", "https://qorm.test/delete-account" },
        { "Privacy", "singer", "" },
        { "../admin", "singer", "" },
        { "privacy#x", "singer", "" },
        { "", "singer", "" },
    };
    for (const auto& c : cases)
    {
        LinkDispatcher d;
        d.editor.userName = juce::String::fromUTF8 (c.userName);
        // Seeded so the test can tell the two outcomes apart: a link that opens clears the notice,
        // and a refused destination leaves it as it was.
        d.editor.notice = "An earlier notice.";
        d.send ("utility", { { "destination", juce::String::fromUTF8 (c.destination) } });

        const juce::String expected (c.opens);
        EXPECT_EQ (d.opened(), expected.isEmpty() ? juce::StringArray() : juce::StringArray (expected)) << c.destination;
        EXPECT_EQ (d.published(), 1u) << c.destination << ": published once";
        EXPECT_EQ (d.editor.notice, expected.isEmpty() ? "An earlier notice." : "") << c.destination;
    }
}

TEST (LinkActions, AffiliatesOpenOnlyForTheSignedInProfileThatGrantsThem)
{
    // Access needs a JSON true, not the text "true", in a profile whose owner token equals the
    // editor's token. The last row has equal tokens that are both empty, which must not count as a
    // match.
    const struct
    {
        const char* what;
        const char* access;       // the profile's "affiliateAccess" as JSON text
        const char* ownerToken;   // whose profile the processor holds
        const char* editorToken;
        bool opens;
    } cases[] = {
        { "granted", "true", "token-1", "token-1", true },
        { "not granted", "false", "token-1", "token-1", false },
        { "granted as text", "\"true\"", "token-1", "token-1", false },
        { "no such key", "", "token-1", "token-1", false },
        { "another account's profile", "true", "token-2", "token-1", false },
        { "no token", "true", "", "", false },
    };
    for (const auto& c : cases)
    {
        LinkDispatcher d;
        auto& profile = d.processor->getAccountProfile();
        profile.ownerToken = c.ownerToken;
        // The access text is spliced in unquoted, so true becomes a boolean and "\"true\"" a
        // string. Empty text would make invalid JSON, so that row uses an object without the key.
        profile.document = juce::String (c.access).isEmpty() ? test::json ("{}")
                                                            : test::json (juce::String (R"({"affiliateAccess": )") + c.access + "}");
        d.editor.accessToken = c.editorToken;
        d.send ("utility", { { "destination", "affiliates" } });

        EXPECT_EQ (d.opened(), c.opens ? juce::StringArray ("https://qorm.test/affiliates") : juce::StringArray()) << c.what;
        // Unlike an unknown destination, which still publishes once, a refused affiliates link
        // publishes nothing.
        EXPECT_EQ (d.published(), c.opens ? 1u : 0u) << c.what;
    }
}

TEST (LinkActions, AnnouncementsOpenOnlyHttpsPagesOfTheSite)
{
    const struct
    {
        juce::var url;
        bool opens;
    } cases[] = {
        { "https://qorm.test/news/spring", true },
        { "https://www.qorm.test/news?id=7&from=page#top", true },
        { "http://qorm.test/news/spring", false },
        { "https://elsewhere.test/news", false },
        { "https://qorm.test.elsewhere.test/", false },
        { "https://qorm.test@elsewhere.test/", false },
        { "javascript:alert(1)", false },
        { 42, false },
        { juce::var(), false },
    };
    for (const auto& c : cases)
    {
        LinkDispatcher d;
        d.send ("openAnnouncement", { { "url", c.url } });
        const auto what = test::oneLine (c.url);
        EXPECT_EQ (d.opened(), c.opens ? juce::StringArray (c.url.toString()) : juce::StringArray()) << what << ": opened as sent";
        EXPECT_EQ (d.published(), 1u) << what;
    }
}

TEST (LinkActions, WhileTheServiceIsUnreachableLinksOpenNothingAndOnlyPublish)
{
    LinkDispatcher d;
    d.processor->setServiceReachable (false);
    d.send ("utility", { { "destination", "privacy" } });
    d.send ("openAnnouncement", { { "url", "https://qorm.test/news" } });
    EXPECT_TRUE (d.opened().isEmpty());
    // The count runs over both sends, one publish for each.
    EXPECT_EQ (d.published(), 2u);
}

TEST (LinkActions, TheDrawerWaitsForAPresentedPage)
{
    // Passing false leaves the page ready but not presented, so the drawer command must not reach
    // the editor, yet the state is still published once.
    LinkDispatcher d (false);
    d.send ("openDrawer", {});
    EXPECT_FALSE (d.editor.calls.joinIntoString (" ").contains ("openDrawer")) << d.editor.calls.joinIntoString (" ");
    EXPECT_EQ (d.published(), 1u);
}

//==============================================================================
// Through a real editor: its link opener and its drawer.
TEST (LinkActions, AFailedBrowserIsShownUntilALaterLinkOpens)
{
    test::PageActionsEditor e;
    // The opener now reports failure but still records the address, which lets the test separate
    // an attempt that failed from one never made.
    e.opens = false;
    // The real editor's session may already have published, so the counts here are compared with a
    // value taken just before the command.
    auto before = e.published();
    e.send ("utility", { { "destination", "privacy" } });
    EXPECT_EQ (e.opened, juce::StringArray (e.site() + "/privacy"));
    EXPECT_EQ (e.editor().getWorkspaceNotice(), browserNotice);
    EXPECT_EQ (e.published(), before + 1);
    EXPECT_EQ (e.lastPublished()["billingNotice"].toString(), browserNotice);

    e.opens = true;
    before = e.published();
    e.send ("utility", { { "destination", "terms" } });
    // The opened list is not cleared between sends, so index 1 is this second link.
    EXPECT_EQ (e.opened[1], e.site() + "/terms");
    EXPECT_EQ (e.editor().getWorkspaceNotice(), "");
    EXPECT_EQ (e.published(), before + 1);
    EXPECT_EQ (e.lastPublished()["billingNotice"].toString(), "");
}

std::optional<bool> animationsOn() { return true; }
std::optional<bool> animationsOff() { return false; }

TEST (LinkActions, TheDrawerOpensWithoutItsSlideWhenMotionIsReduced)
{
    // Either source is enough to stop the slide: the system setting or the visualizer's own
    // option. It takes both allowing motion for the drawer to animate.
    const struct
    {
        const char* what;
        detail::AnimationSettingReader system;
        bool visualizerReduced;
        bool slides;
    } cases[] = {
        { "animations on", animationsOn, false, true },
        { "the system reduces motion", animationsOff, false, false },
        { "the visualizer reduces motion", animationsOn, true, false },
    };
    test::PageActionsEditor e;
    auto& drawer = e.editor().getDrawer();
    for (const auto& c : cases)
    {
        detail::setAnimationSettingReader (c.system);
        e.editor().getVisualizer().setReduceMotion (c.visualizerReduced);
        const auto before = e.published();
        e.send ("openDrawer");
        EXPECT_TRUE (drawer.isOpen()) << c.what;
        EXPECT_EQ (drawer.isAnimating(), c.slides) << c.what;
        // Read right after the command, with no messages pumped in between: without a slide the
        // drawer is already at full progress, and with one it is still short of 1.
        EXPECT_EQ (drawer.getProgress() == 1.0f, ! c.slides) << c.what;
        EXPECT_EQ (e.published(), before + 1) << c.what;
        EXPECT_TRUE ((bool) e.lastPublished()["nativeDrawer"]["open"]) << c.what;
        // All the cases share one editor, so the drawer has to be closed and hidden before the
        // next row opens it. Closing may take time, hence the message pumping, limited to 2000 ms.
        drawer.setOpen (false, true);
        test::pumpMessagesUntil ([&] { return ! drawer.isVisible(); }, 2000);
    }
    // The reader is set outside the editor and would stay in force for later tests, so the
    // substitute is removed here.
    detail::setAnimationSettingReader (nullptr);
}
} // namespace
} // namespace qorm
