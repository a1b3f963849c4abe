/*
 * Drives the workspace view's file slot through a page double: a drop fills the slot and tells the
 * page a token, and reads with that token return the file in Base64 parts followed by a done
 * event. SlotSession joins these steps, and its drop and read clear the recorded events before
 * acting, so what they return belongs to that one call. The tests cover what empties the slot,
 * which requests are refused with or without an answer, the drop policy and drag events. The last
 * one sends mutated requests and checks the slot's rules after each.
 */
#include "core/UuidText.h"
#include "tests/support/TempHome.h"
#include "tests/workspace/WorkspacePageSession.h"

#include <gtest/gtest.h>

#include <limits>

namespace qorm
{
namespace
{
using test::json;
using test::memberNames;
using test::objectOf;
using Form = test::WorkspacePageDouble::Form;

constexpr const char* sessionChanged = "This session changed. Choose your reference again.";
constexpr const char* unreadable = "Could not read the clip. Choose an audio file or try dropping it again.";
// 20 * 1024 * 1024 bytes, the largest size taken: the rows below accept a file of 20971520 bytes
// and refuse one of 20971521.
constexpr juce::int64 limit = 20971520;

// A presented, shown page whose state has clone.uploadGeneration 4, and files to drop.
struct SlotSession : test::WorkspacePageSession
{
    test::TempHome home;

    SlotSession()
    {
        // Set before the page is presented, so the first drop is already taken under generation 4.
        state = json (R"({"version": 1, "clip": {"id": "clip-1"}, "clone": {"uploadGeneration": 4}})");
        presentShown();
    }

    juce::File fileOf (const juce::String& name, juce::int64 size)
    {
        // The bytes repeat every 251, while a part of 196608 bytes is 783 * 251 + 75 long, so
        // neighbouring parts start at different points of the pattern. A part that is repeated or
        // swapped therefore changes the joined bytes.
        juce::MemoryBlock bytes ((size_t) size);
        for (juce::int64 i = 0; i < size; ++i)
            bytes[(size_t) i] = (char) (i * 7 % 251);
        const auto file = home.folder().getChildFile (name);
        EXPECT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        return file;
    }

    juce::var drop (const juce::StringArray& paths, const juce::String& hookError = {})
    {
        // Earlier events go first, so the single event counted below is this drop's. It is looked
        // for without running the message loop: the slot has to answer before onFilesDropped
        // returns.
        page->clear();
        view->onFilesDropped (paths, hookError);
        const auto sent = page->eventsNamed ("qormWorkspaceFileDrop");
        EXPECT_EQ (sent.size(), 1u);
        EXPECT_EQ (sent.back().form, Form::visibleOnly);
        return sent.back().payload;
    }

    juce::var readRequest (const juce::var& token, const juce::var& requestId = juce::Uuid().toDashedString())
    {
        // The document and presentation ids are read at the time of the call, so a request built
        // earlier does not follow a later page session.
        return objectOf ({ { "requestId", requestId }, { "documentId", lifecycle().documentId },
                           { "presentationId", presentationId() }, { "token", token } });
    }

    std::vector<juce::var> read (const juce::var& request)
    {
        page->clear();
        EXPECT_TRUE (page->call ("qormWorkspaceFileDropRead", { request }).has_value()) << "answered at once";
        std::vector<juce::var> results;
        for (const auto& event : page->eventsNamed ("qormWorkspaceFileDropReadResult"))
            results.push_back (event.payload);
        return results;
    }

    // A juce::String would also convert to juce::var, so without this overload a bare token would
    // be sent as if it were the whole request.
    std::vector<juce::var> read (const juce::String& token) { return read (readRequest (token)); }
};

juce::MemoryBlock joinedParts (const std::vector<juce::var>& results)
{
    juce::MemoryOutputStream out;
    for (const auto& part : results)
        if (part.hasProperty ("data"))
        {
            // Offsets must match the bytes joined so far, so a gap, an overlap or a wrong order
            // fails here. The done event has no data and is passed over.
            EXPECT_EQ ((juce::int64) part["offset"], (juce::int64) out.getDataSize());
            EXPECT_TRUE (juce::Base64::convertFromBase64 (out, part["data"].toString()));
        }
    return out.getMemoryBlock();
}

TEST (FileSlot, DropsFillOrEmptyTheSlot)
{
    struct Row
    {
        const char* what;
        std::function<juce::StringArray (SlotSession&)> paths;
        const char* hookError;
        const char* error;   // nullptr: the file is taken
    };
    // In the last row the file itself could be taken, so its error shows that a message from the
    // hook wins over a readable file. An empty hook error leaves the decision to the paths.
    const Row rows[] = {
        { "a file of exactly 20 MiB", [] (SlotSession& s) { return juce::StringArray (s.fileOf ("full.wav", limit).getFullPathName()); }, "", nullptr },
        { "one byte more", [] (SlotSession& s) { return juce::StringArray (s.fileOf ("over.wav", limit + 1).getFullPathName()); }, "",
          "This file is larger than 20 MB. Choose a smaller recording to select a section." },
        { "two files", [] (SlotSession& s) { return juce::StringArray (s.fileOf ("a.wav", 10).getFullPathName(), s.fileOf ("b.wav", 10).getFullPathName()); }, "",
          "Choose one reference clip at a time." },
        { "an empty file", [] (SlotSession& s) { return juce::StringArray (s.fileOf ("empty.wav", 0).getFullPathName()); }, "",
          "This file is empty. Choose a different audio file." },
        { "a folder", [] (SlotSession& s) { return juce::StringArray (s.home.folder().getFullPathName()); }, "", unreadable },
        { "no file", [] (SlotSession&) { return juce::StringArray(); }, "", unreadable },
        { "an empty path", [] (SlotSession&) { return juce::StringArray (""); }, "", unreadable },
        { "a relative path", [] (SlotSession&) { return juce::StringArray ("clip.wav"); }, "", unreadable },
        { "the hook's own error", [] (SlotSession& s) { return juce::StringArray (s.fileOf ("fine.wav", 10).getFullPathName()); },
          "The drop could not be read.", "The drop could not be read." },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        SlotSession s;
        // The slot is filled first, so that a failing row shows it being emptied and a succeeding
        // row shows the token being replaced.
        const auto before = s.drop (juce::StringArray (s.fileOf ("earlier.wav", 300).getFullPathName()));
        ASSERT_TRUE (before.hasProperty ("token"));

        const auto paths = row.paths (s);
        const auto payload = s.drop (paths, row.hookError);
        EXPECT_EQ (payload["documentId"].toString(), s.lifecycle().documentId);
        EXPECT_EQ (payload["presentationId"].toString(), s.presentationId());

        if (row.error != nullptr)
        {
            EXPECT_EQ (memberNames (payload), juce::StringArray ("documentId", "presentationId", "error"));
            EXPECT_EQ (payload["error"].toString(), row.error);
            EXPECT_TRUE (s.view->fileSlotToken().isEmpty()) << "a failed drop leaves the slot empty";
            EXPECT_EQ (s.view->fileSlotBytes().getSize(), 0u);
            EXPECT_EQ (s.read (before["token"].toString())[0]["error"].toString(), sessionChanged);
            continue;
        }

        EXPECT_EQ (memberNames (payload), juce::StringArray ("documentId", "presentationId", "token", "name", "size"));
        EXPECT_EQ (payload["name"].toString(), "full.wav");
        EXPECT_EQ ((juce::int64) payload["size"], limit);
        const auto token = payload["token"].toString();
        EXPECT_EQ (token, s.view->fileSlotToken());
        EXPECT_EQ (juce::Uuid (token).toDashedString(), token);
        EXPECT_NE (token, before["token"].toString()) << "a new drop replaces the token";
        EXPECT_EQ (s.view->fileSlotUploadGeneration(), 4);

        const auto results = s.read (token);
        // 20971520 / 196608 is about 106.67: 106 full parts, one of 131072 bytes, and the done
        // event.
        ASSERT_EQ (results.size(), 108u) << "107 parts, then done";
        EXPECT_TRUE ((bool) results.back()["done"]);
        juce::MemoryBlock expected;
        EXPECT_TRUE (juce::File (paths[0]).loadFileAsData (expected));
        EXPECT_TRUE (joinedParts (results) == expected) << "the file exactly";
        EXPECT_EQ (s.read (before["token"].toString())[0]["error"].toString(), sessionChanged) << "the replaced file's token";
    }
}

TEST (FileSlot, AFileIsReadInPartsThenDone)
{
    SlotSession s;
    const auto token = s.drop (juce::StringArray (s.fileOf ("take.wav", 400000).getFullPathName()))["token"].toString();
    const auto requestId = juce::Uuid().toDashedString();

    for (int pass = 0; pass < 2; ++pass)   // the slot keeps the file for another read
    {
        const auto results = s.read (s.readRequest (token, requestId));
        ASSERT_EQ (results.size(), 4u);
        // 400000 is 2 * 196608 + 6784. A full part is a multiple of 3 bytes, so its Base64 has no
        // padding: 196608 / 3 * 4 = 262144. The last part takes 2262 groups of 4 characters, which
        // is 9048.
        const juce::int64 offsets[] = { 0, 196608, 393216 };
        const int lengths[] = { 262144, 262144, 9048 };   // Base64 of 196608, 196608 and 6784 bytes
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_EQ (memberNames (results[(size_t) i]), juce::StringArray ("offset", "data", "requestId")) << "no size";
            EXPECT_EQ ((juce::int64) results[(size_t) i]["offset"], offsets[i]);
            EXPECT_EQ (results[(size_t) i]["data"].toString().length(), lengths[i]);
            EXPECT_EQ (results[(size_t) i]["requestId"].toString(), requestId);
        }
        EXPECT_EQ (test::oneLine (results[3]), test::oneLine (objectOf ({ { "done", true }, { "requestId", requestId } })));
        EXPECT_TRUE (joinedParts (results) == s.view->fileSlotBytes());
    }

    // Hidden, the events are not delivered.
    s.view->setVisible (false);
    // read clears the earlier events, so the loop below sees just those sent while the view is
    // hidden.
    s.read (token);
    for (const auto& event : s.page->eventsNamed ("qormWorkspaceFileDropReadResult"))
        EXPECT_FALSE (event.delivered);
}

TEST (FileSlot, ReadsOfAnotherFileOrPageAreRefused)
{
    struct Row
    {
        const char* what;
        std::function<juce::var (SlotSession&, const juce::String& token)> request;
        bool answered;   // false: ends silently
    };
    // Makes a request that is valid but for one member, so a refusal can be put down to that
    // member. The key is held as a pointer and needs a string that lives on, such as the literals
    // below.
    const auto with = [] (const char* key, juce::var value)
    {
        return [key, value] (SlotSession& s, const juce::String& token)
        {
            auto request = s.readRequest (token);
            request.getDynamicObject()->setProperty (key, value);
            return request;
        };
    };
    // A request whose id is a proper UUID gets an error event carrying that id. Without such an id
    // there is nothing the page could match an answer to, so the read ends silently.
    const Row rows[] = {
        { "another token", with ("token", juce::Uuid().toDashedString()), true },
        { "no token", with ("token", juce::var()), true },
        { "another document", with ("documentId", "doc-0"), true },
        { "another presentation", with ("presentationId", juce::Uuid().toString()), true },
        { "a request id of 35 characters", with ("requestId", juce::Uuid().toDashedString().dropLastCharacters (1)), false },
        { "the nil id", with ("requestId", "00000000-0000-0000-0000-000000000000"), false },
        { "a number for an id", with ("requestId", 12345), false },
        { "not an object", [] (SlotSession&, const juce::String&) { return juce::var ("read"); }, false },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        SlotSession s;
        const auto token = s.drop (juce::StringArray (s.fileOf ("take.wav", 1000).getFullPathName()))["token"].toString();
        const auto request = row.request (s, token);
        const auto results = s.read (request);
        if (! row.answered)
        {
            EXPECT_TRUE (results.empty());
            continue;
        }
        ASSERT_EQ (results.size(), 1u);
        EXPECT_EQ (test::oneLine (results[0]),
                   test::oneLine (objectOf ({ { "error", sessionChanged }, { "requestId", request["requestId"] } })));
        EXPECT_EQ (s.view->fileSlotToken(), token) << "a refused read leaves the file";
    }
}

TEST (FileSlot, AChangedUploadGenerationEndsTheFile)
{
    SlotSession s;
    const auto token = s.drop (juce::StringArray (s.fileOf ("take.wav", 1000).getFullPathName()))["token"].toString();

    // The state moves to generation 5 but is not published yet. The read already refuses, because
    // the file was taken under 4, while the slot itself is emptied by the publish.
    s.state = json (R"({"version": 1, "clip": {"id": "clip-1"}, "clone": {"uploadGeneration": 5}})");
    EXPECT_EQ (s.read (token)[0]["error"].toString(), sessionChanged) << "refused before any publish";
    EXPECT_EQ (s.view->fileSlotToken(), token);
    s.view->publishWorkspaceState (false);
    EXPECT_TRUE (s.view->fileSlotToken().isEmpty());
    EXPECT_EQ (s.view->fileSlotUploadGeneration(), -1);

    // A state without the generation counts as -1, so a file taken under it stays.
    s.state = json (R"({"version": 1, "clip": {"id": "clip-1"}, "clone": {}})");
    // Slot and state both give -1 here, so the publish finds no change and keeps the file. An
    // empty slot also reports -1, so the token is what tells whether a file is held.
    const auto kept = s.drop (juce::StringArray (s.fileOf ("take.wav", 1000).getFullPathName()))["token"].toString();
    EXPECT_EQ (s.view->fileSlotUploadGeneration(), -1);
    s.view->publishWorkspaceState (true);
    EXPECT_EQ (s.view->fileSlotToken(), kept);
    // 1000 bytes fit in one part, so that part and done make two.
    EXPECT_EQ (s.read (kept).size(), 2u);

    // A new page session and a deactivation empty the slot.
    s.view->resetPageSession();
    EXPECT_TRUE (s.view->fileSlotToken().isEmpty());
    s.drop (juce::StringArray (s.fileOf ("take.wav", 1000).getFullPathName()));
    ASSERT_TRUE (s.view->fileSlotToken().isNotEmpty());
    s.view->deactivate();
    EXPECT_TRUE (s.view->fileSlotToken().isEmpty());
}

TEST (FileSlot, ThePolicySetsTheFlagAndTheBounds)
{
    SlotSession s;
    // enabled is a juce::var and bounds is JSON text so that the rows can send wrong types and
    // shapes. The ids are read at each call and so name the page as it is then.
    const auto policy = [&s] (const juce::var& enabled, const char* bounds)
    {
        return objectOf ({ { "documentId", s.lifecycle().documentId }, { "presentationId", s.presentationId() },
                           { "enabled", enabled }, { "bounds", json (bounds) } });
    };
    // The call is answered even when the policy is ignored; what was applied has to be read from
    // the view.
    const auto apply = [&s] (const juce::var& request) { EXPECT_TRUE (s.page->call ("qormWorkspaceFileDropPolicy", { request }).has_value()); };

    apply (policy (true, R"({"x": 10, "y": 20.5, "width": 300, "height": 40})"));
    EXPECT_TRUE (s.view->isFileDropEnabled());
    EXPECT_EQ (s.view->getFileDropBounds(), juce::Rectangle<float> (10.0f, 20.5f, 300.0f, 40.0f));
    EXPECT_TRUE (s.view->makeFileDropHooks().isInterested());
    s.view->setVisible (false);
    EXPECT_FALSE (s.view->makeFileDropHooks().isInterested()) << "only while shown";
    s.view->setVisible (true);

    // Flag and bounds are judged apart. Bounds with a missing member, a string, a non-positive
    // size or a value too large for a float (1e300, against about 3.4e38) become empty while
    // enabled still applies. enabled has to be a real true: 1 and "true" turn the flag off.
    const struct
    {
        juce::var enabled;
        const char* bounds;
        bool enabledAfter;
    } rows[] = {
        { true, R"({"x": 10, "y": 20, "width": 0, "height": 40})", true },
        { true, R"({"x": 10, "y": 20, "width": 300, "height": -1})", true },
        { true, R"({"x": "10", "y": 20, "width": 300, "height": 40})", true },
        { true, R"({"x": 10, "y": 20, "width": 1e300, "height": 40})", true },
        { true, R"({"x": 10, "y": 20, "width": 300})", true },
        { true, R"([10, 20, 300, 40])", true },
        { 1, R"({"x": 10, "y": 20, "width": 0, "height": 40})", false },
        { "true", R"({})", false },
        { juce::var(), R"({})", false },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.bounds);
        apply (policy (row.enabled, row.bounds));
        EXPECT_EQ (s.view->isFileDropEnabled(), row.enabledAfter);
        EXPECT_TRUE (s.view->getFileDropBounds().isEmpty());
        // isEmpty alone would also accept 10, 20, 0, 40, so this asks for the default rectangle at
        // the origin.
        EXPECT_EQ (s.view->getFileDropBounds(), juce::Rectangle<float>());
    }

    // Another page's policy, or one before the presentation, is ignored.
    apply (policy (true, R"({"x": 1, "y": 2, "width": 3, "height": 4})"));
    auto other = policy (false, R"({})");
    other.getDynamicObject()->setProperty ("documentId", "doc-0");
    apply (other);
    EXPECT_TRUE (s.view->isFileDropEnabled());
    s.view->invalidatePage();   // a new session clears the policy; presented again only after a state
    EXPECT_FALSE (s.view->isFileDropEnabled());
    EXPECT_TRUE (s.view->getFileDropBounds().isEmpty());
    apply (policy (true, R"({"x": 1, "y": 2, "width": 3, "height": 4})"));
    EXPECT_FALSE (s.view->isFileDropEnabled());
}

TEST (FileSlot, DragsAreReportedToThePage)
{
    SlotSession s;
    const auto hooks = s.view->makeFileDropHooks();
    EXPECT_FALSE (hooks.isInterested()) << "no policy yet";
    hooks.drag (true);
    hooks.drag (false);
    const auto drags = s.page->eventsNamed ("qormWorkspaceFileDrag");
    ASSERT_EQ (drags.size(), 2u);
    EXPECT_EQ (test::oneLine (drags[0].payload),
               test::oneLine (objectOf ({ { "documentId", s.lifecycle().documentId }, { "presentationId", s.presentationId() }, { "active", true } })));
    EXPECT_FALSE ((bool) drags[1].payload["active"]);
    EXPECT_EQ (drags[0].form, Form::visibleOnly);

    // The hooks outlive the view harmlessly.
    s.view.reset();
    EXPECT_FALSE (hooks.isInterested());
    hooks.filesDropped (juce::StringArray ("/nowhere.wav"), {});
}
} // namespace
} // namespace qorm

namespace qorm
{
namespace
{
// Page payloads are outside input: mutated versions of valid requests to the slot's,
// the public resources' and the recording's native functions never throw, and leave
// the slot and the policy well formed.
TEST (FileSlotPagePayloads, MutatedRequestsKeepTheSlotWellFormed)
{
    SlotSession s;
    s.state.getDynamicObject()->setProperty ("nativeReferenceRecording", true);
    int inputRequests = 0;
    s.view->requestReferenceInput = [&inputRequests] (auto, auto) { ++inputRequests; };
    s.view->setReferenceRecording = [] (bool) {};
    const auto token = s.drop (juce::StringArray (s.fileOf ("take.wav", 5000).getFullPathName()))["token"].toString();
    const auto documentId = s.lifecycle().documentId, presentationId = s.presentationId();
    const auto requestId = juce::Uuid().toDashedString();

    const std::pair<const char*, juce::var> valid[] = {
        { "qormWorkspaceFileDropRead", objectOf ({ { "requestId", requestId }, { "documentId", documentId },
                                                   { "presentationId", presentationId }, { "token", token } }) },
        { "qormWorkspaceFileDropPolicy", objectOf ({ { "documentId", documentId }, { "presentationId", presentationId }, { "enabled", true },
                                                     { "bounds", json (R"({"x": 1, "y": 2, "width": 30, "height": 40})") } }) },
        { "qormWorkspacePublicResource", objectOf ({ { "version", 1 }, { "documentId", documentId }, { "key", "library" },
                                                     { "value", json (R"({"document": {}})") } }) },
        { "qormWorkspaceReferenceRecord", objectOf ({ { "action", "start" }, { "requestId", requestId } }) },
    };
    // The ids and the token in use are among the values, so a mutation can also put a valid value
    // under the wrong key. The keys below cover all four functions, so a request can gain a member
    // that belongs to another one.
    const juce::var values[] = {
        juce::var(), true, false, 0, -1, 1, 36, (juce::int64) 1 << 40, 1.5, std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::infinity(), -1.0e300, "", "x", "true", "1", requestId, "00000000-0000-0000-0000-000000000000",
        documentId, presentationId, token, json (R"([1, "a"])"), json ("{}"), json (R"({"x": 1, "y": 1, "width": 1, "height": 1})"),
    };
    const char* keys[] = { "requestId", "documentId", "presentationId", "token", "enabled", "bounds", "version", "key", "value", "action" };

    // A fixed seed gives the same sequence on each run, so a failure can be repeated.
    juce::Random random (53);
    int served = 0, applied = 0;
    const auto pick = [&random] (const auto& array) -> const auto& { return array[random.nextInt ((int) std::size (array))]; };
    for (int i = 0; i < 3000; ++i)
    {
        const auto& [function, base] = pick (valid);
        // Copies of a juce::var share their object, so without the clone a change would stay in
        // the table and later rounds would start from a damaged request.
        auto payload = base.clone();
        // One to three changes: nextInt (3) gives 0 to 2, plus 1. About one in five removes the
        // member, the rest set it.
        for (int changes = random.nextInt (3) + 1; --changes >= 0;)
        {
            const auto* key = pick (keys);
            if (random.nextInt (5) == 0)
                payload.getDynamicObject()->removeProperty (key);
            else
                payload.getDynamicObject()->setProperty (key, pick (values).clone());
        }
        // Comes after the changes because these need an object, and a plain value has no dynamic
        // object to change.
        if (random.nextInt (20) == 0)
            payload = pick (values).clone();

        s.page->clear();
        const auto before = s.commands.size();
        s.page->call (function, random.nextInt (30) == 0 ? juce::Array<juce::var>() : juce::Array<juce::var> { payload });

        // Token and bytes come and go together: a token without bytes, or the reverse, would be a
        // half-filled slot.
        EXPECT_EQ (s.view->fileSlotToken().isEmpty(), s.view->fileSlotBytes().isEmpty());
        const auto bounds = s.view->getFileDropBounds();
        EXPECT_TRUE (bounds == juce::Rectangle<float>() || (bounds.isFinite() && bounds.getWidth() > 0.0f && bounds.getHeight() > 0.0f));
        for (const auto& result : s.page->eventsNamed ("qormWorkspaceFileDropReadResult"))
        {
            // For a payload that is not an object the id reads as empty text, which is no valid
            // UUID, so such a request may not be answered at all.
            EXPECT_EQ (result.payload["requestId"].toString(), payload["requestId"].toString());
            EXPECT_TRUE (isNonNilUuidText (result.payload["requestId"].toString()));
            served += result.payload.hasProperty ("done") ? 1 : 0;
        }
        // Counts rounds that end with the flag on, not policies taken: the flag stays on until
        // another policy turns it off.
        applied += s.view->isFileDropEnabled() ? 1 : 0;
        for (auto c = before; c < s.commands.size(); ++c)
            EXPECT_EQ (s.commands[c]["action"].toString(), "cachePublicResource");
        if (s.view->getReferenceRecordingSession().isRecording())
            s.view->getReferenceRecordingSession().cancel (false);
    }
    // Each function is picked about 750 times. These floors fail if the mutations spoil so many
    // requests that the checks above have nothing left to test.
    EXPECT_GT (served, 10);
    EXPECT_GT (applied, 10);
    EXPECT_GT (inputRequests, 10);
    EXPECT_EQ (s.view->fileSlotToken(), token) << "only a drop or a recording replaces the file";
}
} // namespace
} // namespace qorm
