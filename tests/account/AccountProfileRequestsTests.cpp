#include "account/gui/AccountProfileDocument.h"
#include "core/JsonValues.h"
#include "core/gui/PortraitImages.h"
#include "tests/account/AccountDocumentsFixture.h"
#include "tests/account/PngDataUrl.h"
#include "tests/support/JsonFixtures.h"

#include <gtest/gtest.h>

#include <juce_graphics/juce_graphics.h>

using namespace qorm;
using namespace qorm::test;

namespace
{
// A save turned away for its input, or because no profile was read, shows this one text. The
// failed checks therefore print the case name to tell the rows apart.
constexpr const char* refused = "Your profile could not save. Check the artist name and photo, then try again.";

// Builds text of an exact length for the limit checks. An accented letter counts as one character
// although it takes two bytes in UTF-8, and zero times gives empty text.
juce::String repeated (const juce::String& piece, int times)
{
    juce::String text;
    for (int i = 0; i < times; ++i)
        text << piece;
    return text;
}

// The arguments are vars, not strings, so a case can pass a wrong type or nothing: 7 makes a name
// that is not text, and juce::var() makes a void photo.
juce::var savePayload (const juce::var& artistName, const juce::var& photo, const juce::var& requestId)
{
    return objectOf ({ { "action", "saveProfile" }, { "artistName", artistName }, { "photo", photo }, { "requestId", requestId } });
}

TEST (AccountProfileDocument, OnlyASuccessfulProfileWithAValidNameAndPhotoIsKept)
{
    const auto photo = pngPhoto();
    const auto reply = [] (const juce::String& members) { return json ("{" + members + "}"); };
    // The first two rows fix the shape of a kept profile. Spaces around the name are trimmed, the
    // email is left out, and audio recovery that lacks available and revision gets false and 0. In
    // the second row generated_username is text, so the member is omitted, while affiliate_access
    // 1 is not a boolean and becomes false; absent audio recovery becomes null. Each later row has
    // one thing wrong, and that refuses the whole profile.
    const struct
    {
        const char* name;
        juce::var reply;
        const char* document;   // nullptr: void
    } cases[] = {
        { "whole", reply (R"("status": "success", "artist_name": "  Ada  ", "photo": "", "generated_username": false, "affiliate_access": true,
                            "audio_recovery": {"enabled": true, "eligible": false}, "email": "a@b.c")"),
          R"({"generatedUsername": false, "artistName": "Ada", "photo": "", "affiliateAccess": true,
              "audioRecovery": {"enabled": true, "eligible": false, "available": false, "revision": 0}})" },
        { "least", reply (R"("status": "success", "artist_name": "", "photo": "", "generated_username": "yes", "affiliate_access": 1)"),
          R"({"artistName": "", "photo": "", "affiliateAccess": false, "audioRecovery": null})" },
        { "status not success", reply (R"("status": "ok", "artist_name": "Ada", "photo": "")"), nullptr },
        { "no status", reply (R"("artist_name": "Ada", "photo": "")"), nullptr },
        { "no photo", reply (R"("status": "success", "artist_name": "Ada")"), nullptr },
        { "name not text", reply (R"("status": "success", "artist_name": 7, "photo": "")"), nullptr },
        { "name with a tab", reply (R"("status": "success", "artist_name": "Ada\tL", "photo": "")"), nullptr },
        { "photo not PNG", reply (R"("status": "success", "artist_name": "Ada", "photo": "https://x.test/a.png")"), nullptr },
        { "photo that does not decode", reply (R"("status": "success", "artist_name": "Ada", "photo": "data:image/png;base64,AAAA")"), nullptr },
    };
    for (const auto& c : cases)
    {
        const auto document = parseAccountProfile (c.reply);
        // A refused profile is a void var, which is written as null, so both outcomes compare as
        // text and a mismatch prints the document that was produced.
        EXPECT_EQ (oneLine (document), c.document == nullptr ? "null" : oneLine (json (c.document))) << c.name;
    }
    // The photo is made at run time and so cannot stand in the table's literals. A PNG that
    // decodes must come through character for character, not encoded again.
    const auto withPhoto = parseAccountProfile (objectOf ({ { "status", "success" }, { "artist_name", "Ada" }, { "photo", photo } }));
    EXPECT_EQ (withPhoto["photo"].toString(), photo);
}

TEST (AccountProfileRequests, ASaveIsRefusedWithoutSendingUntilItsInputIsRight)
{
    AccountDocumentsFixture f;
    const auto photo = pngPhoto();

    // This payload is valid, so only the lack of a profile can refuse it. The message is there as
    // soon as the call returns, because nothing is sent.
    f.editor().requestAccountProfile (true, savePayload ("Ada", "", "save-1"));
    EXPECT_EQ (f.profile().message, refused) << "no profile was read yet";
    EXPECT_FALSE (f.profile().busy);

    // Without this read every payload below would be refused for want of a profile, and the table
    // would say nothing about the inputs.
    f.editor().requestAccountProfile (false, {});
    ASSERT_TRUE (f.settled());
    ASSERT_TRUE (f.profile().requested);
    EXPECT_EQ (f.profile().document["artistName"].toString(), "Ada Lovelace");
    f.service.http().clearRequests();

    // Each payload breaks one rule and keeps the others. Lengths are tried one past the limit, 81
    // characters for the name and 97 for the request id, and the accepted save further down uses
    // exactly 80 and 96.
    const struct
    {
        const char* name;
        juce::var payload;
    } refusals[] = {
        { "empty request id", savePayload ("Ada", "", "") },
        { "97-character request id", savePayload ("Ada", "", repeated ("r", 97)) },
        { "request id with a space", savePayload ("Ada", "", "save 1") },
        { "81-character name", savePayload (repeated ("a", 81), "", "save-1") },
        { "name with a tab", savePayload ("Ada\tLovelace", "", "save-1") },
        { "name not text", savePayload (7, "", "save-1") },
        { "no photo", savePayload ("Ada", juce::var(), "save-1") },
        { "photo of another format", savePayload ("Ada", "data:image/jpeg;base64,AAAA", "save-1") },
        { "photo too small to decode", savePayload ("Ada", pngPhoto (64), "save-1") },
    };
    for (const auto& c : refusals)
    {
        f.editor().requestAccountProfile (true, c.payload);
        EXPECT_EQ (f.profile().message, refused) << c.name;
        EXPECT_FALSE (f.profile().busy) << c.name;
    }
    // A request sent by mistake would leave only after the call returned, so messages run for a
    // while before the save path is checked for being empty.
    pumpMessagesFor (100);
    EXPECT_TRUE (f.sent (StandInAccountDocuments::profileSavePath).empty());

    // Eighty characters with accents, a photo and a 96-character request id go through.
    const auto name = repeated (juce::CharPointer_UTF8 ("\xc3\xa9"), 40) + repeated ("a", 40);
    const auto id = repeated ("r", 96);
    f.editor().requestAccountProfile (true, savePayload (name, photo, id));
    // The call itself sets both flags, before any reply can be handled; saving is what tells a
    // save from a read.
    EXPECT_TRUE (f.profile().busy && f.profile().saving);
    ASSERT_TRUE (f.settled());
    EXPECT_EQ (f.profile().savedRequest, id);
    EXPECT_EQ (f.profile().message, "");
    EXPECT_EQ (f.profile().document["photo"].toString(), photo);
    EXPECT_EQ (juce::String (juce::CharPointer_UTF8 (f.documents.profile().artistName.c_str())), name);
    EXPECT_TRUE (f.documents.violations().empty());
}

TEST (AccountProfileRequests, ASaveSendsTheTrimmedNameAndEchoesItsRequest)
{
    AccountDocumentsFixture f;
    f.editor().requestAccountProfile (false, {});
    ASSERT_TRUE (f.settled());

    f.editor().requestAccountProfile (true, savePayload ("   Ada King ", "", "save-7"));
    ASSERT_TRUE (f.settled());
    const auto saves = f.sent (StandInAccountDocuments::profileSavePath);
    // This must stop the test on failure, since the lines below index the first save.
    ASSERT_EQ (saves.size(), 1u);
    // Both bodies are parsed and written again, so spacing does not matter, but an extra or
    // missing member does. The request id is absent from the body: it stays in the client and
    // comes back as savedRequest.
    EXPECT_EQ (oneLine (json (juce::String (saves[0].body))),
               oneLine (json (juce::String (R"({"access_token": ")") + f.token() + R"(", "artist_name": "Ada King", "photo": ""})")));
    EXPECT_FALSE (saves[0].hasHeader ("authorization"));
    EXPECT_EQ (f.profile().savedRequest, "save-7");
    EXPECT_EQ (f.profile().document["artistName"].toString(), "Ada King");

    // The page gets the document's members and the request state side by side in one object. With
    // nothing used or reserved, available_bytes equals limit_bytes, and 10737418240 does not fit
    // in 32 bits, so the number must stay wide all the way to the page.
    const auto page = f.editor().buildWorkspaceState()["accountProfile"];
    EXPECT_EQ (oneLine (page), oneLine (json (R"({"artistName": "Ada King", "photo": "", "affiliateAccess": false,
        "audioRecovery": {"enabled": false, "eligible": true, "available": true, "revision": 1, "used_bytes": 0, "reserved_bytes": 0,
                          "limit_bytes": 10737418240, "available_bytes": 10737418240},
        "loaded": true, "busy": false, "saving": false, "preview": false, "message": "", "savedRequest": "save-7"})")));
    EXPECT_TRUE (f.documents.violations().empty());
}

TEST (AccountProfileRequests, FailuresKeepTheProfileAndSayWhy)
{
    AccountDocumentsFixture f;
    f.service.http().enqueue ("POST", StandInAccountDocuments::profilePath, Reply::json (404, R"({"error": "not_found"})"));
    f.editor().requestAccountProfile (false, {});
    ASSERT_TRUE (f.settled());
    EXPECT_EQ (f.profile().message, "Profile editing is not available on this server yet.");
    EXPECT_TRUE (f.profile().document.isVoid());

    f.editor().requestAccountProfile (false, {});
    ASSERT_TRUE (f.settled());
    ASSERT_TRUE (isJsonObject (f.profile().document));

    // The read rows are given a save payload too, which has no effect on them. A reply with status
    // 200 still fails when its name holds a control character or its body is one byte over the
    // limit, and it then gets the same text as a server or connection error. The texts for 401 and
    // 405 are their own.
    const struct
    {
        bool save;
        Reply reply;
        const char* message;
    } cases[] = {
        { true, Reply::json (401, R"({"status": "error", "message": "invalid access token"})"), "Sign in again to update your profile." },
        { true, Reply::json (500, "{}"), "Your profile could not save. Try again." },
        { true, Reply::json (200, R"({"status": "success", "artist_name": "A\u0007", "photo": ""})"), "Your profile could not save. Try again." },
        { false, Reply::json (405, "{}"), "Profile editing is not available on this server yet." },
        { false, Reply::json (200, StandInAccountService::jsonObjectOfSize (140001, R"("status": "success", "artist_name": "B", "photo": "")")),
          "Your profile could not load. Try again." },
        { false, Reply::failing (Reply::Fault::dropBeforeReply), "Your profile could not load. Try again." },
    };
    for (const auto& c : cases)
    {
        f.service.http().enqueue ("POST", c.save ? StandInAccountDocuments::profileSavePath : StandInAccountDocuments::profilePath, c.reply);
        f.editor().requestAccountProfile (c.save, savePayload ("Ada", "", "save-1"));
        ASSERT_TRUE (f.settled());
        EXPECT_EQ (f.profile().message, c.message) << c.reply.status;
        // The saves sent the name Ada and two replies carried other names, so the old name here
        // shows that neither the input nor a refused reply reached the document.
        EXPECT_EQ (f.profile().document["artistName"].toString(), "Ada Lovelace") << c.reply.status;
    }

    // Exactly 140000 bytes is still a profile.
    f.service.http().enqueue ("POST", StandInAccountDocuments::profilePath,
                              Reply::json (200, StandInAccountService::jsonObjectOfSize (140000, R"("status": "success", "artist_name": "B", "photo": "")")));
    f.editor().requestAccountProfile (false, {});
    ASSERT_TRUE (f.settled());
    // The same members were refused at 140001 bytes in the table, so the size alone made the
    // difference.
    EXPECT_EQ (f.profile().document["artistName"].toString(), "B");

    // Without a connection the two calls differ. A save tells the user at once, while a read
    // leaves the profile idle and reports nothing.
    f.processor().setServiceReachable (false);
    f.editor().requestAccountProfile (true, savePayload ("Ada", "", "save-2"));
    EXPECT_EQ (f.profile().message, "Connect to save your profile. Try again when QORM reconnects.");
    f.editor().requestAccountProfile (false, {});
    EXPECT_FALSE (f.profile().busy) << "a read waits silently for the connection";
}

TEST (AccountProfileRequests, OneRequestAtATimeReadOncePerAccountAndNoneForAnEarlierOne)
{
    AccountDocumentsFixture f;

    // The state document asks for the profile of a new account once.
    f.editor().buildWorkspaceState();
    // The second call comes while the first read is running and the third after it has finished.
    // Neither may send another, which the count of one confirms.
    f.editor().buildWorkspaceState();
    EXPECT_TRUE (f.profile().busy);
    ASSERT_TRUE (f.settled());
    f.editor().buildWorkspaceState();
    pumpMessagesFor (100);
    EXPECT_EQ (f.sent (StandInAccountDocuments::profilePath).size(), 1u);

    // A read for this account whose reply comes after another account signed in.
    f.documents.setProfile ({ "Someone Else", "", "" });
    // The changed name marks the coming reply: if it were applied to the wrong account, the
    // document would read Someone Else. Holding replies keeps the read in flight until the account
    // has changed.
    f.documents.holdReplies (true);
    f.editor().requestAccountProfile (false, {});
    f.editor().requestAccountProfile (true, savePayload ("Ada", "", "save-1"));
    // The count of two is the first automatic read plus this one. Waiting for it makes sure the
    // request left under the old account before the sign-in below.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return f.sent (StandInAccountDocuments::profilePath).size() == 2; }));
    EXPECT_TRUE (f.sent (StandInAccountDocuments::profileSavePath).empty()) << "the save behind a running read is dropped";

    f.host.signIn ("tok-other-account");
    f.documents.holdReplies (false);
    f.service.http().releaseStalls();
    // A dropped reply changes nothing that could be waited for, so the test pumps for a fixed
    // time.
    pumpMessagesFor (500);
    // Had the late reply been taken, it would have cleared busy and replaced the name. Both still
    // stand as they were before the sign-in.
    EXPECT_TRUE (f.profile().busy) << "the late reply was dropped";
    EXPECT_EQ (f.profile().document["artistName"].toString(), "Ada Lovelace");
}
} // namespace
