/*
 * Makes audio files in memory and plays the page's side of handing a reference recording to the
 * workspace. A transfer goes out as begin, base64 chunks and end, a saved reference goes out as
 * one recall, and both then pump messages until the page has received an outcome. Answers pile up
 * on the page until it is cleared, and the helpers that read them look at the whole pile, so a
 * test running several transfers has to clear in between.
 */
#pragma once

#include "core/AudioWriters.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/TempHome.h"
#include "tests/workspace/WorkspacePageSession.h"
#include "workspace/WorkspaceBinaryParts.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_cryptography/juce_cryptography.h>

#include <cmath>
#include <vector>

namespace qorm::test
{
// Audio files made in memory: a tone on every channel (each channel its own pitch),
// in the given format.
inline juce::AudioBuffer<float> toneSamples (int channels, int length, double rate, float level = 0.5f)
{
    juce::AudioBuffer<float> audio (channels, length);
    // Channel 0 sounds at 220 Hz and channel 1 at 330 Hz, so swapped or mixed channels show up in
    // a comparison.
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (c, i, level * (float) std::sin (i * 2.0 * juce::MathConstants<double>::pi * (220.0 + 110.0 * c) / rate));
    return audio;
}

inline juce::AudioBuffer<float> toneAudio (int channels, double seconds, double rate, float level = 0.5f)
{
    // Rounded rather than cut off, so a product that lands just under a whole number does not lose
    // a sample; 7 s at 44100 Hz gives 308700.
    return toneSamples (channels, (int) std::llround (seconds * rate), rate, level);
}

inline juce::MemoryBlock encodedAudio (juce::AudioFormat&& format, const juce::AudioBuffer<float>& audio, double rate,
                                       int bits, int quality = 0)
{
    // Filled by the inner scope, which must close before the return: destroying the WAV writer
    // completes the header, and destroying the memory stream trims the block to the bytes written.
    juce::MemoryBlock bytes;
    {
        std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::MemoryOutputStream> (bytes, false);
        auto writer = makeAudioWriter (format, stream, rate, audio.getNumChannels(), bits, quality);
        EXPECT_NE (writer, nullptr);
        if (writer != nullptr)
        {
            EXPECT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
        }
    }
    return bytes;
}

inline juce::MemoryBlock wavBytes (const juce::AudioBuffer<float>& audio, double rate, int bits = 16)
{
    return encodedAudio (juce::WavAudioFormat(), audio, rate, bits);
}

// The audio of WAV bytes; no channels when no reader opens them.
inline juce::AudioBuffer<float> wavAudio (const juce::MemoryBlock& bytes, double& rate, int& bits)
{
    juce::WavAudioFormat format;
    // The stream reads the caller's bytes without copying them. The last argument has the stream
    // deleted when no reader can be made; otherwise the reader owns it.
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (new juce::MemoryInputStream (bytes, false), true));
    // rate and bits keep the caller's values on this path, so check the channel count before using
    // them.
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    rate = reader->sampleRate;
    bits = (int) reader->bitsPerSample;
    return audio;
}

// A presented, shown page whose state has clone.uploadGeneration 4, with a saved
// reference the test sets and a count of the times it was marked unavailable.
struct ReferenceTransferSession : WorkspacePageSession
{
    // Has to match the uploadGeneration written into the state in the constructor, or the requests
    // built here would belong to another upload.
    static constexpr juce::int64 generation = 4;

    TempHome home;
    juce::var savedReference;
    // The ids the view asked for, in order, so a test can see whether a lookup happened at all.
    juce::StringArray lookups;
    int markedUnavailable = 0;

    ReferenceTransferSession()
    {
        state = json (R"({"version": 1, "clip": {"id": "clip-1"}, "clone": {"uploadGeneration": 4}})");
        // Reads savedReference at the time of the lookup, so a test may set or replace the record
        // after construction.
        view->findSavedReference = [this] (const juce::String& id)
        {
            lookups.add (id);
            return savedReference;
        };
        view->markSavedReferenceUnavailable = [this] { ++markedUnavailable; };
        presentShown();
    }

    ~ReferenceTransferSession()
    {
        // Results still on their way find no view.
        view.reset();
        pumpMessagesFor (0);
    }

    static juce::String newId() { return juce::Uuid().toDashedString(); }

    juce::var request (const juce::String& requestId, const juce::String& action,
                       std::initializer_list<std::pair<const char*, juce::var>> fields = {})
    {
        auto message = objectOf ({ { "requestId", requestId }, { "documentId", lifecycle().documentId },
                                   { "presentationId", presentationId() }, { "uploadGeneration", generation },
                                   { "action", action } });
        // Applied last, so a field may also replace one of the standard ones, such as a wrong
        // uploadGeneration.
        for (const auto& [name, value] : fields)
            message.getDynamicObject()->setProperty (name, value);
        return message;
    }

    void send (const juce::var& message)
    {
        EXPECT_TRUE (page->call ("qormWorkspaceReferencePrepare", { message }).has_value()) << "answered at once";
    }

    void send (const juce::String& requestId, const juce::String& action,
               std::initializer_list<std::pair<const char*, juce::var>> fields = {})
    {
        send (request (requestId, action, fields));
    }

    void begin (const juce::String& requestId, const juce::String& name, juce::int64 size)
    {
        send (requestId, "begin", { { "name", name }, { "size", size } });
    }

    void chunk (const juce::String& requestId, juce::int64 offset, const juce::String& data)
    {
        send (requestId, "chunk", { { "offset", offset }, { "data", data } });
    }

    // Begin, every part, end: what the page sends for a file of its own.
    void transfer (const juce::String& requestId, const juce::MemoryBlock& bytes, const juce::String& name)
    {
        // The size is that of the raw bytes, not of their base64 text.
        begin (requestId, name, (juce::int64) bytes.getSize());
        forEachBase64Part (bytes, [&] (juce::int64 offset, const juce::String& data) { chunk (requestId, offset, data); });
        send (requestId, "end");
    }

    std::vector<juce::var> answers() const
    {
        std::vector<juce::var> payloads;
        for (const auto& event : page->eventsNamed ("qormWorkspaceReferencePrepared"))
        {
            EXPECT_EQ (event.form, WorkspacePageDouble::Form::visibleOnly);
            payloads.push_back (event.payload);
        }
        return payloads;
    }

    juce::StringArray errors() const
    {
        juce::StringArray texts;
        for (const auto& answer : answers())
            if (answer.hasProperty ("error"))
                texts.add (answer["error"].toString());
        return texts;
    }

    // Until the decode's outcome (done or an error) has reached the page.
    bool awaitOutcome (int timeoutMs = 30000)
    {
        // Looks at the last answer alone. A done or error left from an earlier transfer would end
        // the wait at once, so clear the page before starting another.
        return pumpMessagesUntil ([this]
                                  {
                                      const auto sent = answers();
                                      return ! sent.empty() && (sent.back().hasProperty ("done") || sent.back().hasProperty ("error"));
                                  },
                                  timeoutMs);
    }

    // Gives the decode a chance to finish and its result to arrive.
    void settle()
    {
        // For cases where no outcome is expected and awaitOutcome would run into its timeout. An
        // empty pool means the work is over, but its result may still be queued as a message,
        // hence the further 50 ms.
        pumpMessagesUntil ([this] { return view->getReferenceDecodingPool().getNumJobs() == 0; }, 30000);
        pumpMessagesFor (50);
    }

    // The prepared bytes as the page rebuilds them from the parts.
    juce::MemoryBlock preparedBytes() const
    {
        juce::MemoryOutputStream out;
        for (const auto& answer : answers())
            if (answer.hasProperty ("data"))
            {
                // Each part must start where the ones before it ended, so a gap, an overlap or a
                // wrong order fails here. Call this before the page is cleared, which prepare does
                // on its way out.
                EXPECT_EQ ((juce::int64) answer["offset"], (juce::int64) out.getDataSize());
                EXPECT_TRUE (juce::Base64::convertFromBase64 (out, answer["data"].toString()));
            }
        return out.getMemoryBlock();
    }

    // A file and the saved record that names it by its SHA-256.
    juce::var savedRecordOf (const juce::MemoryBlock& bytes, const juce::String& fileName)
    {
        const auto file = home.folder().getChildFile (fileName);
        EXPECT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        // The hash is taken from the bytes in memory, so a test that changes the file afterwards
        // gets a record that no longer fits it. The id is the one recall asks for.
        return objectOf ({ { "reference", objectOf ({ { "id", "ref-1" } }) },
                           { "path", file.getFullPathName() },
                           { "sha256", juce::SHA256 (bytes).toHexString() } });
    }

    // A reference prepared from the bytes, the page's parts forgotten.
    juce::String prepare (const juce::MemoryBlock& bytes, const juce::String& name = "take.wav")
    {
        const auto id = newId();
        transfer (id, bytes, name);
        EXPECT_TRUE (awaitOutcome());
        EXPECT_TRUE (answers().back().hasProperty ("done")) << errors().joinIntoString ("; ");
        page->clear();
        return id;
    }

    // Unlike prepare, this accepts an error as the outcome and leaves the answers in place, so the
    // caller checks which one came.
    juce::String recall (const juce::var& record)
    {
        savedReference = record;
        const auto id = newId();
        send (id, "recall", { { "referenceId", "ref-1" } });
        EXPECT_TRUE (awaitOutcome());
        return id;
    }
};
} // namespace qorm::test
