#include "tests/processor/ProcessorTestSupport.h"
#include "tests/support/JsonFixtures.h"
#include "tests/support/TempHome.h"
#include "tests/workspace/RecordingCommandEditor.h"
#include "tests/workspace/WorkspacePageSession.h"

#include "processor/AudioPluginAudioProcessor.h"
#include "workspace/WorkspaceCommandDispatcher.h"

#include <gtest/gtest.h>

namespace qorm
{
namespace
{
struct CatalogueFixture
{
    // A page that does its own model display, ready and presented.
    CatalogueFixture()
    {
        auto ready = test::WorkspacePageSession::readyMessage();
        ready.getDynamicObject()->setProperty ("modelDisplay", true);
        session.show();
        session.ready (ready);
        session.present();
        session.page->clear();
        processor->setServiceReachable (true);
    }

    void send (const juce::var& command) { dispatcher.handleWorkspaceCommand (command); }

    test::TempHome home;
    std::unique_ptr<AudioPluginAudioProcessor> processor { test::makeProcessor (juce::AudioProcessor::wrapperType_VST3) };
    test::RecordingCommandEditor editor { *processor };
    test::WorkspacePageSession session;
    WorkspaceCommandDispatcher dispatcher { *processor, editor, [this] { return session.view.get(); } };
};

// A fetch that answers every query at once with one page, counting the queries.
struct CountingFetch
{
    int queries = 0;
    CatalogFetch fetch()
    {
        return [this] (const juce::String&, const juce::String&, CatalogFetchCompletion done) {
            ++queries;
            done (200, test::json (R"({"status":"success","page":1,"models":[]})"));
        };
    }
};

using Fields = std::initializer_list<std::pair<const char*, juce::var>>;

juce::var cacheCommand (const char* key, const char* valueJson)
{
    return test::objectOf ({ { "action", "cachePublicResource" }, { "key", key }, { "value", test::json (valueJson) } });
}

TEST (CatalogueActionsCache, StoredDocumentsReachNewPagesAndALibraryOutdatesOnlyThePublicPages)
{
    CatalogueFixture f;
    CountingFetch counting;
    const auto query = test::json (R"({"page":1,"pageSize":24,"search":""})");
    const auto ask = [&] {
        f.processor->getModelDisplay().request (query, {}, [] (const juce::var&) {}, false, counting.fetch(), true, false, {},
                                                1000);
    };
    ask();
    ask();
    ASSERT_EQ (counting.queries, 1) << "the second query is served from the cache";
    const auto personalGeneration = f.processor->getLibraryModelDisplay().generation();

    const struct { const char* key; const char* value; bool stored, refetches; } cases[] = {
        { "capabilities", R"({"clone":true})", true, false },
        { "choir-models", R"({"models":{}})", false, false },
        { "library", R"({"document":"none"})", false, false },
        { "library", R"({"document":{"rows":[]}})", true, true },
    };
    for (const auto& c : cases)
    {
        const auto before = counting.queries;
        f.send (cacheCommand (c.key, c.value));
        ask();
        EXPECT_EQ (counting.queries - before, c.refetches ? 1 : 0) << c.key << " " << c.value;
        EXPECT_EQ (f.processor->getPublicResources().getDynamicObject()->hasProperty (c.key), c.stored)
            << c.key;
    }
    EXPECT_EQ (f.processor->getLibraryModelDisplay().generation(), personalGeneration);
    EXPECT_EQ (f.processor->getPublicResources()["library"]["value"]["document"]["rows"].size(), 0);
    EXPECT_EQ (f.session.statesSent().size(), 0u) << "no reply and no publish";
}
TEST (CatalogueActionsDisplay, RefusedQueriesGetNothingAndUnanswerableOnesTheErrorAtOnce)
{
    CatalogueFixture f;
    const auto query = [] (Fields extra) {
        auto c = test::objectOf ({ { "action", "displayModels" }, { "version", 1 }, { "requestId", "r-1" }, { "documentId", "doc-1" },
                                   { "query", test::json (R"({"page":2,"search":"alto"})") } });
        for (const auto& [key, value] : extra)
            c.getDynamicObject()->setProperty (key, value);
        return c;
    };
    const juce::String id100 = juce::String::repeatedString ("r", 100);
    enum Outcome { nothing, error, asked };
    const struct { const char* label; juce::var command; bool signedIn; Outcome outcome; const char* call; bool reachable = true; } cases[] = {
        { "public, signed out", query ({}), false, asked, "requestModelDisplay:public,r-1,{\"page\": 2, \"pageSize\": 24, \"search\": \"alto\"}" },
        { "personal, signed in", query ({ { "scope", "personal" }, { "refresh", true } }), true, asked, "requestModelDisplay:personal,r-1," },
        { "personal, signed out", query ({ { "scope", "personal" } }), false, error, nullptr },
        { "personal, unreachable", query ({ { "scope", "personal" } }), true, error, nullptr, false },
        { "public, unreachable", query ({}), true, asked, "requestModelDisplay:public,", false },
        { "scope team", query ({ { "scope", "team" } }), true, error, nullptr },
        { "page 0", query ({ { "query", test::json (R"({"page":0})") } }), true, error, nullptr },
        { "query not an object", query ({ { "query", "page=1" } }), true, error, nullptr },
        { "100-character request id", query ({ { "requestId", id100 } }), true, asked, "requestModelDisplay:public," },
        { "101-character request id", query ({ { "requestId", id100 + "r" } }), true, nothing, nullptr },
        { "empty request id", query ({ { "requestId", "" } }), true, nothing, nullptr },
        { "another document", query ({ { "documentId", "doc-2" } }), true, nothing, nullptr },
        { "no version", query ({ { "version", juce::var() } }), true, nothing, nullptr },
    };
    for (const auto& c : cases)
    {
        f.editor.calls.clear();
        f.session.page->clear();
        f.editor.signedIn = c.signedIn;
        f.processor->setServiceReachable (c.reachable);
        f.send (c.command);
        const auto answers = f.session.page->eventsNamed ("qormModelDisplay");
        EXPECT_EQ (answers.size(), c.outcome == error ? 1u : 0u) << c.label;
        if (c.outcome == error && ! answers.empty())
        {
            EXPECT_EQ (answers[0].payload["requestId"].toString(), "r-1") << c.label;
            EXPECT_TRUE (answers[0].payload["page"].isVoid()) << c.label;
            EXPECT_TRUE (answers[0].payload["error"].toString().isNotEmpty()) << c.label;
        }
        EXPECT_EQ (f.editor.calls.size(), c.outcome == asked ? 1 : 0) << c.label;
        if (c.outcome == asked && ! f.editor.calls.isEmpty())
            EXPECT_TRUE (f.editor.calls[0].startsWith (c.call)) << c.label << ": " << f.editor.calls[0];
    }
}

TEST (CatalogueActionsFavorite, OnlyASignedInIdInThirtyTwoBitsWithABooleanIsSaved)
{
    CatalogueFixture f;
    const auto favorite = [] (const juce::var& modelId, const juce::var& flag) {
        return test::objectOf ({ { "action", "setModelFavorite" }, { "version", 1 }, { "requestId", "f-1" }, { "documentId", "doc-1" },
                                 { "modelId", modelId }, { "favorite", flag } });
    };
    const struct { const char* label; juce::var command; bool signedIn; const char* call; } cases[] = {
        { "the largest id", favorite ((juce::int64) 2147483647, true), true, "requestModelFavorite:f-1,2147483647,on" },
        { "id 0, off", favorite (0, false), true, "requestModelFavorite:f-1,0,off" },
        { "one past it", favorite ((juce::int64) 2147483648LL, true), true, nullptr },
        { "negative", favorite (-1, true), true, nullptr },
        { "id as text", favorite ("42", true), true, nullptr },
        { "id with a fraction", favorite (42.0, true), true, nullptr },
        { "flag as text", favorite (42, "true"), true, nullptr },
        { "signed out", favorite (42, true), false, nullptr },
    };
    for (const auto& c : cases)
    {
        f.editor.calls.clear();
        f.session.page->clear();
        f.editor.signedIn = c.signedIn;
        f.send (c.command);
        const auto answers = f.session.page->eventsNamed ("qormModelDisplay");
        if (c.call == nullptr)
        {
            EXPECT_TRUE (f.editor.calls.isEmpty()) << c.label;
            ASSERT_EQ (answers.size(), 1u) << c.label;
            EXPECT_TRUE (answers[0].payload["error"].toString().isNotEmpty()) << c.label;
        }
        else
        {
            EXPECT_EQ (f.editor.calls, juce::StringArray (c.call)) << c.label;
            EXPECT_TRUE (answers.empty()) << c.label;
        }
    }
}

TEST (CatalogueActionsSupport, OnlyThePresentedDocumentWithAWellFormedIdIsHandedOn)
{
    CatalogueFixture f;
    const auto supportCommand = [] (const char* action, const juce::var& requestId, const char* documentId) {
        return test::objectOf ({ { "action", action }, { "requestId", requestId }, { "documentId", documentId },
                                 { "payload", test::json (R"({"message":"Help"})") } });
    };
    const juce::String longest = juce::String::repeatedString ("a", 96);
    const struct { const char* label; juce::var command; const char* call; } cases[] = {
        { "hexadecimal and hyphens", supportCommand ("supportRequest", "0a1B-c2D3-ef", "doc-1"), "requestSupport:form,0a1B-c2D3-ef" },
        { "96 characters", supportCommand ("supportSession", longest, "doc-1"), "requestSupport:session,aaaa" },
        { "97 characters", supportCommand ("supportRequest", longest + "a", "doc-1"), nullptr },
        { "an underscore", supportCommand ("supportRequest", "0a1b_c2", "doc-1"), nullptr },
        { "empty", supportCommand ("supportRequest", "", "doc-1"), nullptr },
        { "a number", supportCommand ("supportRequest", 1234, "doc-1"), nullptr },
        { "another document", supportCommand ("supportRequest", "0a1b", "doc-2"), nullptr },
    };
    for (const auto& c : cases)
    {
        f.editor.calls.clear();
        f.send (c.command);
        if (c.call == nullptr)
            EXPECT_TRUE (f.editor.calls.isEmpty()) << c.label;
        else
            EXPECT_TRUE (f.editor.calls.size() == 1 && f.editor.calls[0].startsWith (c.call)) << c.label;
    }
    EXPECT_EQ (f.session.statesSent().size(), 0u) << "support commands never publish";
}
} // namespace
} // namespace qorm
