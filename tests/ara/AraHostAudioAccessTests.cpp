#include "tests/ara/AraInProcessQorm.h"
#include "tests/support/plugin/AraScriptedSessions.h"

#include <gtest/gtest.h>

namespace qorm::test
{
namespace
{
struct ReaderCheck
{
    juce::AudioBuffer<float> read { 2, 256 };

    bool readAt (juce::AudioFormatReader& reader, int64_t start)
    {
        read.clear();
        return reader.read (&read, 0, read.getNumSamples(), start, true, true);
    }

    bool matches (const juce::AudioBuffer<float>& source, int64_t start) const
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < read.getNumSamples(); ++i)
                if (read.getSample (c, i) != source.getSample (c, (int) start + i))
                    return false;
        return true;
    }

    bool silent() const { return read.getMagnitude (0, read.getNumSamples()) == 0.0f; }
};

// One second of a stereo take in a song, and the plug-in's object for it.
struct OneTake
{
    std::unique_ptr<AraTestHost> host = makeInProcessQormHost();
    std::unique_ptr<AraHostDocument> document = host->createDocument ("Song");
    juce::AudioBuffer<float> tone = makeAraTestTone (2, 48000, 48000.0);
    AraHostDocument::AudioSource& take = document->addAudioSource ("Take", tone, 48000.0);
    juce::ARAAudioSource* source = plugInSourceNamed (*document, "Take");
};

TEST (AraHostAudioAccess, PlugInReadersFollowSampleAccessContentAndTheSourceLifetime)
{
    OneTake song;
    auto& [host, document, tone, take, source] = song;
    ASSERT_NE (source, nullptr);

    // The plug-in opens its reader off the model thread, as renderers do when preparing.
    std::unique_ptr<juce::ARAAudioSourceReader> reader;
    host->getPreparingThread().perform ([&] { reader = std::make_unique<juce::ARAAudioSourceReader> (source); });
    ReaderCheck check;
    ASSERT_TRUE (check.readAt (*reader, 1000));
    EXPECT_TRUE (check.matches (tone, 1000));

    document->setReadsFail (take, true);
    EXPECT_FALSE (check.readAt (*reader, 1000));
    EXPECT_TRUE (check.silent());
    document->setReadsFail (take, false);

    document->setSampleAccess (take, false);
    EXPECT_FALSE (check.readAt (*reader, 0));
    EXPECT_TRUE (reader->isValid());
    document->setSampleAccess (take, true);
    EXPECT_TRUE (check.readAt (*reader, 0));

    // Only a content update that says the signal changed takes the reader away.
    document->updateContent (take, true);
    EXPECT_TRUE (reader->isValid());
    document->updateContent (take, false);
    EXPECT_FALSE (reader->isValid());
    EXPECT_FALSE (check.readAt (*reader, 0));

    auto another = std::make_unique<juce::ARAAudioSourceReader> (source);
    ASSERT_TRUE (check.readAt (*another, 47900));   // past the end reads as silence, not as a failure
    EXPECT_EQ (check.read.getSample (0, 200), 0.0f);
    document->destroy (take);
    EXPECT_FALSE (another->isValid());
    EXPECT_EQ (document->getAudioAccess().openReaders(), 0);
    EXPECT_TRUE (host->getLog().violations().isEmpty()) << host->getLog().violations().joinIntoString ("\n");
}

TEST (AraHostAudioAccess, SixtyFourBitReadsAndMisuseAreSeen)
{
    OneTake song;
    auto& [host, document, tone, take, source] = song;

    {
        ARA::PlugIn::HostAudioReader wide (source, true);
        std::vector<double> left (64), right (64);
        void* buffers[] = { left.data(), right.data() };
        ASSERT_TRUE (wide.readAudioSamples (100, 64, buffers));
        EXPECT_EQ (left[10], (double) tone.getSample (0, 110));
        EXPECT_EQ (right[10], (double) tone.getSample (1, 110));
    }
    EXPECT_TRUE (host->getLog().violations().isEmpty());

    // A read while access is off breaks the contract, and so does one on the render
    // thread while the host renders in real time; offline the render thread may read.
    auto& access = document->getAudioAccess();
    const auto readerRef = access.createAudioReaderForSource (source->getHostRef(), false);
    std::vector<float> left (16), right (16);
    void* buffers[] = { left.data(), right.data() };
    document->setSampleAccess (take, false);
    EXPECT_FALSE (access.readAudioSamples (readerRef, 0, 16, buffers));
    document->setSampleAccess (take, true);

    // A play head that reads the source whenever the processor asks it for the position.
    struct ReadingPlayHead : juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override
        {
            access->readAudioSamples (reader, 0, 16, buffers);
            return PositionInfo {};
        }
        AraHostAudioAccess* access = nullptr;
        ARA::ARAAudioReaderHostRef reader = nullptr;
        void** buffers = nullptr;
    } readingPlayHead;
    readingPlayHead.access = &access;
    readingPlayHead.reader = readerRef;
    readingPlayHead.buffers = buffers;

    auto plain = host->createUnboundInstance ("Plain");
    plain->getProcessor().setPlayHead (&readingPlayHead);
    const auto renderThreadReads = [&host]
    {
        int n = 0;
        for (const auto& v : host->getLog().violations())
            n += v.contains ("read on the render thread") ? 1 : 0;
        return n;
    };
    plain->prepare (48000.0, 64, false);
    plain->render ({ 0 }, 64, 64);
    EXPECT_EQ (renderThreadReads(), 0);
    plain->prepare (48000.0, 64, true);
    plain->render ({ 0 }, 64, 64);
    EXPECT_GT (renderThreadReads(), 0);
    plain->getProcessor().setPlayHead (nullptr);
    plain.reset();
    access.destroyAudioReader (readerRef);

    EXPECT_TRUE (host->getLog().violations().contains ("read of Take while its sample access is off"));
}
} // namespace
} // namespace qorm::test
