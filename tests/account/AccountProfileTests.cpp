/*
 * Tests the profile rules and the request state as plain values, with no editor, service or
 * message loop. The rules decide which names and request ids are valid, what name is shown for an
 * account and which initials stand for it. The state test plays the caller's part: resetForAccount
 * names the owner, beginRequest marks the state busy, and applyResult stores a document or a
 * message. One state object runs through that whole test, so each step relies on what the earlier
 * ones left.
 */
#include "account/AccountProfile.h"
#include "tests/support/JsonFixtures.h"

#include <gtest/gtest.h>

using namespace qorm;
using namespace qorm::test;

namespace
{
// Expected documents are written compactly; compared in the writer's one-line form.
std::string normal (const std::string& text) { return oneLine (json (juce::String (text))); }

juce::String repeated (const juce::String& piece, int times)
{
    juce::String text;
    for (int i = 0; i < times; ++i)
        text << piece;
    return text;
}

TEST (AccountProfileRules, ArtistNamesAndRequestIds)
{
    // An empty name is valid, and the limit of 80 counts characters, not bytes. Control characters
    // are refused in both ranges, below 32 and from 127 to 159, as the tab, the line break, 127
    // and 0x85 show. Character 160 is the first one past them and is accepted.
    const struct
    {
        const char* name;
        juce::String artist;
        bool valid;
    } names[] = {
        { "empty", "", true },
        { "80 with accents", repeated (juce::CharPointer_UTF8 ("\xc3\xa9"), 40) + repeated ("a", 40), true },
        { "81", repeated ("a", 81), false },
        { "a tab", "Ada\tLovelace", false },
        { "a line break", "Ada\nLovelace", false },
        { "DEL", juce::String ("Ada") + juce::String::charToString (127), false },
        { "C1 control", juce::String ("Ada") + juce::String::charToString (0x85), false },
        { "no-break space and beyond", juce::String ("Ada") + juce::String::charToString (160) + juce::String::charToString (0x1f3b5), true },
    };
    for (const auto& c : names)
        EXPECT_EQ (isValidArtistName (c.artist), c.valid) << c.name;

    // An id has 1 to 96 characters, made of plain ASCII letters, digits, hyphen and underscore.
    // The accented letter shows that letters outside ASCII do not count.
    const struct
    {
        juce::String id;
        bool valid;
    } ids[] = {
        { "save-1_A", true }, { repeated ("x", 96), true }, { "", false }, { repeated ("x", 97), false },
        { "save 1", false }, { "save.1", false }, { juce::CharPointer_UTF8 ("s\xc3\xa9"), false },
    };
    for (const auto& c : ids)
        EXPECT_EQ (isValidProfileRequestId (c.id), c.valid) << c.id;
}

TEST (AccountProfileRules, DisplayNameAndInitials)
{
    const juce::String generated ("qorm_AbCdEfGh12-_");
    // A trimmed artist name wins if anything is left of it. Otherwise generatedUsername decides
    // when the document has it, in either direction, and only without it is the user name's form
    // examined: qorm_ followed by twelve letters, digits, hyphens or underscores. The row with ten
    // characters after the prefix and the row with a space among its twelve are therefore shown
    // unchanged. The fallback text is for an empty user name.
    const struct
    {
        juce::String user;
        const char* document;
        const char* shown;
    } names[] = {
        { generated, R"({"artistName": ""})", "QORM member" },
        { generated, "null", "QORM member" },
        { generated, R"({"artistName": "", "generatedUsername": false})", "qorm_AbCdEfGh12-_" },
        { "singer", R"({"generatedUsername": true})", "QORM member" },
        { "qorm_AbCdEfGh12", "null", "qorm_AbCdEfGh12" },           // 11 after the prefix
        { "QORM_AbCdEfGh12-_", "null", "QORM_AbCdEfGh12-_" },       // the prefix is case-sensitive
        { "qorm_AbCdEfGh12 _", "null", "qorm_AbCdEfGh12 _" },
        { generated, R"({"artistName": "  Ada  "})", "Ada" },
        { "singer", R"({"artistName": "   "})", "singer" },
        { "", "null", "Your account" },
    };
    for (const auto& c : names)
        EXPECT_EQ (accountDisplayName (c.user, json (c.document), "Your account"), c.shown) << c.user << " " << c.document;

    // The initials are the capitalised first letters of the first two words, so Ada Lovelace King
    // gives AL and not AK. Tabs and repeated spaces separate words, and a name without words gives
    // Q.
    const struct
    {
        juce::String name;
        const char* initials;
    } initials[] = {
        { "  Ada  Lovelace King ", "AL" }, { "x", "X" }, { "", "Q" }, { "   ", "Q" },
        { "ada\tlovelace", "AL" }, { "mary  ", "M" },
    };
    for (const auto& c : initials)
        EXPECT_EQ (avatarInitials (c.name), juce::String (c.initials)) << c.name;
}

TEST (AccountProfileState, ResultsAndResets)
{
    AccountProfileState state;
    state.resetForAccount ("a");
    // The returned number is kept to show later that the generation has moved on.
    const auto first = state.beginRequest (false);
    EXPECT_TRUE (state.busy && state.requested && ! state.saving);
    state.applyResult (200, json (R"({"artistName": "Ada", "photo": ""})"), false, {});
    EXPECT_EQ (oneLine (state.pageView()),
               normal (R"({"artistName":"Ada","photo":"","loaded":true,"busy":false,"saving":false,"preview":false,"message":"","savedRequest":""})"));

    const struct
    {
        int status;
        bool save;
        const char* message;
    } failures[] = {
        { 404, false, "Profile editing is not available on this server yet." },
        { 405, true, "Profile editing is not available on this server yet." },
        { 401, true, "Sign in again to update your profile." },
        { 500, true, "Your profile could not save. Try again." },
        { 200, false, "Your profile could not load. Try again." },   // a reply that is no profile
        { 0, false, "Your profile could not load. Try again." },
    };
    // The state is not reset between rows, so the name Ada from the first result must outlast all
    // the failures. The void document makes even status 200 a failure.
    for (const auto& c : failures)
    {
        state.beginRequest (c.save);
        state.applyResult (c.status, {}, c.save, "r1");
        EXPECT_EQ (state.message, c.message) << c.status;
        EXPECT_FALSE (state.busy || state.saving) << c.status;
        EXPECT_EQ (state.document["artistName"].toString(), "Ada") << "a failure keeps the profile";
    }

    state.beginRequest (true);
    state.applyResult (200, json (R"({"artistName": "Ada L", "photo": ""})"), true, "save-2");
    EXPECT_EQ (state.savedRequest, "save-2");
    // The last failure left a message, so this shows that a success clears it.
    EXPECT_EQ (state.message, "");

    const auto generation = state.generation;
    EXPECT_GT (generation, first);
    // The same owner again is no change: the generation stays, so a request under way would keep
    // its number.
    state.resetForAccount ("a");
    EXPECT_EQ (state.generation, generation);
    // Busy is set by hand to show that a change of owner ends it. The document, the message and
    // savedRequest go too, and the generation rises by exactly one, so a number taken under the
    // old owner no longer matches.
    state.busy = true;
    state.resetForAccount ("b");
    EXPECT_EQ (state.ownerToken, "b");
    EXPECT_EQ (oneLine (state.pageView()),
               normal (R"({"loaded":false,"busy":false,"saving":false,"preview":false,"message":"","savedRequest":""})"));
    EXPECT_FALSE (state.requested);
    EXPECT_EQ (state.generation, generation + 1);
}
} // namespace
