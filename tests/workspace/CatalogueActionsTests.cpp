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
    CatalogueFixture() { session.presentShown(); }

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
} // namespace
} // namespace qorm
