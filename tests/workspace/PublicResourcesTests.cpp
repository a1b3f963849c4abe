/*
 * Calls the page's public resource function and checks what reaches the command dispatcher. The
 * request must come from the current, ready document with the right version; it is then copied and
 * given the action cachePublicResource. A refused request is still answered, but no command
 * follows. Both tests read the session's list of commands, which is emptied before each call so
 * that old entries are not counted.
 */
#include "tests/workspace/WorkspacePageSession.h"

#include <gtest/gtest.h>

namespace qorm
{
namespace
{
using test::json;
using test::memberNames;
using test::objectOf;
using test::oneLine;

juce::var resource (const juce::String& documentId, const juce::var& version = 1)
{
    return objectOf ({ { "version", version }, { "documentId", documentId }, { "key", "library" },
                       { "value", json (R"({"document": {"title": "Voices", "items": [1, 2]}})") } });
}

TEST (PublicResources, AResourceOfTheCurrentPageGoesToTheDispatcher)
{
    test::WorkspacePageSession s;
    s.show();
    s.ready();
    s.commands.clear();
    s.page->clear();

    // Ready is enough; the page need not be presented yet.
    auto request = resource (s.lifecycle().documentId);
    EXPECT_TRUE (s.page->call ("qormWorkspacePublicResource", { request }).has_value());
    ASSERT_EQ (s.commands.size(), 1u);
    const auto& command = s.commands[0];
    EXPECT_EQ (memberNames (command), juce::StringArray ("version", "documentId", "key", "value", "action"));
    EXPECT_EQ (command["action"].toString(), "cachePublicResource");
    EXPECT_EQ (oneLine (command["value"]), oneLine (request["value"]));
    EXPECT_TRUE (s.page->events().empty()) << "no event follows";

    // A deep copy: the dispatcher's command shares nothing with the page's request.
    command["value"]["document"].getDynamicObject()->setProperty ("title", "changed");
    EXPECT_EQ (request["value"]["document"]["title"].toString(), "Voices");
    EXPECT_FALSE (request.hasProperty ("action"));

    // An action of the page's own is replaced, in its place.
    s.commands.clear();
    // The page must not be able to choose the command that runs: its signOut may not reach the
    // dispatcher.
    auto withAction = objectOf ({ { "action", "signOut" }, { "version", 1 }, { "documentId", s.lifecycle().documentId },
                                  { "key", "discover" }, { "value", json ("{}") } });
    s.page->call ("qormWorkspacePublicResource", { withAction });
    ASSERT_EQ (s.commands.size(), 1u);
    EXPECT_EQ (memberNames (s.commands[0]), juce::StringArray ("action", "version", "documentId", "key", "value"));
    EXPECT_EQ (s.commands[0]["action"].toString(), "cachePublicResource");
}

TEST (PublicResources, OthersAreIgnored)
{
    test::WorkspacePageSession s;
    s.show();
    // Gives the number of commands this one request caused, so 0 means it was refused.
    const auto send = [&s] (const juce::var& request)
    {
        s.commands.clear();
        EXPECT_TRUE (s.page->call ("qormWorkspacePublicResource", { request }).has_value()) << "answered, with nothing";
        return s.commands.size();
    };

    EXPECT_EQ (send (resource (test::WorkspacePageSession::documentId)), 0u) << "before the page is ready";

    s.ready();
    const auto current = s.lifecycle().documentId;
    // The first five are well formed but carry a wrong version or document id. The others are not
    // objects; the array even holds 1 and "doc-1", but under no member names.
    const juce::var refused[] = {
        resource (current, 2),
        resource (current, juce::var()),
        resource (current, "2"),
        resource ("doc-0"),
        resource (""),
        juce::var ("library"),
        json (R"([1, "doc-1"])"),
        juce::var(),
    };
    for (const auto& request : refused)
        EXPECT_EQ (send (request), 0u) << oneLine (request);

    // An older document's page: the reload's document is the only current one.
    s.ready (test::WorkspacePageSession::readyMessage ("doc-2"));
    EXPECT_EQ (send (resource (current)), 0u);
    EXPECT_EQ (send (resource ("doc-2")), 1u);

    s.view->deactivate();
    EXPECT_EQ (send (resource ("doc-2")), 0u) << "no dispatcher once inactive";
}
} // namespace
} // namespace qorm
