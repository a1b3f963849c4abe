#include "account/PrivateVoices.h"
#include "core/JsonValues.h"
#include "tests/account/AccountDocumentsFixture.h"
#include "tests/account/PngDataUrl.h"
#include "tests/support/JsonFixtures.h"

#include <gtest/gtest.h>

using namespace qorm;
using namespace qorm::test;

namespace
{
constexpr const char* readPath = StandInVoicesAndPayments::readPath;
constexpr const char* changePath = StandInVoicesAndPayments::changePath;
constexpr const char* password = "correct horse battery";
// The general text for outcomes that have none of their own, such as a 500, a broken connection or
// a reply that the parser refuses.
constexpr const char* couldNotFinish = "Your voice request could not finish. Retry with the same action to check its outcome.";

// Parsing and writing again removes differences in spacing, so bodies can be compared as text.
std::string normalised (const std::string& text) { return oneLine (json (juce::String (text))); }

juce::var change (const char* action, int modelId, int revision, const char* requestId,
                  std::initializer_list<std::pair<const char*, juce::var>> extra = {})
{
    // The request id is passed in by the caller, so a test can look for the same id once the
    // change is completed.
    auto object = objectOf ({ { "model_id", modelId }, { "expected_revision", revision }, { "request_id", requestId }, { "action", action } });
    for (const auto& [key, value] : extra)
        object.getDynamicObject()->setProperty (key, value);
    return object;
}

// The password sits beside the change, not inside it. A void one leaves the key out, while an
// empty string is still written, so the two can be tested apart.
juce::var changeCommand (const juce::var& changeObject, const juce::var& userPassword = {})
{
    auto command = objectOf ({ { "action", "privateVoiceChange" }, { "change", changeObject } });
    if (! userPassword.isVoid())
        command.getDynamicObject()->setProperty ("user_password", userPassword);
    return command;
}

// The spaces around the recipient are deliberate: the body expected for this command has them
// trimmed. Voice 5 at revision 1 matches what storedVoices holds.
juce::var shareCommand (const juce::var& userPassword)
{
    return changeCommand (change ("share", 5, 1, "6a1f0c9e-2d3b-4c5d-8e7f-9a0b1c2d3e4f", { { "recipient", " bo@example.com " }, { "minutes", 30 } }),
                          userPassword);
}

// Two voices of the account, both with pictures.
std::string storedVoices (const juce::String& photo)
{
    // Voice 4 is at index 0 and voice 5 at index 1, which the tests rely on when they look into
    // the list. An empty photo serves the tests that are not about pictures.
    return (R"({"status": "success", "voices": [{"model_id": 4, "name": "Alto", "revision": 1, "photo": ")" + photo
            + R"("}, {"model_id": 5, "name": "Bright", "revision": 1, "photo": ")" + photo + R"("}], "has_more": false})").toStdString();
}

struct VoicesFixture : AccountDocumentsFixture
{
    // Returns a reference, so a test that holds on to it sees later changes without asking again.
    const PrivateVoicesState& state() { return processor().getPrivateVoices(); }

    // Makes the request; true when it went out (and has been answered).
    bool send (bool isChange, const juce::var& command)
    {
        // The busy mark right after the call tells whether the command was accepted. No other
        // voice request may be under way, or its mark would be taken for this one's. A refused
        // command returns false at once, without waiting.
        const auto before = service.http().requests().size();
        editor().requestPrivateVoices (isChange, command);
        if (! state().privateVoicesBusy)
            return false;
        EXPECT_TRUE (settled());
        return service.http().requests().size() > before;
    }

    std::string lastBody (const char* path)
    {
        // Gives the latest body for the path, or an empty string when none was sent.
        const auto requests = sent (path);
        return requests.empty() ? std::string() : normalised (requests.back().body);
    }
};

TEST (PrivateVoicesRequests, ACommandThatBreaksARuleSendsNothing)
{
    VoicesFixture f;
    ASSERT_TRUE (f.settled());
    // The access token is part of each expected body, so it is read once the account has settled.
    const auto token = f.token();
    // The repeated character takes two bytes in UTF-8, so 2048 of them make 4096 bytes, which is
    // accepted, and one more letter makes 4097, which is refused. Both are far below 4096
    // characters, which shows that the limit counts bytes.
    const auto passwordOf = [] (int twoByteCharacters, const char* tail)
    { return juce::String::repeatedString (juce::CharPointer_UTF8 ("\xc3\xa9"), twoByteCharacters) + tail; };
    // A model id or a before of 0 is refused, but after_model_id of 0 is sent. Cursors leave in a
    // fixed order whatever the order in the command, and the unknown key "other" is dropped. A
    // password given with an archive is left out of the body.
    const struct
    {
        const char* name;
        bool change;
        juce::var command;
        juce::String body;   // empty: nothing may be sent
        const char* path;
    } cases[] = {
        { "model id 0", false, json (R"({"model_id": 0})"), {}, readPath },
        { "model id as text", false, json (R"({"model_id": "4"})"), {}, readPath },
        { "before 0", false, json (R"({"before": 0})"), {}, readPath },
        { "a usage cursor with +", false, json (R"({"before_usage": "ab+c"})"), {}, readPath },
        { "an empty usage cursor", false, json (R"({"before_usage": ""})"), {}, readPath },
        { "after model id 0 is sent", false, json (R"({"action": "privateVoiceRead", "after_model_id": 0})"),
          R"({"after_model_id": 0, "access_token": ")" + token + "\"}", readPath },
        { "every cursor, in order", false, json (R"({"after_model_id": 9, "before_usage": "u-1_A", "before": 12, "model_id": 4, "other": 1})"),
          R"({"model_id": 4, "before": 12, "before_usage": "u-1_A", "after_model_id": 9, "access_token": ")" + token + "\"}", readPath },
        { "a share without a password", true, shareCommand ({}), {}, changePath },
        { "a share with an empty password", true, shareCommand (""), {}, changePath },
        { "a share with a password of 4097 bytes", true, shareCommand (passwordOf (2048, "a")), {}, changePath },
        { "a share with a password of 4096 bytes", true, shareCommand (passwordOf (2048, "")),
          R"({"user_password": ")" + passwordOf (2048, "") + R"(", "change": {"model_id": 5, "expected_revision": 1, "request_id":
              "6a1f0c9e-2d3b-4c5d-8e7f-9a0b1c2d3e4f", "action": "share", "recipient": "bo@example.com", "minutes": 30}, "access_token": ")"
              + token + "\"}", changePath },
        { "a change refused by its rules", true, changeCommand (change ("archive", 0, 1, "6a1f0c9e-2d3b-4c5d-8e7f-9a0b1c2d3e4f")), {}, changePath },
        { "an archive carries no password", true, changeCommand (change ("archive", 5, 1, "6a1f0c9e-2d3b-4c5d-8e7f-9a0b1c2d3e4f"), password),
          R"({"change": {"model_id": 5, "expected_revision": 1, "request_id": "6a1f0c9e-2d3b-4c5d-8e7f-9a0b1c2d3e4f", "action": "archive"},
              "access_token": ")" + token + "\"}", changePath },
    };
    for (const auto& c : cases)
    {
        // Cleared for each case, so the body looked at below cannot be one from an earlier case.
        f.service.http().clearRequests();
        const bool went = f.send (c.change, c.command);
        EXPECT_EQ (went, c.body.isNotEmpty()) << c.name;
        // Busy is false in both outcomes: a refused command never sets it for good, and a sent one
        // has been answered. The requested mark is expected either way.
        EXPECT_FALSE (f.state().privateVoicesBusy) << c.name;
        EXPECT_TRUE (f.state().privateVoicesRequested) << c.name;
        if (c.body.isNotEmpty())
        {
            EXPECT_EQ (f.lastBody (c.path), oneLine (json (c.body))) << c.name;
        }
    }
    EXPECT_TRUE (f.voices.violations().empty());
}

TEST (PrivateVoicesRequests, AChangePatchesTheListAndReloadsTheCatalogue)
{
    VoicesFixture f;
    const auto photo = pngPhoto();
    f.voices.setPrivateVoices (storedVoices (photo));
    ASSERT_TRUE (f.settled());

    // The first state build of the account reads the list once.
    f.processor().getPrivateVoices().rebind ({});
    f.editor().buildWorkspaceState();
    ASSERT_TRUE (f.settled());
    // A second build must not read again, which is why exactly one read is counted below.
    f.editor().buildWorkspaceState();
    ASSERT_TRUE (f.settled());
    EXPECT_EQ (f.sent (readPath).size(), 1u);
    ASSERT_EQ (f.state().privateVoicesList["voices"][1]["photo"].toString(), photo);

    // A targeted read fills the detail alone.
    ASSERT_TRUE (f.send (false, json (R"({"model_id": 4})")));
    EXPECT_EQ ((int) f.state().privateVoicesDetail["voices"][0]["model_id"], 4);
    // The list still has both voices, so the reply about a single voice did not replace it.
    EXPECT_EQ (f.state().privateVoicesList["voices"].size(), 2);

    // Filled beforehand, so that the empty owner and models found later show that the change
    // dropped them.
    f.processor().setPersonalModels ({ json (R"([{"id": "m5"}])"), false, {}, f.token() });
    const auto displayGeneration = f.processor().getModelDisplay().generation();

    // In upper case, to show that the completed request carries the id exactly as the page gave it
    // and the page can match it.
    constexpr const char* requestId = "9C1D2E3F-4A5B-4C6D-8E7F-0A1B2C3D4E5F";
    ASSERT_TRUE (f.send (true, changeCommand (change ("archive", 5, 1, requestId))));
    const auto& state = f.state();
    EXPECT_EQ (state.privateVoicesMessage, "");
    EXPECT_EQ (state.privateVoicesCompletedRequest, requestId);
    // Voice 5 was changed at revision 1, so the reply brings revision 2. Its list entry is
    // replaced in place at index 1, with the picture emptied, while voice 4 keeps its own.
    const auto changed = state.privateVoicesDetail["voices"][0];
    EXPECT_EQ ((int) changed["revision"], 2);
    EXPECT_EQ (changed["photo"].toString(), photo) << "the detail keeps the reply whole";
    EXPECT_EQ (oneLine (state.privateVoicesList["voices"][1]), oneLine (withMember (changed, "photo", ""))) << "the list takes a photo-less copy";
    EXPECT_EQ (state.privateVoicesList["voices"][0]["photo"].toString(), photo) << "other voices stay as they were";
    // A higher generation shows that the change also renewed the model display.
    EXPECT_GT (f.processor().getModelDisplay().generation(), displayGeneration);
    EXPECT_EQ (f.processor().getPersonalModels().owner, "");
    EXPECT_EQ (f.processor().getPersonalModels().models.size(), 0);

    // The page sees the same, in its order.
    const auto page = f.editor().buildWorkspaceState();
    EXPECT_TRUE ((bool) page["nativePrivateVoices"]);
    EXPECT_EQ (memberNames (page["privateVoices"]).joinIntoString (","), "list,detail,busy,message,completedRequest,readOnly");
    EXPECT_EQ (page["privateVoices"]["completedRequest"].toString(), requestId);
    EXPECT_TRUE (f.voices.violations().empty());
}

// Builds an acceptable reply of exactly that many bytes, all of them ASCII. The head takes 44 and
// the closing quote and brace 2, so 256000 bytes need 255954 fillers. The size must be at least
// 46.
juce::String padded (int bytes)
{
    const juce::String head (R"({"status": "success", "voices": [], "pad": ")");
    return head + juce::String::repeatedString ("x", bytes - head.length() - 2) + "\"}";
}

TEST (PrivateVoicesRequests, AFailedRequestKeepsTheDocumentsAndSaysWhy)
{
    VoicesFixture f;
    f.voices.setPrivateVoices (storedVoices (""));
    // Loads a list first, because the cases below check that a failure leaves it untouched.
    ASSERT_TRUE (f.send (false, {}));
    const auto list = oneLine (f.state().privateVoicesList);
    ASSERT_NE (list, "null");

    const auto archive = changeCommand (change ("archive", 4, 1, "6a1f0c9e-2d3b-4c5d-8e7f-9a0b1c2d3e4f"));
    const auto stale = changeCommand (change ("archive", 4, 7, "6a1f0c9e-2d3b-4c5d-8e7f-9a0b1c2d3e4f"));
    // The message is put into the JSON without escaping, so it must not contain quotes or
    // backslashes.
    const auto withMessage = [] (int status, const char* message)
    { return Reply::json (status, std::string (R"({"status": "error", "message": ")") + message + "\"}"); };
    // A service text is shown only for a change, and only when it is one the program knows: the
    // sentence with a full stop under 403 appears as it is, while the one ending in "!" under 400
    // gives the general text. A read with the same 403 gets a message chosen by its status. Of the
    // transport cases, 256001 bytes is one over the limit, and the cut reply breaks off after its
    // start has arrived.
    const struct
    {
        const char* name;
        bool change;
        juce::var command;
        std::optional<Reply> scripted;   // else the stand-in answers
        juce::String message;
    } cases[] = {
        { "a wrong password", true, shareCommand ("wrong"), {}, "Incorrect password. Please try again." },
        { "a stale revision", true, stale, {}, "This voice changed. Reload its details before saving." },
        { "a service text of a change", true, archive, withMessage (403, "You already own this voice."), "You already own this voice." },
        { "a service text of another kind", true, archive, withMessage (400, "You already own this voice!"), couldNotFinish },
        { "a read shows no service text", false, {}, withMessage (403, "You already own this voice."), "Only this voice's owner can manage it." },
        { "401", false, {}, withMessage (401, "expired"), "Sign in again to manage your voices." },
        { "404", false, {}, Reply::json (404, "{}"), "Private voice management is not available on this server yet." },
        { "405 of a change", true, archive, Reply::json (405, "{}"), "Private voice management is not available on this server yet." },
        { "500", false, {}, Reply::json (500, "{}"), couldNotFinish },
        { "a refused document", false, {}, Reply::json (200, R"({"status": "success", "voices": [{"photo": 1}]})"), couldNotFinish },
        { "a reply over 256000 bytes", false, {}, Reply::json (200, padded (256001).toStdString()), couldNotFinish },
        { "a reply cut short", false, {}, Reply::failing (Reply::Fault::dropMidBody, 20, 200, padded (400).toStdString()), couldNotFinish },
        { "no connection", false, {}, Reply::failing (Reply::Fault::dropBeforeReply), couldNotFinish },
    };
    for (const auto& c : cases)
    {
        // The scripted reply is queued just before the request, on the path this case will use, so
        // it answers this request and not a later one.
        if (c.scripted.has_value())
            f.service.http().enqueue ("POST", c.change ? changePath : readPath, *c.scripted);
        ASSERT_TRUE (f.send (c.change, c.command)) << c.name;
        EXPECT_EQ (f.state().privateVoicesMessage, c.message) << c.name;
        EXPECT_EQ (oneLine (f.state().privateVoicesList), list) << c.name;
        // A failed change must not be reported as completed, or the page would take it as done.
        EXPECT_EQ (f.state().privateVoicesCompletedRequest, "") << c.name;
    }

    // A reply of exactly 256000 bytes is read.
    f.service.http().enqueue ("POST", readPath, Reply::json (200, padded (256000).toStdString()));
    // This also shows recovery: success clears the message left by the last failure, and the empty
    // list replaces the kept one.
    ASSERT_TRUE (f.send (false, {}));
    EXPECT_EQ (f.state().privateVoicesMessage, "");
    EXPECT_EQ (f.state().privateVoicesList["voices"].size(), 0);
}

TEST (PrivateVoicesRequests, SignOutEmptiesTheStateAndDropsTheReplyInFlight)
{
    VoicesFixture f;
    f.voices.setPrivateVoices (storedVoices (""));
    // Two reads fill the list and the detail, so both have something to lose at sign-out. They are
    // also the first two of the three requests counted below.
    ASSERT_TRUE (f.send (false, {}));
    ASSERT_TRUE (f.send (false, json (R"({"model_id": 5})")));

    f.voices.holdReplies (true);
    // Called directly, because send would wait for a reply that is being held back.
    f.editor().requestPrivateVoices (false, {});
    ASSERT_TRUE (f.state().privateVoicesBusy);
    f.editor().requestPrivateVoices (false, json (R"({"model_id": 4})"));
    // The third read has to reach the service before sign-out, otherwise no reply would be in
    // flight to drop.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return f.sent (readPath).size() == 3; }));

    // Signing out comes before the release, so the reply arrives when its account is already gone.
    f.editor().signOut();
    f.voices.holdReplies (false);
    f.service.http().releaseStalls();
    // Nothing signals that a reply was ignored, so the test waits a fixed time and then looks for
    // traces of it.
    pumpMessagesFor (500);
    EXPECT_EQ (f.sent (readPath).size(), 3u) << "the busy read dropped the second one";

    const auto& state = f.state();
    EXPECT_EQ (state.privateVoicesOwner, "");
    EXPECT_TRUE (state.privateVoicesList.isVoid() && state.privateVoicesDetail.isVoid()) << "the late reply stored nothing";
    EXPECT_FALSE (state.privateVoicesBusy);
    EXPECT_FALSE (state.privateVoicesRequested);
    // The page gets null documents and empty texts but still every key, so it need not deal with
    // missing ones.
    EXPECT_EQ (oneLine (f.editor().buildWorkspaceState()["privateVoices"]),
               normalised (R"({"list": null, "detail": null, "busy": false, "message": "", "completedRequest": "", "readOnly": false})"));

    // Signed out, nothing goes out at all.
    f.editor().requestPrivateVoices (false, {});
    // The reference still follows the live state, so this shows the mark after the new call:
    // without an account the request never starts.
    EXPECT_FALSE (state.privateVoicesBusy);
}

TEST (PrivateVoicesRequests, TheSharePasswordReachesTheServiceAlone)
{
    VoicesFixture f;
    f.voices.setPrivateVoices (storedVoices (""));
    ASSERT_TRUE (f.send (false, {}));

    // Joins all that could hold on to the password, namely the state built for the page, both
    // documents, the message and the completed id, so that one search covers them.
    const auto kept = [&]
    {
        const auto& s = f.state();
        return oneLine (f.editor().buildWorkspaceState()) + oneLine (s.privateVoicesList) + oneLine (s.privateVoicesDetail)
               + s.privateVoicesMessage.toStdString() + s.privateVoicesCompletedRequest.toStdString();
    };
    // The wrong password takes the failure path and the right one the success path, and neither
    // may leave it behind. The right one comes last because the checks after the loop expect its
    // result.
    for (const auto* given : { "wrong horse battery", password })
    {
        ASSERT_TRUE (f.send (true, shareCommand (given)));
        // Finding the password in the sent body proves that it was in use, so not finding it
        // elsewhere means something.
        EXPECT_EQ (juce::JSON::parse (juce::String (f.sent (changePath).back().body))["user_password"].toString(), given);
        EXPECT_EQ (kept().find (given), std::string::npos) << given;
    }
    EXPECT_EQ (f.state().privateVoicesMessage, "");
    // Voice 5 went from revision 1 to 2, so the second share really took effect.
    EXPECT_EQ ((int) f.state().privateVoicesDetail["voices"][0]["revision"], 2);

    // Wiping a body's text clears every copy that shares it.
    juce::String body = juce::String ("{\"user_password\": \"") + password + "\"}";
    // A copied juce::String points to the same characters until one of the two is modified. Merely
    // emptying the first would leave the password readable here, so the wipe has to overwrite the
    // shared characters themselves.
    const auto copy = body;
    wipeText (body);
    EXPECT_TRUE (body.isEmpty());
    EXPECT_FALSE (copy.contains (password));
}
} // namespace
