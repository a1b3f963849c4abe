/*
 * Drives the editor's audio file loading and its timed notice through a host that holds a
 * processor and an editor. The notice tests put a variable in place of the clock, so eight seconds
 * pass without waiting. A load has two stages: the call either refuses at once or starts a decode,
 * and the clip or the refusal arrives later through the message loop, so tests settle before they
 * look at the clips. The import tests send the page's begin, chunk and end messages instead of a
 * path and check that no temporary file stays behind.
 */
#include "editor/AudioPluginAudioProcessorEditor.h"
#include "tests/editor/EditorTestHost.h"
#include "tests/support/AudioFixtures.h"
#include "tests/support/MessageLoop.h"
#include "workspace/WorkspaceBinaryParts.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace qorm
{
namespace
{
using Wrapper = juce::AudioProcessor::WrapperType;
using test::EditorHost;

constexpr const char* tooLong = "File is too long. Choose audio of 90 seconds or less.";

struct NoticeFixture
{
    explicit NoticeFixture (Wrapper wrapper = Wrapper::wrapperType_Standalone) : host (wrapper)
    {
        // The clock reads nowMs through this when it is called, so a test moves time by assigning
        // to the member. A copied or moved fixture would leave the lambda with the old address.
        host.open().setNoticeClock ([this] { return nowMs; });
    }

    AudioPluginAudioProcessorEditor& editor() { return *host.editor; }
    juce::String processorNotice() { return host.processor->getProcessingNotice(); }
    // Each state the page gets first lets an overdue notice expire.
    juce::int64 publishedRevision() { return (juce::int64) editor().buildWorkspaceState()["audioImportWarningRevision"]; }

    EditorHost host;
    // Whole milliseconds of this size are exact in a double, so deadlines can be compared
    // directly. The value is also far from 0, which stands for no deadline.
    double nowMs = 1.0e12;
};

TEST (EditorAudioFilesNotice, ShowingSetsBothTextsTheCounterAndTheDeadline)
{
    NoticeFixture f;
    f.editor().showFileTooLongNotice (tooLong);
    EXPECT_EQ (f.editor().getWorkspaceNotice(), tooLong);
    EXPECT_EQ (f.processorNotice(), tooLong);
    EXPECT_EQ (f.publishedRevision(), 1);
    EXPECT_DOUBLE_EQ (f.editor().getFileTooLongDeadline(), f.nowMs + 8000);

    // Showing it again moves the deadline on and counts again.
    f.nowMs += 5000;
    // The deadline is counted from the latest showing: it now lies 13000 ms after the first one
    // and not 8000.
    f.editor().showFileTooLongNotice (tooLong);
    EXPECT_EQ (f.publishedRevision(), 2);
    EXPECT_DOUBLE_EQ (f.editor().getFileTooLongDeadline(), f.nowMs + 8000);
}

TEST (EditorAudioFilesNotice, ExpiresAtEightSecondsAndCountsOnce)
{
    NoticeFixture f;
    const auto shownAt = f.nowMs;
    f.editor().showFileTooLongNotice (tooLong);

    // One millisecond before the deadline nothing may change, so the counter still holds the 1
    // from the showing.
    f.nowMs = shownAt + 7999;
    EXPECT_EQ (f.publishedRevision(), 1);
    EXPECT_EQ (f.editor().getWorkspaceNotice(), tooLong);

    f.nowMs = shownAt + 8000;
    // The counter is read first because building the state is what clears the overdue texts
    // checked next. Expiry counts as a change of its own, and reaching the deadline exactly is
    // enough.
    EXPECT_EQ (f.publishedRevision(), 2);
    EXPECT_EQ (f.editor().getWorkspaceNotice(), "");
    EXPECT_EQ (f.processorNotice(), "");
    // With the deadline back at 0 there is nothing left to expire, which is why the counter stays
    // at 2 a minute later.
    EXPECT_DOUBLE_EQ (f.editor().getFileTooLongDeadline(), 0);

    // Nothing is shown any more: later calls change nothing.
    f.nowMs += 60000;
    EXPECT_EQ (f.publishedRevision(), 2);
}

TEST (EditorAudioFilesNotice, ATextThatReplacedTheNoticeIsLeftAlone)
{
    struct Case { const char* label; juce::String editorText, processorText; };
    // The editor's and the processor's texts are judged separately, so one can be cleared while
    // the other stays. The last case shows that the number of seconds does not matter: the wording
    // for 30 seconds is cleared although the one for 90 was shown.
    const Case cases[] = {
        { "editor replaced", "Remove a clip before adding more.", tooLong },
        { "processor replaced", tooLong, "Remove a clip before adding more." },
        { "both replaced", "Another notice.", "Another notice." },
        { "another length", "File is too long. Choose audio of 30 seconds or less.", "" },
    };
    for (const auto& c : cases)
    {
        NoticeFixture f;
        f.editor().showFileTooLongNotice (tooLong);
        f.editor().setWorkspaceNotice (c.editorText);
        f.host.processor->setProcessingNotice (c.processorText);

        f.nowMs += 8000;
        // The counter goes up even when both texts were replaced, because the deadline still runs
        // out.
        EXPECT_EQ (f.publishedRevision(), 2) << c.label;
        EXPECT_EQ (f.editor().getWorkspaceNotice(), c.editorText.startsWith ("File is too long") ? "" : c.editorText) << c.label;
        EXPECT_EQ (f.processorNotice(), c.processorText.startsWith ("File is too long") ? "" : c.processorText) << c.label;
    }
}

TEST (EditorAudioFilesNotice, ClosingTheEditorClearsBothTexts)
{
    NoticeFixture f;
    f.editor().showFileTooLongNotice (tooLong);
    // The clock has not moved, so it is the closing and not the expiry that clears the texts. The
    // saved editor state keeps a notice of its own, which has to be empty as well.
    f.host.close();
    EXPECT_EQ (f.processorNotice(), "");
    EXPECT_EQ (f.host.processor->getSavedEditorState()["notice"].toString(), "");
}

//==============================================================================
constexpr double rate = 44100.0;
constexpr const char* busyNotice = "Finish capture or processing before adding audio.";

// A processor playing at 44.1 kHz with its editor open; files go in the test's home.
struct FilesFixture
{
    explicit FilesFixture (Wrapper wrapper = Wrapper::wrapperType_Standalone) : host (wrapper)
    {
        // Prepared before the editor opens, so the sample rate is known by the time a file is
        // loaded.
        host.processor->prepareToPlay (rate, 512);
        host.open();
    }

    AudioPluginAudioProcessorEditor& editor() { return *host.editor; }
    AudioPluginAudioProcessor& processor() { return *host.processor; }

    // Writes a mono 16-bit file with a constant level. The length is rounded to whole samples:
    // 90.002 s at 44100 Hz gives 3969088, just 88 samples more than 90 s. A failed write is
    // reported without stopping the test, since the function has to return a file.
    juce::File wav (const juce::String& name, double seconds)
    {
        const auto file = host.home.folder().getChildFile (name);
        EXPECT_TRUE (test::writeWavFile (file, test::constantBuffer (1, (int) std::llround (seconds * rate), 0.25f), rate, 16));
        return file;
    }

    // Takes a new snapshot when called, so a list that a test has stored does not follow later
    // changes.
    std::vector<ClipTimelineEntry> clips() { return processor().getClipTimelineSnapshot().entries; }

    // A file decodes off the message thread: this waits until its clip is added or refused.
    void settle()
    {
        // The end of a load is handled through the message loop, so messages are pumped here;
        // merely sleeping would not let it finish. Running out of the 20 seconds marks the test as
        // failed but lets it go on.
        EXPECT_TRUE (test::pumpMessagesUntil ([this] { return ! editor().isAudioImportRunning(); }, 20000));
    }

    // Starts the load and waits for it; true once the clip is added.
    bool load (const juce::File& file)
    {
        juce::String error;
        // The number of clips decides the result, because a true from loadAudioFile says only that
        // the decode has started. A false from here can therefore mean a refusal at once or one
        // after decoding.
        const auto before = clips().size();
        if (! editor().loadAudioFile (file, false, error))
            return false;
        settle();
        return clips().size() == before + 1;
    }

    EditorHost host;
};

TEST (EditorAudioFilesLoad, AStandaloneFileBecomesTheNewestClipNamedAfterIt)
{
    FilesFixture f;
    ASSERT_TRUE (f.load (f.wav ("Lead vocal.wav", 1.0))) << f.editor().getWorkspaceNotice();
    // load() has waited for the first clip, so the second has a definite place: it starts at 1.0
    // s, where the one-second clip ends.
    ASSERT_TRUE (f.load (f.wav ("Harmony.wav", 0.5))) << f.editor().getWorkspaceNotice();

    const auto clips = f.clips();
    ASSERT_EQ (clips.size(), 2u);
    EXPECT_EQ (clips[0].name, "Lead vocal");
    EXPECT_EQ (clips[1].name, "Harmony");
    EXPECT_NEAR (clips[1].start, 1.0, 1.0e-3) << "placed after the last clip";
    EXPECT_NEAR (clips[1].duration, 0.5, 1.0e-3);
    EXPECT_TRUE (clips[1].isCurrent);
    EXPECT_TRUE (f.processor().isImportedAudio());
    // A file opened by path is used where it lies, in contrast to the page's imports, which get a
    // copy.
    EXPECT_EQ (f.processor().getUserRecordingFilePath(), f.host.home.folder().getChildFile ("Harmony.wav").getFullPathName());
    EXPECT_EQ (f.processor().getUndoHistory()->peek (false)->label, "Import clip");
    EXPECT_EQ (f.editor().getWorkspaceNotice(), "");
}

TEST (EditorAudioFilesLoad, ATakeRecordedAfterAnImportIsNoImport)
{
    FilesFixture f;
    ASSERT_TRUE (f.load (f.wav ("Lead vocal.wav", 1.0))) << f.editor().getWorkspaceNotice();

    auto& p = f.processor();
    ASSERT_TRUE (p.beginStandaloneTake (int64_t { 2 * 44100 }, true));
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    for (int i = 0; i < 4; ++i)
    {
        // processBlock works in place and may overwrite the buffer, so the input is filled again
        // for each block. Four blocks of 512 make a take of about 46 ms.
        test::fill (block, 0.1f);
        p.processBlock (block, midi);
    }
    // Finishes the take, so that the snapshot below holds its clip.
    p.finalizePendingRecording();

    // The first load had set this flag, so recording has to reset it.
    EXPECT_FALSE (p.isImportedAudio());
    const auto clips = f.clips();
    ASSERT_EQ (clips.size(), 2u);
    EXPECT_TRUE (clips[1].name.startsWith ("Take ")) << clips[1].name;
    EXPECT_EQ (p.getUndoHistory()->peek (false)->label, "Record clip");
}

TEST (EditorAudioFilesLoad, RefusalsLoadNothingAndSayWhy)
{
    struct Case
    {
        const char* label;
        Wrapper wrapper;
        // May be empty, and is tested before use because calling an empty std::function throws.
        std::function<void (FilesFixture&)> arrange;
        // Length of the file to write. Zero or less means a text file instead of audio.
        double seconds;
        juce::String notice;
        bool decoded;   // refused once decoded, after the load started
    };
    const Case cases[] = {
        { "a plug-in", Wrapper::wrapperType_VST3, {}, 1.0, "Open audio files in getQORM.", false },
        { "waiting for the microphone", Wrapper::wrapperType_Standalone,
          [] (FilesFixture& f) { f.processor().setMicrophonePending (true); }, 1.0, busyNotice, false },
        { "a page import running", Wrapper::wrapperType_Standalone,
          [] (FilesFixture& f) { f.editor().setAudioImportRunning ("take.wav"); }, 1.0, busyNotice, false },
        { "a file just over the limit", Wrapper::wrapperType_Standalone, {}, 90.002,
          "File is too long. Choose audio of 90 seconds or less.", true },
        { "not audio", Wrapper::wrapperType_Standalone, {}, -1.0,
          "Could not read this audio file. Choose a supported audio format.", true },
        // The microphone asked for while the file decoded: the clip is not added over it.
        { "a capture begun during the decode", Wrapper::wrapperType_Standalone, {}, 1.0, busyNotice, true },
    };
    for (const auto& c : cases)
    {
        FilesFixture f (c.wrapper);
        if (c.arrange)
            c.arrange (f);
        // The text file still ends in .wav, so its name gives no reason to refuse it and the
        // decoder has to find out.
        auto file = c.seconds > 0 ? f.wav ("Take.wav", c.seconds) : f.host.home.folder().getChildFile ("Notes.wav");
        if (c.seconds <= 0)
            file.replaceWithText ("not a sound");

        juce::String error;
        // A refusal at once returns false and puts the reason in error. One found after decoding
        // has already returned true with error left empty, so only the notice can tell of it.
        EXPECT_EQ (f.editor().loadAudioFile (file, false, error), c.decoded) << c.label;
        EXPECT_EQ (error, c.decoded ? juce::String() : c.notice) << c.label;
        if (c.decoded)
        {
            // The load has passed its busy check by now, and its result cannot be handled until
            // settle() pumps messages. Raising the flag in between makes the finished decode meet
            // a busy processor.
            if (c.notice == busyNotice)
                f.processor().setMicrophonePending (true);
            f.settle();
        }
        // The notice is expected for both kinds of refusal, also where error already carries the
        // same text.
        EXPECT_EQ (f.editor().getWorkspaceNotice(), c.notice) << c.label;
        EXPECT_TRUE (f.clips().empty()) << c.label;
        EXPECT_FALSE (f.processor().isImportedAudio()) << c.label;
    }
}

TEST (EditorAudioFilesLoad, TheLengthNoticeShowsInBothPlacesAndExpires)
{
    FilesFixture f;
    double now = 1.0e12;
    // This clock stands still, so the deadline is exactly 8000 ms ahead however long the decode
    // takes.
    f.editor().setNoticeClock ([&now] { return now; });
    ASSERT_FALSE (f.load (f.wav ("Long.wav", 90.002)));
    EXPECT_EQ (f.processor().getProcessingNotice(), "File is too long. Choose audio of 90 seconds or less.");
    EXPECT_EQ (f.editor().getWorkspaceNotice(), f.processor().getProcessingNotice());
    EXPECT_DOUBLE_EQ (f.editor().getFileTooLongDeadline(), now + 8000);

    // A file that loads next takes the notice away at once.
    ASSERT_TRUE (f.load (f.wav ("Short.wav", 1.0))) << f.editor().getWorkspaceNotice();
    EXPECT_EQ (f.editor().getWorkspaceNotice(), "");
    EXPECT_EQ (f.processor().getProcessingNotice(), "");
}

TEST (EditorAudioFilesLoad, TheDispatchersLoadShowsTheDecodersNotice)
{
    FilesFixture f;
    // The file was never written. No result is looked at here, so the failure has to show in the
    // notice once the decode has ended.
    f.editor().loadStandaloneAudioFile (f.host.home.folder().getChildFile ("gone.wav"));
    f.settle();
    EXPECT_EQ (f.editor().getWorkspaceNotice(), "Could not read this audio file. Choose a supported audio format.");
    EXPECT_TRUE (f.clips().empty());
}

TEST (EditorAudioFilesLoad, AsBackingTheFileBecomesTheBackingTrack)
{
    FilesFixture f;
    auto owned = std::make_unique<BackingTrackLoader> (false);
    // The plain pointer is taken before ownership moves to the processor, and is good for as long
    // as the processor keeps this loader.
    auto* loader = owned.get();
    f.processor().setBackingTrackLoader (std::move (owned));

    juce::String error;
    const auto file = f.wav ("Song.wav", 1.0);
    ASSERT_TRUE (f.editor().loadAudioFile (file, true, error)) << error;
    // The test takes the request out of the loader itself, so the path can be checked without
    // decoding the song.
    const auto request = loader->takeRequest();
    ASSERT_TRUE (request.has_value());
    EXPECT_EQ (request->path, file.getFullPathName());
    EXPECT_TRUE (f.clips().empty()) << "no clip is made of it";
}

//==============================================================================
// The page's parts of one file, and what they leave behind.
struct ImportFixture : FilesFixture
{
    ImportFixture()
    {
        temporary = host.home.folder().getChildFile ("tmp");
        temporary.createDirectory();
        // Copied into a String before setenv runs, because the pointer from getenv may no longer
        // hold the old text afterwards.
        previousTmp = std::getenv ("TMPDIR") != nullptr ? juce::String (std::getenv ("TMPDIR")) : juce::String();
        // TMPDIR belongs to the whole process, so the destructor has to put the old value back for
        // the tests that follow.
        setenv ("TMPDIR", temporary.getFullPathName().toRawUTF8(), 1);

        const auto source = wav ("page file.wav", 1.0);
        source.loadFileAsData (bytes);
        // With the source file gone, a clip can come only from the parts that were sent.
        source.deleteFile();
    }

    ~ImportFixture()
    {
        // An empty saved value stands for a variable that was not set, so it is removed and not
        // set to an empty text.
        if (previousTmp.isEmpty())
            unsetenv ("TMPDIR");
        else
            setenv ("TMPDIR", previousTmp.toRawUTF8(), 1);
    }

    // Builds one message of the page. The fields are set last, so one named action or requestId
    // would replace the value set before it. The var takes shared ownership of the new object,
    // which is why nothing is deleted here.
    void send (const juce::String& action, std::initializer_list<juce::NamedValueSet::NamedValue> fields,
               const juce::String& id = requestId)
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("action", action);
        object->setProperty ("requestId", id);
        for (const auto& field : fields)
            object->setProperty (field.name, field.value);
        editor().receiveAudioImport (juce::var (object));
    }

    // Encodes the bytes from the first position up to but not including the second. Both have to
    // lie within the file, with from no greater than to.
    juce::String part (size_t from, size_t to) const
    {
        return toStandardBase64 (static_cast<const char*> (bytes.getData()) + from, to - from);
    }

    // begin, then the file in three parts.
    void sendInThreeParts (const juce::String& name = "Lead vocal.wav")
    {
        const auto size = bytes.getSize();
        send ("importAudioBegin", { { "name", name }, { "size", (juce::int64) size } });
        // Adding 1 to the third keeps a remainder from needing a fourth part: 10 bytes go out as
        // 4, 4 and 2. std::min cuts the last part at the end of the file.
        for (size_t from = 0, third = size / 3 + 1; from < size; from += third)
            send ("importAudioChunk", { { "offset", (juce::int64) from }, { "data", part (from, std::min (size, from + third)) } });
    }

    // Counts only files that lie directly in the folder, not those in subfolders.
    int temporaryFiles() const { return temporary.getNumberOfChildFiles (juce::File::findFiles); }

    static constexpr const char* requestId = "0b7e4c1a-5d2f-4f7e-9a3b-2c1d0e9f8a7b";
    juce::MemoryBlock bytes;
    juce::File temporary;
    juce::String previousTmp;
};

TEST (EditorAudioFilesImport, ThreePartsBecomeAClipAndLeaveNoTemporaryFile)
{
    // The clip keeps its own copy of the audio, labelled with the page's file name.
    const std::pair<const char*, const char*> names[] = { { "Lead vocal.wav", "_Lead_vocal.wav" }, { ".WAV", "_import.wav" } };
    for (const auto& [name, copyEnding] : names)
    {
        // A new fixture for each name, so the clip count and the undo history start empty.
        ImportFixture f;
        f.sendInThreeParts (name);
        EXPECT_TRUE (f.editor().isAudioImportRunning()) << name;
        EXPECT_TRUE (f.clips().empty()) << "nothing loads before the end";

        f.send ("importAudioEnd", {});
        EXPECT_TRUE (f.editor().isAudioImportRunning()) << name << ": it decodes off the message thread";
        f.settle();
        const auto clips = f.clips();
        ASSERT_EQ (clips.size(), 1u) << name << ": " << f.editor().getWorkspaceNotice();
        EXPECT_NEAR (clips[0].duration, 1.0, 1.0e-3) << name;
        EXPECT_EQ (f.processor().getUndoHistory()->peek (false)->label, "Import clip") << name;
        EXPECT_FALSE (f.editor().isAudioImportRunning()) << name;
        EXPECT_EQ (f.temporaryFiles(), 0) << name;

        const juce::File source (f.processor().getUserRecordingFilePath());
        EXPECT_TRUE (source.existsAsFile()) << name;
        // The space in the first name becomes an underscore. The second has nothing before its
        // dot, so import takes the place of the name, and the ending is written in lower case.
        // Only the end is compared because the copy's name has more in front of it.
        EXPECT_TRUE (source.getFileName().endsWith (copyEnding)) << source.getFullPathName();
        // The clip goes on using this copy after the import, so it must not lie among the
        // temporary files.
        EXPECT_FALSE (source.isAChildOf (f.temporary)) << name;
    }
}

TEST (EditorAudioFilesImport, BadPartsLoadNothingAndLeaveNoTemporaryFile)
{
    constexpr const char* incomplete = "Could not read the entire audio file. Drop it again.";
    constexpr const char* badFile = "Choose one WAV, AIFF, FLAC, Ogg, Opus or MP3 file up to 20 MB.";
    struct Case
    {
        const char* label;
        std::function<void (ImportFixture&)> send;
        juce::String notice;
    };
    const Case cases[] = {
        { "a wrong offset", [] (ImportFixture& f)
          {
              f.send ("importAudioBegin", { { "name", "a.wav" }, { "size", (juce::int64) f.bytes.getSize() } });
              // The first part has to start at 0, so an offset of 1 breaks the sequence. The end
              // that follows must not turn the refusal into a load.
              f.send ("importAudioChunk", { { "offset", 1 }, { "data", f.part (0, 100) } });
              f.send ("importAudioEnd", {});
          }, incomplete },
        { "20 MiB + 1", [] (ImportFixture& f)
          { f.send ("importAudioBegin", { { "name", "a.wav" }, { "size", maxBridgeFileBytes + 1 } }); }, badFile },
        { "bad Base64", [] (ImportFixture& f)
          {
              f.send ("importAudioBegin", { { "name", "a.wav" }, { "size", (juce::int64) f.bytes.getSize() } });
              // Base64 allows the equals sign only as padding at the end, so one in the middle
              // makes the part invalid.
              f.send ("importAudioChunk", { { "offset", 0 }, { "data", "UklGR=A=" } });
              f.send ("importAudioEnd", {});
          }, incomplete },
        { "a part past the size", [] (ImportFixture& f)
          {
              f.send ("importAudioBegin", { { "name", "a.wav" }, { "size", 10 } });
              // 11 bytes against an announced size of 10. No end is sent, because the part itself
              // has to be refused.
              f.send ("importAudioChunk", { { "offset", 0 }, { "data", f.part (0, 11) } });
          }, incomplete },
        { "an end before all parts", [] (ImportFixture& f)
          {
              f.send ("importAudioBegin", { { "name", "a.wav" }, { "size", (juce::int64) f.bytes.getSize() } });
              f.send ("importAudioChunk", { { "offset", 0 }, { "data", f.part (0, 100) } });
              f.send ("importAudioEnd", {});
          }, incomplete },
        { "another request's parts", [] (ImportFixture& f)
          {
              f.sendInThreeParts();
              // An end with another id is ignored without a notice. The transfer stays open, and
              // the abort before the next case removes it.
              f.send ("importAudioEnd", {}, "1b7e4c1a-5d2f-4f7e-9a3b-2c1d0e9f8a7b");
          }, "" },
        { "an abort", [] (ImportFixture& f)
          {
              f.sendInThreeParts();
              // The abort drops the parts, so the end that follows finds nothing to finish and
              // stays silent.
              f.send ("importAudioAbort", {});
              f.send ("importAudioEnd", {});
          }, "" },
        { "a nil request id", [] (ImportFixture& f)
          {
              f.send ("importAudioBegin", { { "name", "a.wav" }, { "size", 10 } }, "00000000-0000-0000-0000-000000000000");
          }, "" },
        { "a name that is a path", [] (ImportFixture& f) { f.sendInThreeParts ("../../a.wav"); }, badFile },
        { "an unknown kind of file", [] (ImportFixture& f) { f.sendInThreeParts ("a.exe"); }, badFile },
        { "bytes that are not audio", [] (ImportFixture& f)
          {
              // This overwrites the bytes of the fixture that the cases share, so a case that
              // needs real audio has to come before it.
              f.bytes.fillWith (7);
              f.sendInThreeParts();
              f.send ("importAudioEnd", {});
              // Only this case gets as far as decoding, so only this one has to wait.
              f.settle();
          }, "Could not read this audio file. Choose a supported audio format." },
    };
    // One editor serves every case, each started without a transfer or a notice.
    ImportFixture f;
    for (const auto& c : cases)
    {
        // Goes before the notice is cleared, so that a text set by the abort itself could not leak
        // into the case.
        f.send ("importAudioAbort", {});
        f.editor().setWorkspaceNotice ({});
        c.send (f);
        EXPECT_TRUE (f.clips().empty()) << c.label;
        // This holds even for the case whose transfer is still open, so parts that have arrived
        // are not kept as files in this folder.
        EXPECT_EQ (f.temporaryFiles(), 0) << c.label;
        EXPECT_EQ (f.editor().getWorkspaceNotice(), c.notice) << c.label;
    }
}
} // namespace
} // namespace qorm
