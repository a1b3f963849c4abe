#include "ara/plugin/YourEditorRenderer.h"
#include "processor/WorkspaceAuditionBus.h"
#include "tests/ara/RenderSong.h"

namespace qorm::test
{
namespace
{
// An audition on the document's bus is heard once: through the host's editor renderer
// while one is attached in real time, through the processors otherwise.
TEST (EditorRenderer, AnAuditionPlaysOnceThroughTheHost)
{
    RenderSong song;
    auto& editor = song.doc.addInstance (&song.track, ARA::kARAEditorRendererRole, "Editor");
    auto bus = song.controller.getDocumentShares().auditionBus;
    auto item = std::make_shared<juce::AudioBuffer<float>> (constantBuffer (2, 20 * 48000, 0.5f));
    const auto heard = [] (const juce::AudioBuffer<float>& out) { return out.getSample (0, 100); };
    const AraTransport beforeTheVerse { 0 };

    song.insert.prepare (RenderSong::rate, 512);
    ASSERT_TRUE (bus->start (1, "demo", item, RenderSong::rate, 1.0f, 0.0, true));
    EXPECT_EQ (bus->getAttachedRendererCount(), 0);
    EXPECT_EQ (heard (song.insert.render (beforeTheVerse, 512, 512)), 0.5f) << "the processor plays the bus";

    editor.prepare (RenderSong::rate, 512);
    EXPECT_EQ (bus->getAttachedRendererCount(), 1);
    EXPECT_EQ (heard (song.insert.render (beforeTheVerse, 512, 512)), 0.0f) << "the processor leaves the bus";
    EXPECT_EQ (heard (editor.render (beforeTheVerse, 512, 512)), 0.5f) << "the editor renderer plays it";

    // Preparing again keeps one attachment; offline blocks play nothing.
    editor.prepare (RenderSong::rate, 256, false);
    EXPECT_EQ (bus->getAttachedRendererCount(), 1);
    EXPECT_EQ (heard (editor.render (beforeTheVerse, 512, 256)), 0.0f);

    // A renderer that is only ever used offline never takes the bus.
    auto& renderer = *processorOf (editor).getEditorRenderer<YourEditorRenderer>();
    song.host->getPreparingThread().perform ([&]
    {
        renderer.prepareToPlay (RenderSong::rate, 256, 2, juce::AudioProcessor::singlePrecision,
                                juce::ARARenderer::AlwaysNonRealtime::yes);
    });
    EXPECT_EQ (bus->getAttachedRendererCount(), 0);

    editor.prepare (RenderSong::rate, 512);
    EXPECT_EQ (bus->getAttachedRendererCount(), 1);
    editor.release();
    EXPECT_EQ (bus->getAttachedRendererCount(), 0);
    EXPECT_EQ (heard (song.insert.render (beforeTheVerse, 512, 512)), 0.5f) << "back to the processor";
    song.expectNoViolation();
}
} // namespace
} // namespace qorm::test
