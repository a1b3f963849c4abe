/*
 * Turns a processor's saved state into an editable tree and back, and builds the WAV files,
 * scripted answers and zip archives that session tests feed in. State goes out through stateTree,
 * is changed as a ValueTree and goes in again through restore. A restored backing track loads in
 * the background, so backingTrackLoaded has to run before the track is examined. ScriptedSessionUi
 * takes the user's place and calls back at once, on the caller's stack.
 */
#pragma once

#include "core/BinaryXml.h"
#include "processor/AudioPluginAudioProcessor.h"
#include "standalone/SessionManager.h"
#include "tests/support/AudioFixtures.h"
#include "tests/support/MessageLoop.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <vector>

namespace qorm::test
{
// JUCE's processor constructor reads the wrapper type from a per-thread setting. It must be set
// before construction and put back afterwards, or the next processor built on this thread would
// count as standalone too.
inline std::unique_ptr<AudioPluginAudioProcessor> makeStandaloneProcessor()
{
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    auto processor = std::make_unique<AudioPluginAudioProcessor> (false);
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    return processor;
}

inline juce::ValueTree stateTree (AudioPluginAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    const auto xml = readBinaryXml (block);
    return xml != nullptr ? juce::ValueTree::fromXml (*xml) : juce::ValueTree();
}

inline juce::MemoryBlock blockOf (const juce::ValueTree& tree)
{
    juce::MemoryBlock block;
    // An invalid tree gives no XML, so the block stays empty and restore passes on a size of 0.
    if (const auto xml = tree.createXml())
        writeBinaryXml (*xml, block);
    return block;
}

inline void restore (AudioPluginAudioProcessor& processor, const juce::ValueTree& tree)
{
    const auto block = blockOf (tree);
    processor.setStateInformation (block.getData(), (int) block.getSize());
}

// The samples all hold one value, so a test can tell files apart by level. The default 4800
// samples last 0.1 s at 48 kHz.
inline juce::File writeTestWav (const juce::File& file, float value, int length = 4800)
{
    writeWavFile (file, constantBuffer (1, length, value), 48000.0, 16);
    return file;
}

// A session the way a singer leaves it: a take, its processed result and a backing track.
inline juce::ValueTree sessionWithTakeResultAndBacking (AudioPluginAudioProcessor& processor, const juce::File& folder)
{
    const auto take = writeTestWav (folder.getChildFile ("take.wav"), 0.25f);
    const auto result = writeTestWav (folder.getChildFile ("result.wav"), 0.5f);
    const auto backing = writeTestWav (folder.getChildFile ("song.wav"), 0.125f, 9600);
    // Starting from the processor's own state keeps its other properties as saved. The processor
    // itself is unchanged until the caller restores the tree.
    auto tree = stateTree (processor);
    tree.setProperty ("userRecordingFilePath", take.getFullPathName(), nullptr);
    tree.setProperty ("processedRecordingFilePath", result.getFullPathName(), nullptr);
    auto backingTrack = juce::DynamicObject::Ptr (new juce::DynamicObject());
    backingTrack->setProperty ("id", "backing-1");
    backingTrack->setProperty ("name", "Song");
    backingTrack->setProperty ("path", backing.getFullPathName());
    backingTrack->setProperty ("volume", 0.8);
    backingTrack->setProperty ("start", 0.0);
    tree.setProperty ("standaloneBackingTrack", juce::JSON::toString (juce::var (backingTrack.get()), true), nullptr);
    return tree;
}

// A restored backing track loads on the loader's thread; this takes it in.
inline bool backingTrackLoaded (AudioPluginAudioProcessor& processor)
{
    // The poll runs on every pass because it is what takes the finished import in. With nothing
    // loading the wait ends at once; otherwise it gives up after 20 seconds.
    return pumpMessagesUntil ([&processor]
    {
        processor.pollBackingTrackImport();
        return ! (bool) processor.getBackingTrackState()["loading"];
    }, 20000);
}

// Answers the manager's questions from a script (no answer left: the last button),
// hands out the next file to choose and records the menus it was shown.
class ScriptedSessionUi : public SessionManager::Ui
{
public:
    void ask (const juce::MessageBoxOptions& options, std::function<void (int)> answer) override
    {
        asked.push_back (options);
        const int result = answers.empty() ? 0 : answers.front();
        // The answer leaves the queue before the callback runs, since the callback may ask the
        // next question straight away and must then get the next answer.
        if (! answers.empty())
            answers.pop_front();
        answer (result);
    }

    void chooseFile (bool forSaving, const juce::File&, std::function<void (const juce::File&)> chosen) override
    {
        choseForSaving.push_back (forSaving);
        // With no file set the callback is not called at all, but the request has still been
        // recorded.
        if (fileToChoose != juce::File())
            chosen (fileToChoose);
    }

    void showMenu (const juce::PopupMenu& menu, std::function<void (int)> chosen) override
    {
        menus.push_back (menu);
        chosen (menuChoice);
    }

    std::vector<juce::MessageBoxOptions> asked;
    std::deque<int> answers;
    std::vector<bool> choseForSaving;
    juce::File fileToChoose;
    std::vector<juce::PopupMenu> menus;
    int menuChoice = 0;
};

// The zip's entries by name, read back.
inline std::map<juce::String, juce::MemoryBlock> zipContents (const juce::File& archive)
{
    std::map<juce::String, juce::MemoryBlock> contents;
    juce::ZipFile zip (archive);
    for (int i = 0; i < zip.getNumEntries(); ++i)
    {
        std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (i));
        juce::MemoryBlock bytes;
        if (in != nullptr)
            in->readIntoMemoryBlock (bytes);
        // An entry whose stream cannot be opened is kept with an empty block, and a later entry of
        // the same name replaces the earlier one.
        contents[zip.getEntry (i)->filename] = bytes;
    }
    return contents;
}
// A zip of the entries, stored.
inline juce::MemoryBlock zipOf (const std::vector<std::pair<juce::String, juce::MemoryBlock>>& entries)
{
    juce::ZipFile::Builder builder;
    // The builder takes ownership of each stream, and the stream copies its bytes. Compression
    // level 0 stores them as they are.
    for (const auto& [name, bytes] : entries)
        builder.addEntry (new juce::MemoryInputStream (bytes, true), 0, name, juce::Time::getCurrentTime());
    juce::MemoryOutputStream out;
    builder.writeToStream (out, nullptr);
    return out.getMemoryBlock();
}

// Overwrites a 32-bit field of the named entry's central directory record.
inline void patchCentralRecord (juce::MemoryBlock& zip, const juce::String& name, int offset, juce::uint32 value)
{
    auto* bytes = static_cast<juce::uint8*> (zip.getData());
    for (size_t i = 0; i + 46 < zip.getSize(); ++i)
    {
        if (juce::ByteOrder::littleEndianInt (bytes + i) != 0x02014b50u)
            continue;
        const auto length = juce::ByteOrder::littleEndianShort (bytes + i + 28);
        if (juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes + i + 46), length) != name)
            continue;
        for (int b = 0; b < 4; ++b)
            bytes[i + (size_t) offset + (size_t) b] = (juce::uint8) (value >> (8 * b));
        return;
    }
    ADD_FAILURE() << "no entry " << name;
}

inline juce::MemoryBlock textBlock (const juce::String& text)
{
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

} // namespace qorm::test
