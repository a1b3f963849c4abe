/*
 * Checks how the workspace view takes in a reference recording from its page, prepares it and
 * sends it back. A page request opens with "begin", carries base64 parts in "chunk" messages and
 * closes with "end"; a "recall" instead names a saved reference. The answers carry the id of their
 * request and are either one error or a run of parts closed by "done". Session plays the page and
 * the host: it sends requests, collects answers and holds the state and the clock that the tests
 * change between steps. The table tests build a new Session for each row, so a transfer left open
 * by one row cannot change the next. Decoding finishes later than "end", so tests wait with
 * awaitOutcome or settle before they look at the results.
 */
#include "tests/workspace/ReferenceTransferSession.h"
#include "workspace/ReferencePreparation.h"

#include <gtest/gtest.h>

#include <limits>

namespace qorm
{
namespace
{
using test::json;
using test::memberNames;
using test::objectOf;
using Session = test::ReferenceTransferSession;

// The tests compare these texts word for word with the "error" member of an answer, so a change of
// wording in the product must be made here as well.
constexpr const char* sessionChanged = "This session changed. Choose your reference again.";
constexpr const char* badFile = "Choose one reference recording up to 20 MB.";
// Covers faults found after "begin" was accepted: a bad part, a wrong or absent offset, or an
// "end" that comes before the declared size is reached.
constexpr const char* incomplete = "Could not read the entire reference. Choose it again.";
constexpr const char* tooShort = "Choose at least 7 seconds of clear singing.";
constexpr const char* changedSavedFile = "The saved reference is missing or changed. Locate it to continue.";

// The fixed seed gives the same bytes on each run. Lengths divisible by three encode without
// padding, for example 6 bytes to 8 characters; 196609 bytes leave a remainder of one and end in
// "==".
juce::String base64Of (size_t bytes, int seed = 1)
{
    juce::MemoryBlock block (bytes);
    juce::Random (seed).fillBitsRandomly (block.getData(), block.getSize());
    return juce::Base64::toBase64 (block.getData(), block.getSize());
}

// Each row opens a transfer at or just past one limit. An accepted step is recognised by silence,
// a refused one by a single error that also ends the transfer.
TEST (ReferenceTransfer, LimitsHoldAtTheirEdges)
{
    const auto part = base64Of (196608);
    // 196608 bytes are 65536 groups of three, and each group becomes four characters: 262144. The
    // assertion guards the row that relies on this being the largest part allowed.
    ASSERT_EQ (part.length(), 262144);

    struct Row
    {
        const char* what;
        // Takes the request id from the loop, so that a row can send under that id or under a new
        // one to stand for another request.
        std::function<void (Session&, const juce::String& id)> steps;
        const char* error;       // nullptr: no answer
        // Needed beside the error because silence has two meanings: an accepted step leaves the
        // transfer open, while an abort ends it without an answer.
        bool transferGoesOn;
    };
    // Sizes are exact: 20971520 is 20 * 1024 * 1024, and 252 letters plus ".wav" make a name of
    // 256 characters. The parts of 196608 and 196609 bytes declare 400000, so only the part limit
    // can decide them. "QQ==" holds one byte and "QUI=" two, which is why the second part starts
    // at offset 1 and the total is 3: padding is allowed at the end of each part, but not inside
    // it. "End" with a capital is an unknown action, and messages under a foreign id leave the
    // open transfer alone.
    const Row rows[] = {
        { "20 MiB", [] (Session& s, auto& id) { s.begin (id, "take.wav", 20971520); }, nullptr, true },
        { "one byte more", [] (Session& s, auto& id) { s.begin (id, "take.wav", 20971521); }, badFile, false },
        { "nothing", [] (Session& s, auto& id) { s.begin (id, "take.wav", 0); }, badFile, false },
        { "no size", [] (Session& s, auto& id) { s.send (id, "begin", { { "name", "take.wav" } }); }, badFile, false },
        { "a name of 256 characters", [] (Session& s, auto& id) { s.begin (id, juce::String::repeatedString ("n", 252) + ".wav", 10); }, nullptr, true },
        { "257 characters", [] (Session& s, auto& id) { s.begin (id, juce::String::repeatedString ("n", 253) + ".wav", 10); }, badFile, false },
        { "no name", [] (Session& s, auto& id) { s.begin (id, "", 10); }, badFile, false },
        { "a slash", [] (Session& s, auto& id) { s.begin (id, "takes/take.wav", 10); }, badFile, false },
        { "a backslash", [] (Session& s, auto& id) { s.begin (id, "takes\\take.wav", 10); }, badFile, false },
        { "a line feed", [] (Session& s, auto& id) { s.begin (id, "take\n.wav", 10); }, badFile, false },
        { "a carriage return", [] (Session& s, auto& id) { s.begin (id, "take\r.wav", 10); }, badFile, false },
        { "a part of 196608 bytes", [&part] (Session& s, auto& id) { s.begin (id, "take.wav", 400000); s.chunk (id, 0, part); }, nullptr, true },
        { "196609 bytes", [] (Session& s, auto& id) { s.begin (id, "take.wav", 400000); s.chunk (id, 0, base64Of (196609)); }, incomplete, false },
        { "more than declared", [] (Session& s, auto& id) { s.begin (id, "take.wav", 5); s.chunk (id, 0, base64Of (6)); }, incomplete, false },
        { "an empty part", [] (Session& s, auto& id) { s.begin (id, "take.wav", 5); s.chunk (id, 0, ""); }, incomplete, false },
        { "a wrong offset", [] (Session& s, auto& id) { s.begin (id, "take.wav", 12); s.chunk (id, 0, base64Of (6)); s.chunk (id, 5, base64Of (6)); }, incomplete, false },
        { "no offset", [] (Session& s, auto& id) { s.begin (id, "take.wav", 12); s.send (id, "chunk", { { "data", base64Of (6) } }); }, incomplete, false },
        { "end with bytes missing", [] (Session& s, auto& id) { s.begin (id, "take.wav", 12); s.chunk (id, 0, base64Of (6)); s.send (id, "end"); }, incomplete, false },
        { "padding inside the text", [] (Session& s, auto& id) { s.begin (id, "take.wav", 12); s.chunk (id, 0, "QQ==QUJD"); }, incomplete, false },
        { "a pad between digits", [] (Session& s, auto& id) { s.begin (id, "take.wav", 12); s.chunk (id, 0, "QU=D"); }, incomplete, false },
        { "the URL alphabet", [] (Session& s, auto& id) { s.begin (id, "take.wav", 12); s.chunk (id, 0, "-_-_"); }, incomplete, false },
        { "white space", [] (Session& s, auto& id) { s.begin (id, "take.wav", 12); s.chunk (id, 0, "QUJD\nQUJD"); }, incomplete, false },
        { "no padding", [] (Session& s, auto& id) { s.begin (id, "take.wav", 12); s.chunk (id, 0, "QUI"); }, incomplete, false },
        { "text beyond ASCII", [] (Session& s, auto& id) { s.begin (id, "take.wav", 12); s.chunk (id, 0, juce::String (juce::CharPointer_UTF8 ("QUJ\xc3\xa9"))); }, incomplete, false },
        { "padded parts in order", [] (Session& s, auto& id) { s.begin (id, "take.wav", 3); s.chunk (id, 0, "QQ=="); s.chunk (id, 1, "QUI="); }, nullptr, true },
        { "an unknown action", [] (Session& s, auto& id) { s.begin (id, "take.wav", 3); s.send (id, "End"); }, nullptr, true },
        { "another request's part", [] (Session& s, auto& id) { s.begin (id, "take.wav", 3); s.chunk (Session::newId(), 0, "QUJD"); s.send (Session::newId(), "end"); }, nullptr, true },
        { "another request's abort", [] (Session& s, auto& id) { s.begin (id, "take.wav", 3); s.send (Session::newId(), "abort"); }, nullptr, true },
        { "its abort", [] (Session& s, auto& id) { s.begin (id, "take.wav", 3); s.send (id, "abort"); }, nullptr, false },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        Session s;
        const auto id = Session::newId();
        row.steps (s, id);

        const auto answers = s.answers();
        if (row.error == nullptr)
        {
            EXPECT_TRUE (answers.empty());
        }
        else
        {
            ASSERT_EQ (answers.size(), 1u);
            // The comparison covers the whole list of names, so an additional member in an error
            // answer fails the test too.
            EXPECT_EQ (memberNames (answers[0]), juce::StringArray ("error", "requestId"));
            EXPECT_EQ (answers[0]["error"].toString(), row.error);
            EXPECT_EQ (answers[0]["requestId"].toString(), id);
        }

        // The marks show the view's own record of the transfer, which the answers cannot: after a
        // refusal the id must be empty and the generation back at -1, or a later part could still
        // join the dead transfer.
        const auto marks = s.view->referenceTransferMarks();
        EXPECT_EQ (marks.requestId.isNotEmpty(), row.transferGoesOn);
        if (row.transferGoesOn)
            EXPECT_EQ (marks.uploadGeneration, Session::generation);
        else
            EXPECT_EQ (marks.uploadGeneration, -1);
    }
}

// Starts from a request that would be accepted and spoils one thing in it, or in the session
// around it, so that the outcome can be put down to that one difference.
TEST (ReferenceTransfer, RequestsOfAnotherSessionAreRefused)
{
    // A request with a malformed id gets no answer at all, whereas one with a usable id from the
    // wrong session is told so under that id.
    enum class Outcome { sessionChanged, silent, accepted };
    struct Row
    {
        const char* what;
        // Runs after the request is built and before it is sent. It may alter the request, the
        // session, or both.
        std::function<void (juce::var& request, Session& s)> spoil;
        Outcome outcome;
    };
    // A juce::var refers to its object by shared pointer, so setting the property here changes the
    // very request that is sent afterwards.
    const auto set = [] (juce::var& request, const char* key, const juce::var& value) { request.getDynamicObject()->setProperty (key, value); };
    // The session's generation is 4: the text "4" matches it, but an object wrapping a 4 does not.
    // With no "clone" in the state the view's generation counts as -1, so a request saying -1
    // agrees with it. The row for a page not yet presented builds its request again after
    // invalidatePage, so that it carries the current identity and is refused for not being
    // presented rather than for being old.
    const Row rows[] = {
        { "another document", [&] (juce::var& r, Session&) { set (r, "documentId", "doc-0"); }, Outcome::sessionChanged },
        { "another presentation", [&] (juce::var& r, Session&) { set (r, "presentationId", "0123"); }, Outcome::sessionChanged },
        { "another upload generation", [&] (juce::var& r, Session&) { set (r, "uploadGeneration", 5); }, Outcome::sessionChanged },
        { "no upload generation", [] (juce::var& r, Session&) { r.getDynamicObject()->removeProperty ("uploadGeneration"); }, Outcome::sessionChanged },
        { "a generation in an object", [&] (juce::var& r, Session&) { set (r, "uploadGeneration", objectOf ({ { "value", 4 } })); }, Outcome::sessionChanged },
        { "a generation as text", [&] (juce::var& r, Session&) { set (r, "uploadGeneration", "4"); }, Outcome::accepted },
        { "none on either side", [&] (juce::var& r, Session& s) { set (r, "uploadGeneration", -1); s.state = json (R"({"clip": {"id": "clip-1"}})"); }, Outcome::accepted },
        { "a hidden view", [] (juce::var&, Session& s) { s.view->setVisible (false); }, Outcome::sessionChanged },
        { "a page not presented yet", [] (juce::var& r, Session& s) { s.view->invalidatePage(); r = s.request (r["requestId"], "begin", { { "name", "take.wav" }, { "size", 10 } }); }, Outcome::sessionChanged },
        { "a request id of 35 characters", [&] (juce::var& r, Session&) { set (r, "requestId", Session::newId().dropLastCharacters (1)); }, Outcome::silent },
        { "the nil id", [&] (juce::var& r, Session&) { set (r, "requestId", "00000000-0000-0000-0000-000000000000"); }, Outcome::silent },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        Session s;
        auto request = s.request (Session::newId(), "begin", { { "name", "take.wav" }, { "size", 10 } });
        row.spoil (request, s);
        s.send (request);

        const auto answers = s.answers();
        // Holds for all three outcomes: only an accepted begin may leave a transfer open, whether
        // the refusal was spoken or silent.
        EXPECT_EQ (s.view->referenceTransferMarks().requestId.isNotEmpty(), row.outcome == Outcome::accepted);
        if (row.outcome != Outcome::sessionChanged)
        {
            EXPECT_TRUE (answers.empty());
            continue;
        }
        ASSERT_EQ (answers.size(), 1u);
        EXPECT_EQ (answers[0]["error"].toString(), sessionChanged);
        EXPECT_EQ (answers[0]["requestId"].toString(), request["requestId"].toString());
    }
}

// Sends whole files of several formats, rates and channel counts, then reads the returned WAV back
// to check its format, length and, where the expected samples can be worked out, its content.
TEST (ReferenceTransfer, FilesArePreparedAsSixteenBitMonoAt44100)
{
    struct Row
    {
        const char* what;
        juce::String name;
        std::function<juce::MemoryBlock()> file;
        juce::AudioBuffer<float> expected;   // mono at 44100 Hz; no channels: only the length is checked
        // Counted in samples at 44100 Hz after conversion, whatever the rate of the source; left
        // at 0 in rows that expect an error.
        int length;
        const char* error;                   // nullptr: prepared
        // Switches off the loudness check for a source that is all zeros, which would otherwise
        // look like lost audio.
        bool silent = false;
    };

    // Exactly at the minimum: 7.0 * 44100 = 308700 samples must pass, while the rows of 6.9
    // seconds must not.
    const auto mono = test::toneAudio (1, 7.0, 44100.0);
    const auto stereo = test::toneAudio (2, 7.5, 44100.0);
    juce::AudioBuffer<float> mixed (1, stereo.getNumSamples());
    // The expected mix is the average of the two channels, not their sum, so two full-scale
    // channels cannot exceed full scale.
    for (int i = 0; i < mixed.getNumSamples(); ++i)
        mixed.setSample (0, i, 0.5f * (stereo.getSample (0, i) + stereo.getSample (1, i)));

    auto withNaN = test::toneAudio (1, 8.0, 44100.0);
    withNaN.setSample (0, 200000, std::numeric_limits<float>::quiet_NaN());
    // A copy with the broken sample set to zero: the neighbours must come through unchanged, so
    // one NaN may not spoil more than its own sample.
    auto silenced = withNaN;
    silenced.setSample (0, 200000, 0.0f);
    // Finite, but the resampler's filter overshoots to infinity on it.
    auto atTheLimit = test::toneAudio (1, 8.0, 48000.0);
    // The first half sits at the lowest float and the second at the highest. The jump between
    // them, at sample 192000 of 384000, is the steepest step that finite samples can make.
    for (int i = 0; i < atTheLimit.getNumSamples(); ++i)
        atTheLimit.setSample (0, i, (i < atTheLimit.getNumSamples() / 2 ? -1.0f : 1.0f) * std::numeric_limits<float>::max());

    // Lengths are seconds times 44100, so 9 s of 48 kHz give 396900. The row of 6.9 s at 48 kHz
    // has 331200 source samples, more than the 308700 needed at 44100 Hz, and so shows that the
    // minimum is measured in time. The 301 s file uses 8 kHz to stay far below the upload limit,
    // leaving its duration as the only reason to refuse it. In the last row the content is good
    // FLAC, but the suffix of the name selects the reader, so it is refused.
    const Row rows[] = {
        { "7 s of 16-bit mono at 44100 Hz", "take.wav", [&] { return test::wavBytes (mono, 44100.0); }, mono, 308700, nullptr },
        { "stereo 24-bit WAV", "Take 2.WAV", [&] { return test::wavBytes (stereo, 44100.0, 24); }, mixed, 330750, nullptr },
        { "FLAC at 48 kHz", "take.flac", [] { return test::encodedAudio (juce::FlacAudioFormat(), test::toneAudio (2, 9.0, 48000.0), 48000.0, 16); }, {}, 396900, nullptr },
        // Its two channels would exceed the importer's default size limit; their mix does not.
        { "250 s of 96 kHz stereo FLAC", "long.flac",
          [] { return test::encodedAudio (juce::FlacAudioFormat(), test::toneAudio (2, 250.0, 96000.0, 0.0f), 96000.0, 16); }, {}, 11025000, nullptr, true },
        { "Ogg Vorbis", "take.ogg", [] { return test::encodedAudio (juce::OggVorbisAudioFormat(), test::toneAudio (1, 8.0, 44100.0), 44100.0, 32, 5); }, {}, 352800, nullptr },
        { "6.9 s", "short.wav", [] { return test::wavBytes (test::toneAudio (1, 6.9, 44100.0), 44100.0); }, {}, 0, tooShort },
        { "6.9 s at 48 kHz", "short.wav", [] { return test::wavBytes (test::toneAudio (2, 6.9, 48000.0), 48000.0); }, {}, 0, tooShort },
        { "301 s", "long.wav", [] { return test::wavBytes (test::toneAudio (1, 301.0, 8000.0, 0.1f), 8000.0); }, {}, 0,
          "This recording is too long to open. Choose a shorter file to select a section." },
        // A mix to one channel silences a broken sample, as every mono import does.
        { "a float WAV holding a NaN", "broken.wav", [&] { return test::wavBytes (withNaN, 44100.0, 32); }, silenced, 352800, nullptr },
        { "a float WAV at the float limit", "loud.wav", [&] { return test::wavBytes (atTheLimit, 48000.0, 32); }, {}, 352800, nullptr },
        { "bytes no reader takes", "take.wav", [] { juce::MemoryBlock b (90000); juce::Random (3).fillBitsRandomly (b.getData(), b.getSize()); return b; }, {}, 0,
          "Could not read this audio file. Choose a supported audio format." },
        { "FLAC named as WAV", "take.wav", [] { return test::encodedAudio (juce::FlacAudioFormat(), test::toneAudio (1, 8.0, 44100.0), 44100.0, 16); }, {}, 0,
          "Could not read this audio file. Choose a supported audio format." },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        Session s;
        const auto id = Session::newId();
        s.transfer (id, row.file(), row.name);
        // Preparation goes on after "end" has been sent, so the answers are complete only once
        // this returns. The assertion stops the test here rather than letting it read an empty
        // list below.
        ASSERT_TRUE (s.awaitOutcome());

        const auto answers = s.answers();
        if (row.error != nullptr)
        {
            ASSERT_EQ (answers.size(), 1u);
            EXPECT_EQ (answers[0]["error"].toString(), row.error);
            EXPECT_FALSE (s.view->referenceTransferMarks().prepared);
            continue;
        }

        ASSERT_TRUE (answers.back().hasProperty ("done")) << s.errors().joinIntoString ("; ");
        EXPECT_EQ (memberNames (answers.back()), juce::StringArray ("done", "requestId"));
        // The first part already carries the size of the whole prepared file, so the page knows
        // the total before the rest arrives.
        EXPECT_EQ (memberNames (answers[0]), juce::StringArray ("size", "offset", "data", "requestId"));
        const auto bytes = s.preparedBytes();
        for (const auto& answer : answers)
            EXPECT_EQ (answer["requestId"].toString(), id);
        EXPECT_EQ ((juce::int64) answers[0]["size"], (juce::int64) bytes.getSize());

        double rate = 0.0;
        int bits = 0;
        const auto audio = test::wavAudio (bytes, rate, bits);
        EXPECT_EQ (rate, 44100.0);
        EXPECT_EQ (bits, 16);
        ASSERT_EQ (audio.getNumChannels(), 1);
        EXPECT_EQ (audio.getNumSamples(), row.length);
        // One channel in the expected buffer asks for a comparison of samples; the empty buffer of
        // the other rows has none and leads to the loudness check.
        if (row.expected.getNumChannels() == 1)
        {
            ASSERT_EQ (audio.getNumSamples(), row.expected.getNumSamples());
            // The tolerance is one and a half steps of 16-bit audio, enough for rounding on the
            // way in and out. ASSERT ends the test at the first bad sample, where EXPECT could
            // print hundreds of thousands of failures.
            for (int i = 0; i < audio.getNumSamples(); ++i)
                ASSERT_NEAR (audio.getSample (0, i), row.expected.getSample (0, i), 1.5f / 32768.0f) << i;
        }
        else if (! row.silent)
        {
            // Resampled or lossy audio has no exact samples to compare with, so a clear level
            // stands in as proof that the signal survived.
            EXPECT_GT (audio.getMagnitude (0, 0, audio.getNumSamples()), 0.2f);
        }

        const auto marks = s.view->referenceTransferMarks();
        EXPECT_TRUE (marks.prepared);
        // The prepared reference is tied to the clip that was current, which later lets the view
        // drop it when the clip changes.
        EXPECT_EQ (marks.preparedClipId, "clip-1");
        EXPECT_TRUE (marks.requestId.isEmpty()) << "the transfer is over";
    }
}

// A file dropped on the view stays on the native side and the page gets only a token for it. A
// "begin" that names the token needs no parts, and "end" may follow at once.
TEST (ReferenceTransfer, ANativeSlotFileComesByItsToken)
{
    Session s;
    const auto bytes = test::wavBytes (test::toneAudio (1, 7.5, 44100.0), 44100.0);
    const auto file = s.home.folder().getChildFile ("Voice reference.wav");
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
    s.view->onFilesDropped (juce::StringArray (file.getFullPathName()), {});
    const auto token = s.view->fileSlotToken();
    ASSERT_TRUE (token.isNotEmpty());
    const auto size = (juce::int64) bytes.getSize();
    // Dropping the file may have sent messages to the page; clearing them keeps the checks below
    // to answers for the transfer.
    s.page->clear();

    struct Row
    {
        const char* what;
        juce::String token;
        juce::int64 size;
    };
    // Token and size must both match the slot; a size one byte short is enough for a refusal.
    const Row refused[] = {
        { "another token", Session::newId(), size },
        { "another size", token, size - 1 },
    };
    // Both refusals run in the same session as the good request below, which shows that a failed
    // attempt does not use up the token.
    for (const auto& row : refused)
    {
        SCOPED_TRACE (row.what);
        s.send (Session::newId(), "begin", { { "name", "Voice reference.wav" }, { "size", row.size }, { "token", row.token } });
        EXPECT_EQ (s.errors(), juce::StringArray (sessionChanged));
        EXPECT_TRUE (s.view->referenceTransferMarks().requestId.isEmpty());
        s.page->clear();
    }

    const auto id = Session::newId();
    s.send (id, "begin", { { "name", "Voice reference.wav" }, { "size", size }, { "token", token } });
    EXPECT_TRUE (s.answers().empty());
    // No "chunk" came before this, so the bytes that are prepared can only be those of the slot.
    s.send (id, "end");
    ASSERT_TRUE (s.awaitOutcome());
    EXPECT_TRUE (s.answers().back().hasProperty ("done")) << s.errors().joinIntoString ("; ");
    EXPECT_TRUE (s.preparedBytes() == bytes) << "16-bit mono at 44100 Hz comes back as it went";
    EXPECT_TRUE (s.view->fileSlotBytes() == bytes) << "the slot keeps its copy";

    // A slot file of another upload generation is refused.
    s.state = json (R"({"version": 1, "clip": {"id": "clip-1"}, "clone": {"uploadGeneration": 5}})");
    s.page->clear();
    auto request = s.request (Session::newId(), "begin", { { "name", "Voice reference.wav" }, { "size", size }, { "token", token } });
    // The request now agrees with the new state and passes the check of its own generation. What
    // remains to refuse is the slot file, which was dropped under the earlier one.
    request.getDynamicObject()->setProperty ("uploadGeneration", 5);
    s.send (request);
    EXPECT_EQ (s.errors(), juce::StringArray (sessionChanged));
}

// A recall sends back the saved file's own bytes without converting them, and it accepts
// recordings shorter than the 7 seconds asked of a new upload.
TEST (ReferenceTransfer, ASavedReferenceIsRecalledAsItWasSaved)
{
    // A saved excerpt of exactly 400000 bytes: 16-bit mono WAV, about 4.5 seconds.
    const auto header = (int) test::wavBytes (test::toneSamples (1, 0, 44100.0), 44100.0).getSize();
    // The header was measured from a WAV with no samples, so that header plus two bytes for each
    // sample comes to exactly 400000.
    const auto saved = test::wavBytes (test::toneSamples (1, (400000 - header) / 2, 44100.0), 44100.0);
    ASSERT_EQ (saved.getSize(), 400000u);

    Session s;
    const auto id = s.recall (s.savedRecordOf (saved, "excerpt.wav"));
    EXPECT_EQ (s.lookups, juce::StringArray ("ref-1"));
    const auto answers = s.answers();
    // 400000 bytes need three parts of at most 196608, at offsets 0, 196608 and 393216; the
    // closing "done" is the fourth answer.
    ASSERT_EQ (answers.size(), 4u) << s.errors().joinIntoString ("; ");
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ ((juce::int64) answers[(size_t) i]["offset"], 196608 * i);
        EXPECT_EQ ((juce::int64) answers[(size_t) i]["size"], 400000);
        EXPECT_EQ (answers[(size_t) i]["requestId"].toString(), id);
    }
    // The last part holds 400000 - 393216 = 6784 bytes. Rounded up to groups of three that is 2262
    // groups, or 9048 characters with padding.
    EXPECT_EQ (answers[2]["data"].toString().length(), (400000 - 2 * 196608 + 2) / 3 * 4);
    EXPECT_TRUE ((bool) answers[3]["done"]);
    EXPECT_TRUE (s.preparedBytes() == saved) << "the saved file's own bytes";
    EXPECT_EQ (s.markedUnavailable, 0);

    // The saved file at 48 kHz in stereo, 2.5 seconds: the recall passes and hands the file back.
    s.page->clear();
    const auto stereo = test::wavBytes (test::toneAudio (2, 2.5, 48000.0), 48000.0);
    s.recall (s.savedRecordOf (stereo, "stereo.wav"));
    EXPECT_TRUE (s.answers().back().hasProperty ("done")) << s.errors().joinIntoString ("; ");
    EXPECT_TRUE (s.preparedBytes() == stereo);

    struct Row
    {
        const char* what;
        std::function<juce::var (Session&)> record;
        const char* error;
        // How often the session was told to mark the saved record unavailable.
        int marks;
    };
    // A record that was found but whose file is too short, altered or gone is marked once. Where
    // the lookup yields no usable record there is nothing to mark, so the count stays 0. One
    // appended character is enough to count as a change.
    const Row rows[] = {
        { "1.9 s", [] (Session& x) { return x.savedRecordOf (test::wavBytes (test::toneAudio (1, 1.9, 44100.0), 44100.0), "short.wav"); }, tooShort, 1 },
        { "a changed file",
          [&saved] (Session& x)
          {
              auto record = x.savedRecordOf (saved, "changed.wav");
              juce::File (record["path"].toString()).appendText ("x");
              return record;
          },
          changedSavedFile, 1 },
        { "a missing file",
          [&saved] (Session& x)
          {
              auto record = x.savedRecordOf (saved, "gone.wav");
              juce::File (record["path"].toString()).deleteFile();
              return record;
          },
          changedSavedFile, 1 },
        { "no saved record", [] (Session&) { return juce::var(); }, "The saved reference is unavailable. Locate it to continue.", 0 },
        { "a record that is no object", [] (Session&) { return juce::var ("ref-1"); }, "The saved reference is unavailable. Locate it to continue.", 0 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        Session x;
        x.recall (row.record (x));
        EXPECT_EQ (x.errors(), juce::StringArray (row.error));
        EXPECT_EQ (x.markedUnavailable, row.marks);
        EXPECT_FALSE (x.view->referenceTransferMarks().prepared);
    }
}

// After "end" the decode is still to deliver its result. Each row changes something in that gap,
// and the result must then vanish without a part, a "done" or an error under the old id.
TEST (ReferenceTransfer, StaleResultsAreDropped)
{
    const auto file = test::wavBytes (test::toneAudio (1, 8.0, 44100.0), 44100.0);

    struct Row
    {
        const char* what;
        std::function<void (Session&, const juce::String& id)> meanwhile;   // after "end"
    };
    // The rows that switch clip or generation only replace the state and publish nothing, so the
    // view has to compare against the current state when the result arrives instead of relying on
    // having been told.
    const Row rows[] = {
        { "a second begin", [] (Session& s, auto&) { s.begin (Session::newId(), "other.wav", 100); } },
        { "a recall", [] (Session& s, auto&) { s.send (Session::newId(), "recall", { { "referenceId", "ref-1" } }); } },
        { "a page reload", [] (Session& s, auto&) { s.view->loadPage(); } },
        { "a new page session", [] (Session& s, auto&) { s.view->invalidatePage(); } },
        { "a clip switch", [] (Session& s, auto&) { s.state = json (R"({"version": 1, "clip": {"id": "clip-2"}, "clone": {"uploadGeneration": 4}})"); } },
        { "a new upload generation", [] (Session& s, auto&) { s.state = json (R"({"version": 1, "clip": {"id": "clip-1"}, "clone": {"uploadGeneration": 5}})"); } },
        { "its abort", [] (Session& s, auto& id) { s.send (id, "abort"); } },
        { "deactivation", [] (Session& s, auto&) { s.view->deactivate(); } },
        { "a hidden view", [] (Session& s, auto&) { s.view->setVisible (false); } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        Session s;
        const auto id = Session::newId();
        s.transfer (id, file, "take.wav");
        row.meanwhile (s, id);
        // Waits for the work to run out instead of for an outcome, since the point is that the
        // first request never gets one.
        s.settle();
        for (const auto& answer : s.answers())
            EXPECT_NE (answer["requestId"].toString(), id) << "nothing of the first request";
        EXPECT_FALSE (s.view->referenceTransferMarks().prepared);
    }

    // After a reload a part that still carries the old page's identity is refused.
    Session s;
    const auto id = Session::newId();
    s.begin (id, "take.wav", 12);
    // Built before the reload so that it keeps the old page's identity; a request built later
    // would carry the new one.
    const auto old = s.request (id, "chunk", { { "offset", 0 }, { "data", base64Of (6) } });
    s.view->loadPage();
    // The new page is made ready and presented first. Otherwise the old part would be refused
    // merely because no page was presented, and its identity would not be tested.
    s.ready (Session::readyMessage ("doc-2"));
    s.present();
    s.page->clear();
    s.send (old);
    EXPECT_EQ (s.errors(), juce::StringArray (sessionChanged));
    EXPECT_TRUE (s.view->referenceTransferMarks().requestId.isEmpty());
}

// Publishing the state and the passing of time both clear what is out of date, without waiting for
// the page to send something.
TEST (ReferenceTransfer, PublishingDropsATransferOrReferenceThatNoLongerBelongs)
{
    const auto file = test::wavBytes (test::toneAudio (1, 7.0, 44100.0), 44100.0);
    // Builds the host state by joining text: "clip-1" and 5 give an object with that clip id and
    // an uploadGeneration of 5. Each use changes just one of the two against the session's start.
    const auto stateWith = [] (const char* clip, int generation)
    {
        return json (juce::String (R"({"version": 1, "clip": {"id": ")") + clip + R"("}, "clone": {"uploadGeneration": )"
                     + juce::String (generation) + "}}");
    };

    {
        SCOPED_TRACE ("another upload generation");
        Session s;
        const auto id = Session::newId();
        s.begin (id, "take.wav", 12);
        s.state = stateWith ("clip-1", 5);
        s.view->publishWorkspaceState (false);
        EXPECT_TRUE (s.view->referenceTransferMarks().requestId.isEmpty());
        s.chunk (id, 0, base64Of (6));
        EXPECT_EQ (s.errors(), juce::StringArray (sessionChanged)) << "the old generation";
    }
    {
        SCOPED_TRACE ("60000 ms");
        Session s;
        const auto id = Session::newId();
        s.begin (id, "take.wav", 12);
        // The limit itself still counts as in time: at 60000 ms the transfer stays, and one more
        // millisecond drops it.
        s.tickAt (s.nowMs + 60000.0);
        EXPECT_TRUE (s.view->referenceTransferMarks().requestId.isNotEmpty()) << "60000 ms is still in time";
        s.tickAt (s.nowMs + 1.0);
        EXPECT_TRUE (s.view->referenceTransferMarks().requestId.isEmpty());
    }
    {
        SCOPED_TRACE ("a part after 60000 ms, before any publish");
        Session s;
        const auto id = Session::newId();
        s.begin (id, "take.wav", 12);
        // Moves the clock without a tick, so nothing has cleared the transfer yet and the arriving
        // part has to notice the timeout by itself.
        s.nowMs += 60001.0;
        s.chunk (id, 0, base64Of (6));
        EXPECT_EQ (s.errors(), juce::StringArray ("Reading the reference timed out. Choose the file again."));
        EXPECT_TRUE (s.view->referenceTransferMarks().requestId.isEmpty());
    }
    {
        SCOPED_TRACE ("a prepared reference of another clip");
        Session s;
        s.prepare (file);
        // A publish for the same clip must keep the prepared reference; without this step the test
        // would also pass if every publish dropped it.
        s.view->publishWorkspaceState (true);
        EXPECT_TRUE (s.view->referenceTransferMarks().prepared) << "same clip";
        s.state = stateWith ("clip-2", 4);
        s.view->publishWorkspaceState (false);
        EXPECT_FALSE (s.view->referenceTransferMarks().prepared);
    }
}

TEST (ReferenceTransfer, ADecodeCutShortLeavesTheNextOneToFinish)
{
    // Long decodes (299 s of 48 kHz stereo FLAC), each cut short by the next request;
    // the last one by the view's destruction.
    const auto file = test::encodedAudio (juce::FlacAudioFormat(), test::toneAudio (2, 299.0, 48000.0, 0.01f), 48000.0, 16);
    // As raw 16-bit stereo this would be 299 * 48000 * 4 = 57408000 bytes. The low level helps
    // FLAC to bring it under the upload limit, and the assertion makes sure that it did.
    ASSERT_LE (file.getSize(), 20971520u);
    const auto shortFile = test::wavBytes (test::toneAudio (1, 7.0, 44100.0), 44100.0);

    // Declared before the session so that it outlives it: the callback holds a reference to this
    // counter.
    int stops = 0;
    Session s;
    s.view->stopReference = [&stops] { ++stops; };
    s.transfer (Session::newId(), file, "take.flac");
    // Sent without waiting for the first, so the new request has to cut the running decode short.
    // The short file after it must still finish, and only its id may appear in the answers.
    s.transfer (Session::newId(), file, "take.flac");
    const auto last = Session::newId();
    s.transfer (last, shortFile, "take.wav");
    ASSERT_TRUE (s.awaitOutcome());
    EXPECT_TRUE (s.answers().back().hasProperty ("done")) << s.errors().joinIntoString ("; ");
    for (const auto& answer : s.answers())
        EXPECT_EQ (answer["requestId"].toString(), last);
    // Three begins and one delivered result make four; the two decodes that were cut short add
    // nothing.
    EXPECT_EQ (stops, 4) << "each begin resets, and so does the result";

    s.transfer (Session::newId(), file, "take.flac");
    // Destroys the view right after a long decode was requested. There is nothing to compare here:
    // the test passes if the destruction returns and leaves no work that touches the dead view.
    s.view.reset();
}

// The suffix keeps its dot and its case, and is empty when there is none.
TEST (ReferenceTransfer, FileSuffixFollowsTheLastDot)
{
    EXPECT_EQ (referenceFileSuffix ("take.flac"), ".flac");
    EXPECT_EQ (referenceFileSuffix ("my.take.OGG"), ".OGG");
    EXPECT_EQ (referenceFileSuffix ("take"), "");
    // The dot belongs to the folder before the backslash, not to the file name, so it does not
    // start a suffix.
    EXPECT_EQ (referenceFileSuffix ("takes.d\\take"), "");
}
} // namespace
} // namespace qorm
