/*
 * Checks which excerpt descriptions normaliseReferenceAudioInfo accepts, and which records
 * CloneReferenceStore keeps, finds and writes back. The builders produce valid JSON values, and
 * the tests then spoil or extend single members, so a refusal can be traced to that member. Data
 * enters the store through restore or store and comes out through find or toJson. Many comparisons
 * are made on JSON text, where member order and number type count as much as the values.
 */
#include "core/CloneReferenceStore.h"

#include "core/JsonValues.h"
#include "core/ReferenceAudioInfo.h"
#include "core/ReferenceVoice.h"
#include "tests/support/JsonFixtures.h"

#include <gtest/gtest.h>

#include <limits>

namespace qorm
{
namespace
{
// Sixteen digits repeated four times give the 64 lower-case hex digits of a SHA-256, so a test can
// break the length or the case alone.
const juce::String digest = juce::String::repeatedString ("0123456789abcdef", 4);


// Padding to 12 digits keeps the 8-4-4-4-12 shape: uuid (7) ends in 000000000007. The fixed 4 and
// 8 fill the version and variant places of a version 4 UUID.
juce::String uuid (int n) { return "00000000-0000-4000-8000-" + juce::String (n).paddedLeft ('0', 12); }

// Members stand in the order and types that normalising gives back. Tests compare this entry as
// text with what the store returns, so reordering the members or writing a number as text here
// would break them.
juce::var entry (int n)
{
    auto* e = new juce::DynamicObject();
    e->setProperty ("id", uuid (n));
    e->setProperty ("name", "Reference " + juce::String (n));
    e->setProperty ("duration", 8.5);
    e->setProperty ("expires_at", "2026-11-01T00:00:00Z");
    return juce::var (e);
}

// The values are not checked here, so callers can build excerpts that are out of range. The member
// order is the one the normaliser writes.
juce::var selection (double start, double seconds, double duration)
{
    auto* s = new juce::DynamicObject();
    s->setProperty ("start", start);
    s->setProperty ("seconds", seconds);
    s->setProperty ("duration", duration);
    s->setProperty ("name", "Take 3.wav");
    return juce::var (s);
}

// Records differ only in their reference unless a path is given, so a lookup that succeeds must
// have gone by the entry and not by the path or digest.
juce::var record (int n, const juce::String& path = "/home/singer/Qorm/ref.wav")
{
    auto* r = new juce::DynamicObject();
    r->setProperty ("reference", entry (n));
    r->setProperty ("path", path);
    r->setProperty ("sha256", digest);
    r->setProperty ("consentVersion", "2026-10-08");
    return juce::var (r);
}

// The defaults leave a void draft and an empty clip id, which is a saved form with records only.
juce::var saved (const juce::Array<juce::var>& records, const juce::var& draft = {}, const juce::String& clipId = {})
{
    auto* s = new juce::DynamicObject();
    s->setProperty ("references", records);
    s->setProperty ("draft", draft);
    s->setProperty ("clipId", clipId);
    return juce::var (s);
}

int count (const CloneReferenceStore& store) { return store.toJson()["references"].size(); }
} // namespace

TEST (ReferenceAudioInfo, RangesOfTheExcerptAndItsSource)
{
    struct Case { const char* label; double start, seconds, duration; bool accepted; };
    // The excerpt must last 2 to 20 seconds, the source at most 300, and start + seconds must not
    // pass duration. A tiny excess is tolerated: 10 + 5 = 15 passes against 14.99998, which is
    // 0.00002 s over, but not against 14.99, which is 0.01 s over.
    const Case cases[] = {
        { "inside the source", 10, 5, 15, true },
        { "ends past the source", 10, 5, 14.99, false },
        { "within one sample", 10, 5, 14.99998, true },
        { "whole source", 0, 20, 20, true },
        { "negative start", -0.5, 5, 15, false },
        { "excerpt too short", 0, 1.99, 15, false },
        { "excerpt too long", 0, 20.01, 30, false },
        { "source shorter than excerpt", 0, 5, 4.9, false },
        { "source too long", 0, 5, 300.01, false },
        { "longest source", 295, 5, 300, true },
        { "infinite start", std::numeric_limits<double>::infinity(), 5, 15, false },
    };

    for (auto& c : cases)
    {
        const auto result = normaliseReferenceAudioInfo (selection (c.start, c.seconds, c.duration));
        EXPECT_EQ (isJsonObject (result), c.accepted) << c.label;
    }
}

TEST (ReferenceAudioInfo, RebuildsTheObjectInItsOwnOrderAndTypes)
{
    const auto result = normaliseReferenceAudioInfo (test::json (
        R"({"peaks": [0, 0.5, 1], "name": "Take 3.wav", "extra": 1, "duration": "15", "seconds": true, "start": 10})"));
    // "seconds": true reads as 1, below the 2-second minimum.
    EXPECT_TRUE (result.isVoid());

    // The same input with a valid length shows the conversions: the text "15" becomes 15.0, the
    // integers become doubles, "extra" is dropped, and the members come out in a fixed order
    // whatever order they came in.
    const auto good = normaliseReferenceAudioInfo (test::json (
        R"({"peaks": [0, 0.5, 1], "name": "Take 3.wav", "extra": 1, "duration": "15", "seconds": 5, "start": 10})"));
    ASSERT_TRUE (isJsonObject (good));
    EXPECT_EQ (test::oneLine (good), R"({"start": 10.0, "seconds": 5.0, "duration": 15.0, "name": "Take 3.wav", "peaks": [0.0, 0.5, 1.0]})");
    EXPECT_TRUE (good["start"].isDouble());

    EXPECT_TRUE (normaliseReferenceAudioInfo (test::json (R"({"seconds": 5, "duration": 15, "name": "a"})")).isVoid())
        << "a missing start is refused";
    EXPECT_TRUE (normaliseReferenceAudioInfo (test::json ("[1, 2]")).isVoid());
    EXPECT_TRUE (normaliseReferenceAudioInfo ({}).isVoid());
}

// A bad name refuses the whole object. Peaks are treated in two ways: a wrong type or too many
// entries only drops the member, while a value outside 0 to 1 refuses everything.
TEST (ReferenceAudioInfo, NameAndPeaks)
{
    const auto base = selection (0, 5, 15);

    for (auto bad : { juce::String(), juce::String ("a/b"), juce::String ("a\\b"), juce::String ("a\rb"), juce::String ("a\nb"),
                      juce::String::repeatedString ("n", 257) })
        EXPECT_TRUE (normaliseReferenceAudioInfo (test::withMember (base, "name", bad)).isVoid()) << bad;
    // 256 two-byte characters are 512 bytes and still pass, so the limit of 256 counts characters.
    EXPECT_TRUE (isJsonObject (normaliseReferenceAudioInfo (test::withMember (base, "name", juce::String::repeatedString ("\xc3\xa9", 256)))));

    juce::Array<juce::var> peaks;
    for (int i = 0; i < 200; ++i)
        peaks.add (i / 200.0);
    // Exactly 200 peaks is the most that is kept; the next one added tips the list over the limit.
    EXPECT_EQ (normaliseReferenceAudioInfo (test::withMember (base, "peaks", peaks))["peaks"].size(), 200);

    peaks.add (0.5);
    const auto tooMany = normaliseReferenceAudioInfo (test::withMember (base, "peaks", peaks));
    ASSERT_TRUE (isJsonObject (tooMany)) << "201 peaks are left out, not refused";
    EXPECT_FALSE (hasMember (tooMany, "peaks"));

    EXPECT_FALSE (hasMember (normaliseReferenceAudioInfo (test::withMember (base, "peaks", "0.5")), "peaks"));
    EXPECT_TRUE (normaliseReferenceAudioInfo (test::withMember (base, "peaks", test::json ("[0.2, 1.2]"))).isVoid());
    EXPECT_TRUE (normaliseReferenceAudioInfo (test::withMember (base, "peaks", test::json ("[-0.1]"))).isVoid());
}

// Unusable saved data is not an error: a null, an empty list or a member of the wrong type all
// leave a store that still writes its three members.
TEST (CloneReferenceStore, EmptySavedFormsGiveAnEmptyStore)
{
    for (auto form : { test::json ("[]"), juce::var(), test::json ("{}"), test::json (R"({"references": 5})") })
    {
        CloneReferenceStore store;
        store.restore (form);
        EXPECT_EQ (test::oneLine (store.toJson()), R"({"references": [], "draft": null, "clipId": ""})");
    }
}

TEST (CloneReferenceStore, RecordsThatFailTheChecksAreSkipped)
{
    struct Case { const char* label; juce::var candidate; bool kept; };
    // Paths are judged by their form, so drive and network paths pass beside those that start with
    // a slash. The length limit is 4096 characters including the slash: 1 + 4095 passes and 1 +
    // 4096 does not. Every refused row costs the record itself, not just the bad member.
    const Case cases[] = {
        { "this platform's absolute path", record (1), true },
        { "drive path", record (1, "C:\\Users\\singer\\ref.wav"), true },
        { "network path", record (1, "\\\\studio\\share\\ref.wav"), true },
        { "relative path", record (1, "Qorm/ref.wav"), false },
        { "empty path", record (1, ""), false },
        { "path of 4097 characters", record (1, "/" + juce::String::repeatedString ("p", 4096)), false },
        { "path of 4096 characters", record (1, "/" + juce::String::repeatedString ("p", 4095)), true },
        { "upper-case digest", test::withMember (record (1), "sha256", digest.toUpperCase()), false },
        { "63-digit digest", test::withMember (record (1), "sha256", digest.dropLastCharacters (1)), false },
        { "other consent", test::withMember (record (1), "consentVersion", "2025-01-01"), false },
        { "no consent", test::withoutMember (record (1), "consentVersion"), false },
        { "reference that does not normalise", test::withMember (record (1), "reference", test::json (R"({"id": "x"})")), false },
        { "not an object", juce::var ("record"), false },
    };

    for (auto& c : cases)
    {
        CloneReferenceStore store;
        store.restore (saved ({ c.candidate }));
        EXPECT_EQ (count (store), c.kept ? 1 : 0) << c.label;
    }
}

// sourcePath, sourceSha256 and selection stand or fall together, and losing them does not cost the
// record.
TEST (CloneReferenceStore, SourceKeysAreKeptOnlyAllTogether)
{
    auto full = test::withMember (test::withMember (test::withMember (record (1), "sourcePath", "/home/singer/take3.wav"), "sourceSha256", digest),
                      "selection", selection (10, 5, 15));
    full = test::withMember (full, "unavailable", true);

    CloneReferenceStore store;
    // The first two records share one reference key and all three are still there afterwards, so
    // restoring does not merge duplicates.
    store.restore (saved ({ full,
                            test::withMember (full, "selection", selection (0, 25, 30)),
                            test::withMember (record (3), "sourcePath", "/home/singer/take3.wav") }));
    const auto refs = store.toJson()["references"];
    ASSERT_EQ (refs.size(), 3);

    // The "unavailable" mark is not carried from saved data to saved data, so the expected text is
    // the input without it.
    EXPECT_EQ (test::oneLine (refs[0]), test::oneLine (test::withoutMember (full, "unavailable")));
    EXPECT_EQ (test::oneLine (refs[1]), test::oneLine (record (1))) << "a 25-second selection drops the three source keys";
    EXPECT_EQ (test::oneLine (refs[2]), test::oneLine (record (3)));
}

TEST (CloneReferenceStore, KeepsTheFirst128AndTheDraftOnlyWithItsRecord)
{
    juce::Array<juce::var> many;
    for (int i = 1; i <= 130; ++i)
        many.add (record (i));

    CloneReferenceStore store;
    // Of 130 records the first 128 stay, so 128 is the last number that can still be a draft and
    // 129 the first that cannot. The clip id of 150 characters is cut to 100.
    store.restore (saved (many, entry (128), juce::String::repeatedString ("c", 150)));
    EXPECT_EQ (count (store), 128);
    EXPECT_TRUE (store.find (entry (129)).isVoid());
    EXPECT_EQ (test::oneLine (store.toJson()["draft"]), test::oneLine (normaliseReferenceVoice (entry (128))));
    EXPECT_EQ (store.toJson()["clipId"].toString().length(), 100);

    // A draft whose record was not restored goes, and its clip with it.
    store.restore (saved (many, entry (129), "clip"));
    EXPECT_TRUE (store.toJson()["draft"].isVoid());
    EXPECT_EQ (store.toJson()["clipId"].toString(), "");

    // A bare list is read as the records, without a draft.
    store.restore (juce::var (juce::Array<juce::var> { record (7) }));
    EXPECT_EQ (count (store), 1);
    EXPECT_TRUE (store.toJson()["draft"].isVoid());
}

// Comparing the text of both stores also catches a changed member order or a number that comes
// back in another type, which a comparison by value could miss.
TEST (CloneReferenceStore, SavedTextRestoresToTheSameStore)
{
    auto withSource = test::withMember (test::withMember (test::withMember (record (2), "sourcePath", "C:\\takes\\two.wav"), "sourceSha256", digest),
                            "selection", selection (1.25, 7.5, 60));

    CloneReferenceStore first;
    first.restore (saved ({ record (1), withSource }, entry (2), "clip-1"));
    const auto savedText = juce::JSON::toString (first.toJson());

    CloneReferenceStore second;
    second.restore (juce::JSON::parse (savedText));
    EXPECT_EQ (juce::JSON::toString (second.toJson()), savedText);
}

TEST (CloneReferenceStore, FindsByReferenceKeyAndHandsOutCopies)
{
    // Service id 5 and local id 900 are kept apart on purpose, so the lookups below show which of
    // the two serves as the key.
    auto local = test::withMember (entry (5), "localId", uuid (900));

    CloneReferenceStore store;
    store.restore (saved ({ record (1), test::withMember (record (5), "reference", local), record (1, "/second/copy.wav") }));

    // An entry with a local id is found by it, whatever its service id.
    EXPECT_EQ (store.find (test::withMember (entry (77), "localId", uuid (900)))["reference"]["id"].toString(), uuid (5));
    EXPECT_TRUE (store.find (entry (5)).isVoid()) << "the key of a local reference is its local id";
    EXPECT_EQ (store.find (entry (1))["path"].toString(), "/home/singer/Qorm/ref.wav") << "the first of duplicates";
    EXPECT_TRUE (store.find (test::json (R"({"id": "nonsense"})")).isVoid());
    EXPECT_TRUE (store.find ({}).isVoid());

    // A juce::var shares the object it points to. Without a copy in find, this change would reach
    // the stored record.
    auto found = store.find (entry (1));
    found.getDynamicObject()->setProperty ("path", "/changed.wav");
    EXPECT_EQ (store.find (entry (1))["path"].toString(), "/home/singer/Qorm/ref.wav");
}

// Storing also makes the record's reference the draft and takes over the clip id.
TEST (CloneReferenceStore, StoringReplacesTheKeyAndDropsTheOldest)
{
    CloneReferenceStore store;
    for (int i = 1; i <= 128; ++i)
        ASSERT_TRUE (store.store (record (i), "clip-a"));

    // The store is full with 1 to 128, so adding 129 pushes out record 1 and the size stays at
    // 128.
    ASSERT_TRUE (store.store (record (129), "clip-b"));
    EXPECT_EQ (count (store), 128);
    EXPECT_TRUE (store.find (entry (1)).isVoid());
    EXPECT_EQ (test::oneLine (store.toJson()["draft"]), test::oneLine (entry (129)));
    EXPECT_EQ (store.toJson()["clipId"].toString(), "clip-b");

    // Key 50 is already present, so its old record gives way to the new one at the end, index 127,
    // and nothing else is dropped.
    ASSERT_TRUE (store.store (record (50, "/newer.wav"), "clip-c"));
    EXPECT_EQ (count (store), 128);
    EXPECT_EQ (store.find (entry (50))["path"].toString(), "/newer.wav");
    EXPECT_EQ (store.toJson()["references"][127]["path"].toString(), "/newer.wav");

    // A refused record must leave the clip id as it was, so a failed call has no half-done effect.
    EXPECT_FALSE (store.store (test::withMember (record (1), "reference", "nothing"), "clip-d"));
    EXPECT_EQ (store.toJson()["clipId"].toString(), "clip-c");

    store.markUnavailable (entry (50));
    EXPECT_TRUE ((bool) store.find (entry (50))["unavailable"]);
    EXPECT_FALSE (hasMember (store.find (entry (51)), "unavailable"));

    // The mark lives only as long as this store; after saving and reloading, the reference counts
    // as available again.
    CloneReferenceStore reloaded;
    reloaded.restore (juce::JSON::parse (juce::JSON::toString (store.toJson())));
    EXPECT_FALSE (hasMember (reloaded.find (entry (50)), "unavailable"));
}
} // namespace qorm
