/*
 * Checks single sections of the workspace state document: account, connection, notices, limits,
 * vocal preview and the standalone session. The table tests set up a SectionsFixture, build once
 * and compare only the keys they name, while the take tests drive a TakeRig so that a real take is
 * running during the build. The account tests use the fixture's real editor against a service
 * inside the test, where replies arrive through the message loop, so the loop has to be pumped
 * before a result is read. Several tests also look at the processor after a build, because
 * building updates state there.
 */
#include "tests/account/AccountDocumentsFixture.h"
#include "tests/processor/ProcessorTestSupport.h"
#include "tests/processor/TakeRig.h"
#include "tests/support/AudioFixtures.h"
#include "tests/support/JsonFixtures.h"
#include "tests/support/ServiceAddressScope.h"
#include "tests/support/StandInJobService.h"
#include "tests/support/TempHome.h"
#include "tests/workspace/DocumentPaths.h"
#include "tests/workspace/RecordingStateEditor.h"

#include "core/DeviceIdentifiers.h"
#include "core/JsonValues.h"
#include "core/ReferenceVoice.h"
#include "workspace/WorkspaceStateBuilder.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace qorm
{
namespace
{
using Wrapper = juce::AudioProcessor;
using test::Expect;
using test::expectKeys;

constexpr double rate = 48000.0;
// Compared as exact text: this wording is cleared where the microphone permission is no concern,
// while another notice such as "Voice saved." stays.
constexpr const char* micNotice = "Enable microphone access to record audio.";

// A processor of either kind holding "clip-1", with a recording editor over it.
struct SectionsFixture
{
    // Own is created in the initialiser list, but members are initialised in declaration order.
    // The temporary home is declared earlier and therefore exists before the processor does.
    explicit SectionsFixture (bool standalone)
        : own (test::makeProcessor (standalone ? Wrapper::wrapperType_Standalone : Wrapper::wrapperType_VST3))
    {
        own->prepareToPlay (rate, 512);
        own->getClipState().restore (test::json (R"({"clipId":"clip-1","jobs":[]})"));
        editor = std::make_unique<test::RecordingStateEditor> (*own);
    }

    AudioPluginAudioProcessor& processor() { return *own; }
    juce::var build() { return WorkspaceStateBuilder (*own, *editor).build(); }

    // A saved Clone reference of clip-1, its excerpt at path, chosen as the clip's Clone voice.
    void holdCloneReference (const juce::File& path)
    {
        // The entry carries two ids: a new one for the reference and the fixture's
        // localReferenceId, which a test later looks for in the document.
        const auto entry = makeJsonObject ({ { "id", juce::Uuid().toDashedString() }, { "name", "Take" }, { "duration", 10.0 },
                                             { "localId", localReferenceId }, { "expires_at", "2030-01-01T00:00:00Z" } });
        const auto record = makeJsonObject ({ { "reference", entry },
                                              { "path", path.getFullPathName() },
                                              { "sha256", juce::String::repeatedString ("a", 64) },
                                              { "consentVersion", currentCloneConsentVersion } });
        // The same entry goes to two places: the store keeps it with the excerpt's path under the
        // clip, and the clip's state keeps it as the chosen Clone voice. The local status needs
        // both, since the clip's entry itself has no path.
        ASSERT_TRUE (processor().getCloneReferences().store (record, "clip-1"));
        processor().getClipState().setClone (entry);
    }

    const juce::String localReferenceId = juce::Uuid().toDashedString();
    // Declared before the processor and the editor, so it is destroyed after them. The editor is
    // declared last because it was built on the processor and has to go first.
    test::TempHome home;
    std::unique_ptr<AudioPluginAudioProcessor> own;
    std::unique_ptr<test::RecordingStateEditor> editor;
};

// Shared by the cases below. Copies of a juce::var holding an object refer to the same object, so
// a case must not change its members. Its 300 seconds differ from the 90 expected when there is no
// policy.
const juce::var processingLimits = test::json (R"({"schema_version":2,"max_recording_seconds":300})");

//==============================================================================
// Each case sets up one processor and editor and compares only its own keys.
TEST (StateSectionsCases, KeysOfTheAccountServiceNoticeAndLimitSections)
{
    const struct
    {
        const char* what;
        bool standalone;
        // An empty function means the fixture's starting state is the case itself, as for unknown
        // reachability. The loop checks for it before calling.
        std::function<void (SectionsFixture&)> setUp;
        // Where a whole object is given as text, as for audioRecovery, its members must match
        // exactly. For a document kept under "token-2" only busy and message may appear, so none
        // of the other account's values get through.
        std::vector<Expect> expect;
    } cases[] = {
        { "signed out, a stale Clone record says entitled", false,
          [] (SectionsFixture& f)
          {
              f.editor->signedIn = false;
              // The record claims an entitlement although nobody is signed in. The document must
              // still say false.
              f.processor().getCloneAccess().entitled = true;
              f.processor().setProcessingLimits (processingLimits);
              // The policy is set and then cleared, so the 90 seconds expected here show a return
              // from 300 and not just a processor that never had a policy.
              f.processor().clearProcessingLimits();
          },
          { { "account.signedIn", "false" }, { "clone.entitled", "false" },
            { "maxRecordingSeconds", "90" }, { "recordingMaxSeconds", "90" }, { "processingPolicy", "null" } } },
        { "signed in with an empty token", false, [] (SectionsFixture& f) { f.editor->accessToken = {}; },
          { { "account.signedIn", "false" } } },
        { "signed in and entitled", false,
          [] (SectionsFixture& f)
          {
              f.processor().getCloneAccess().entitled = true;
              f.processor().getCloneAccess().transposeLimit = 7;
          },
          { { "account.signedIn", "true" }, { "account.username", R"("singer")" }, { "account.id", R"("account-1")" },
            { "account.preparing", "false" }, { "clone.entitled", "true" }, { "clone.transposeLimit", "7" },
            { "clone.consentVersion", R"("2026-10-08")" }, { "clone.localStatus", R"("none")" } } },
        { "reachability unknown", false, nullptr,
          { { "connection.status", R"("checking")" }, { "connection.canProcess", "false" } } },
        { "reachable", false, [] (SectionsFixture& f) { f.processor().setServiceReachable (true); },
          { { "connection.status", R"("online")" }, { "connection.canProcess", "true" }, { "connection.checking", "false" } } },
        { "unreachable", false, [] (SectionsFixture& f) { f.processor().setServiceReachable (false); },
          { { "connection.status", R"("offline")" }, { "connection.canProcess", "false" } } },
        { "an audio-recovery document of another account", false,
          [] (SectionsFixture& f) { f.processor().setAudioRecoveryStatus (test::json (R"({"enabled":true,"quota_bytes":5})"), "token-2"); },
          { { "audioRecovery", R"({"busy":false,"message":""})" } } },
        { "the editor's own audio-recovery document", false,
          [] (SectionsFixture& f) { f.processor().setAudioRecoveryStatus (test::json (R"({"enabled":true,"quota_bytes":5})"), "token-1"); },
          { { "audioRecovery.quota_bytes", "5" } } },
        { "no linked-accounts object", false, nullptr, { { "accountConnections", "null" } } },
        { "the catalogue loads while nothing else runs", false,
          [] (SectionsFixture& f)
          {
              PersonalModelsCache models;
              models.owner = "token-1";
              // Loading is the only activity in this case, so account.preparing can be true for no
              // other reason.
              models.loading = true;
              f.processor().setPersonalModels (models);
          },
          { { "account.preparing", "true" }, { "catalog.loading", "true" } } },
        { "no personal catalogue", false, nullptr, { { "catalog", "null" } } },
        { "standalone, permission refused", true,
          [] (SectionsFixture& f)
          {
              f.editor->microphoneGranted = false;
              f.editor->notice = micNotice;
          },
          { { "billingNotice", R"("Enable microphone access to record audio.")" },
            { "microphonePermissionRequired", "true" }, { "microphonePermissionGranted", "false" } } },
        { "standalone, permission granted", true, [] (SectionsFixture& f) { f.editor->notice = micNotice; },
          { { "billingNotice", R"("")" }, { "microphonePermissionRequired", "false" }, { "microphonePermissionGranted", "true" } } },
        { "a plug-in with a leftover notice", false,
          [] (SectionsFixture& f)
          {
              // Permission is refused, yet the plug-in must not ask for it:
              // microphonePermissionRequired stays false and the notice goes. Only the standalone
              // case with the same refusal keeps both.
              f.editor->microphoneGranted = false;
              f.editor->notice = micNotice;
          },
          { { "billingNotice", R"("")" }, { "microphonePermissionRequired", "false" }, { "microphonePermissionGranted", "false" } } },
        { "another notice stays", false, [] (SectionsFixture& f) { f.editor->notice = "Voice saved."; },
          { { "billingNotice", R"("Voice saved.")" }, { "microphonePermissionRequired", "false" } } },
        { "preferences and drawer", false,
          [] (SectionsFixture& f)
          {
              f.editor->preferences.advancedMode = true;
              f.editor->preferences.sizeId = 4;
              f.editor->preferences.drawerOpen = true;
          },
          { { "preferences.advancedMode", "true" }, { "preferences.size", "4" }, { "preferences.warnBeforeOverdub", "true" },
            { "nativeDrawer", R"({"supported":true,"open":true})" } } },
        { "a policy of the sign-in", false, [] (SectionsFixture& f) { f.processor().setProcessingLimits (processingLimits); },
          { { "processingPolicy", R"({"schema_version":2,"max_recording_seconds":300})" }, { "maxRecordingSeconds", "300" } } },
        { "a standalone instance's library previews", true,
          [] (SectionsFixture& f) { f.processor().setLibraryPreviewThroughDaw (true); },
          { { "libraryPreviewThroughDaw", "false" } } },
        { "a plug-in's library previews", false, [] (SectionsFixture& f) { f.processor().setLibraryPreviewThroughDaw (true); },
          { { "libraryPreviewThroughDaw", "true" } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Built anew for each case, so tokens, notices and limits set by one case do not reach
        // another.
        SectionsFixture f (c.standalone);
        if (c.setUp != nullptr)
            c.setUp (f);
        expectKeys (f.build(), c.expect);
    }
}

// The microphone step also clears the notice kept for the next editor window, in the
// processor's own saved state, where the permission is no concern.
TEST (StateSectionsCases, APluginClearsTheSavedEditorStatesMicrophoneNotice)
{
    for (const auto standalone : { false, true })
    {
        SCOPED_TRACE (standalone);
        SectionsFixture f (standalone);
        // Permission is refused for both kinds, which leaves the kind of instance as the only
        // difference between keeping and clearing the notice.
        f.editor->microphoneGranted = false;
        // The sizeId is stored beside the notice to show that clearing one member leaves the rest
        // of the saved state alone.
        f.processor().setSavedEditorState (makeJsonObject ({ { "notice", micNotice }, { "sizeId", 3 } }));
        // The returned document is not used. What counts is the change the build makes to the
        // saved editor state, read back afterwards.
        f.build();
        const auto saved = f.processor().getSavedEditorState();
        EXPECT_EQ (saved["notice"].toString(), standalone ? juce::String (micNotice) : juce::String());
        EXPECT_EQ ((int) saved["sizeId"], 3);
    }
}

TEST (StateSectionsCases, TheLocalStatusOfTheClipsSavedCloneReference)
{
    for (const auto* state : { "ready", "missing" })
    {
        SCOPED_TRACE (state);
        SectionsFixture f (false);
        const auto excerpt = f.home.folder().getChildFile ("reference.wav");
        ASSERT_TRUE (test::writeWavFile (excerpt, test::constantBuffer (1, 4800, 0.5f), rate, 16));
        f.holdCloneReference (excerpt);
        // The file is deleted only after the record has been stored, so the reference is still
        // known and just its audio is gone.
        if (juce::String (state) == "missing")
            ASSERT_TRUE (excerpt.deleteFile());
        const auto clone = f.build()["clone"];
        EXPECT_EQ (clone["localStatus"].toString(), state);
        // Checked in both rounds: a missing excerpt changes the status but does not remove the
        // reference from the document.
        EXPECT_EQ (clone["reference"]["localId"].toString(), f.localReferenceId);
    }
}

//==============================================================================
// The recording limit of a take holds until the take ends, whatever the selection does.
TEST (StateSectionsLimits, ATakeKeepsTheLimitItStartedWith)
{
    test::TakeRig rig (Wrapper::wrapperType_Standalone);
    auto& p = *rig.processor;
    // The general limit is 300 seconds and the voice "Alto" has 120 of its own, so the two figures
    // tell which limit a key follows.
    p.setProcessingLimits (test::json (R"({"schema_version":2,"max_recording_seconds":300,
                                          "voices":[{"voice":"Alto","max_recording_seconds":120}]})"));
    test::RecordingStateEditor editor (p);
    // Before a voice is chosen the general limit applies. This has to hold when the take begins,
    // because that is the value the take keeps.
    ASSERT_EQ (p.getMaxRecordingSeconds(), 300);
    ASSERT_TRUE (p.beginStandaloneTake (0, false));
    juce::AudioBuffer<float> block (2, test::TakeRig::blockLength);
    for (int b = 0; b < 4; ++b)
    {
        // The buffer is filled again for each block because processBlock works in place and may
        // leave other samples in it.
        test::fill (block, 0.5f);
        p.processBlock (block, rig.midi);
    }
    // Makes sure the take is still running when the voice changes. After its end there would be no
    // fixed limit to test.
    ASSERT_TRUE (p.isCapturing());

    p.setVoice ("Alto");
    const auto document = WorkspaceStateBuilder (p, editor).build();
    // The two keys part here: maxRecordingSeconds follows the new voice to 120, while
    // recordingMaxSeconds stays at the 300 the running take began with.
    EXPECT_EQ (test::oneLine (document["maxRecordingSeconds"]), "120");
    EXPECT_EQ (test::oneLine (document["recordingMaxSeconds"]), "300");
    EXPECT_TRUE ((bool) document["vocalLane"]["locked"]);
}

// A microphone start the processor waits on locks the lane as a running take does.
TEST (StateSectionsLimits, APendingMicrophoneStartLocksTheVocalLane)
{
    test::TakeRig rig (Wrapper::wrapperType_Standalone);
    auto& p = *rig.processor;
    test::RecordingStateEditor editor (p);
    // The lane is read before, during and after the pending start. No take runs in this test, so
    // the flag alone causes the lock and its release.
    EXPECT_FALSE ((bool) WorkspaceStateBuilder (p, editor).build()["vocalLane"]["locked"]);
    p.setMicrophonePending (true);
    EXPECT_TRUE ((bool) WorkspaceStateBuilder (p, editor).build()["vocalLane"]["locked"]);
    p.setMicrophonePending (false);
    EXPECT_FALSE ((bool) WorkspaceStateBuilder (p, editor).build()["vocalLane"]["locked"]);
}

//==============================================================================
// The preview is ready only while both its own expiry and the policy's deadline lie ahead.
TEST (StateSectionsPreview, ReadyOnlyWhileThePreviewAndItsPolicyAreCurrent)
{
    test::StandInJobService service;
    // Declared after the service, so the addresses are put back before the service they point to
    // is destroyed.
    test::ServiceAddressScope addresses { { service.baseUrl(), service.baseUrl() } };
    service.setAccessToken ("token-1");
    SectionsFixture f (false);
    auto& p = f.processor();
    // Sets the account first to the one the editor shows, since a build drops a preview kept for
    // another account. The extra members are pasted before the closing brace and have to begin
    // with a comma, or be empty.
    const auto setPreview = [&p] (const juce::String& members)
    {
        p.setVocalPreviewAccount ("token-1");
        p.setVocalPreviewDocument (test::json (R"({"clipId":"clip-1","ready":true,"busy":false)" + members + "}"));
    };

    // No policy reply yet: never ready, even with an expiry ahead.
    f.editor->nowMs = juce::Time::currentTimeMillis();
    // The expiry lies 60 s ahead of the editor's clock, so the missing policy is the only thing
    // that can keep the preview from being ready.
    setPreview (R"(,"expiresAt":")" + juce::Time (f.editor->nowMs + 60000).toISO8601 (true) + "\"");
    EXPECT_FALSE ((bool) f.build()["vocalPreview"]["ready"]);

    p.setAccessToken ("token-1");
    p.setAccountSession ("token-1", "ada");
    p.setServiceReachable (true);
    p.refreshVocalPreviewPolicy();
    // The reply comes in through the message loop, so the loop runs until a deadline above 0 shows
    // that the policy has arrived. Stopping on failure matters, because the times below are
    // computed from that deadline.
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return p.getVocalPreviewPolicyValidUntil() > 0.0; }));
    const auto deadline = (juce::int64) p.getVocalPreviewPolicyValidUntil();
    // Ten seconds before the policy's deadline. The times in the table are set around this moment
    // and the deadline, so the cases do not depend on how long the test itself takes.
    const auto now = deadline - 10000;

    const struct
    {
        const char* what;
        juce::String members;
        // The editor's clock for the case. In the last one it equals the deadline while the
        // preview has 60 s left, and the preview is not ready: the deadline itself already counts
        // as past.
        juce::int64 nowMs;
        bool ready;
    } cases[] = {
        { "expiry ahead, policy fresh", R"(,"expiresAt":")" + juce::Time (now + 60000).toISO8601 (true) + "\"", now, true },
        { "expired a second ago", R"(,"expiresAt":")" + juce::Time (now - 1000).toISO8601 (true) + "\"", now, false },
        { "no expiry", "", now, true },
        { "an expiry that does not parse", R"(,"expiresAt":"soon")", now, true },
        { "expiry ahead, policy older than its deadline", R"(,"expiresAt":")" + juce::Time (deadline + 60000).toISO8601 (true) + "\"",
          deadline, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        f.editor->nowMs = c.nowMs;
        setPreview (c.members);
        const auto preview = f.build()["vocalPreview"];
        // A missing expiry and one that cannot be read both leave readiness to the policy alone,
        // so those two cases are ready.
        EXPECT_EQ ((bool) preview["ready"], c.ready);
        EXPECT_FALSE ((bool) preview["busy"]);
        EXPECT_EQ (preview["clipId"].toString(), "clip-1");
    }

    // The page's own playback counts while the audition player plays something else.
    setPreview (R"(,"browserPlaying":true)");
    // The clock still stands at the policy's deadline from the last case. Playing is reported all
    // the same, so it does not depend on the preview being ready.
    EXPECT_TRUE ((bool) f.build()["vocalPreview"]["playing"]);
    setPreview ("");
    EXPECT_FALSE ((bool) f.build()["vocalPreview"]["playing"]);
}

//==============================================================================
TEST (StateSectionsSession, OnlyThePrimaryStandaloneInstanceReportsItsSession)
{
    const char* sessionKeys[] = { "timelineExport", "backingTrack", "sourceTuning", "vocalLane", "sessionTempo", "sessionDocument" };

    SectionsFixture plugin (false);
    const auto pluginDocument = plugin.build();
    for (const auto* key : sessionKeys)
        EXPECT_FALSE (hasMember (pluginDocument, key)) << key;

    SectionsFixture standalone (true);
    const auto document = standalone.build();
    // One comparison covers both directions: the names must be there, except for sessionDocument,
    // which must be missing until a session manager listens.
    for (const auto* key : sessionKeys)
        EXPECT_EQ (hasMember (document, key), juce::String (key) != "sessionDocument") << key;
    expectKeys (document, { { "vocalLane.trackControls", "true" }, { "vocalLane.locked", "false" } });
    EXPECT_EQ ((double) document["sessionTempo"], standalone.processor().getSessionTempo());
    EXPECT_TRUE (isJsonObject (document["sourceTuning"]));

    // Once the session manager listens, its status document is shown as it stands.
    auto& session = standalone.processor().getStandaloneSession();
    // An empty callback is enough to count as listening. The document is set after that, and a
    // later build then shows it.
    session.install ([] {});
    session.setDocument (juce::JSON::parse (R"({"name":"Song","dirty":true,"busy":false})"));
    const auto withSession = standalone.build();
    expectKeys (withSession, { { "sessionDocument.name", "\"Song\"" }, { "sessionDocument.dirty", "true" } });
    // Removing the listener takes the key away again, although nothing has reset the document that
    // was set.
    session.install (nullptr);
    EXPECT_FALSE (hasMember (standalone.build(), "sessionDocument"));
}

//==============================================================================
// The real editor, signed in to the account stand-in.
TEST (StateSectionsAccount, NoDocumentHoldsTheAccessOrDeviceToken)
{
    test::TempHome home;
    test::AccountDocumentsFixture f;
    const auto deviceToken = juce::String::repeatedString ("7f3a9c1e", 8);
    // Written before the first build, so a device token exists that the document could contain.
    // Without it the search below would succeed for the wrong reason.
    ASSERT_TRUE (writeProcessingDeviceToken (deviceToken));
    const auto token = f.token();
    // The check relies on searching for text, and a very short token could turn up in the document
    // by chance.
    ASSERT_TRUE (token.length() >= 8);

    const auto signedIn = juce::JSON::toString (f.editor().buildWorkspaceState(), true);
    // Confirms that the first document really comes from a signed-in editor. The one built after
    // signing out is searched as well, as the drawer still gets a full document then.
    EXPECT_TRUE (juce::JSON::parse (signedIn)["account"]["signedIn"]);
    f.editor().signOut();
    const auto drawer = juce::JSON::toString (f.editor().buildWorkspaceState(), true);
    for (const auto& text : { signedIn, drawer })
    {
        EXPECT_FALSE (text.contains (token));
        EXPECT_FALSE (text.contains (deviceToken));
    }
}

// Everything the old account's build read is gone from the next build, and the Clone
// generations move so that late answers for the old account are dropped.
TEST (StateSectionsAccount, AnAccountChangeLeavesNothingOfTheOldAccount)
{
    test::AccountDocumentsFixture f;
    auto& p = f.processor();
    f.editor().buildWorkspaceState();
    // The build starts requests for the account's documents. Waiting for them first means there is
    // a loaded profile to lose, and no reply of this kind is still due while the test plants its
    // values.
    ASSERT_TRUE (f.settled());
    ASSERT_TRUE (p.getAccountProfile().document.isObject());

    p.getCloneAccess().entitled = true;
    p.getCloneAccess().creditsPerSecond = 3;
    // This is a copy, so the changes count only once it is handed back through
    // setCloneReferenceUpload.
    auto upload = p.getCloneReferenceUpload();
    upload.reference = makeJsonObject ({ { "id", "ref-1" } });
    upload.uploaded = true;
    p.setCloneReferenceUpload (upload);
    p.getJobHistory().update ([] (JobHistoryState::Fields& h) { h.loaded = true; h.nextCursor = "page-2"; });
    auto& scope = p.getAccountRequestScope();
    JobDownloadStatus status;
    status.message = "Try again later.";
    ASSERT_TRUE (scope.setDownloadStatus (scope.generation(), "job-1", status));
    p.getAccountTransactions().transactionsPage = test::json (R"({"items":[{"id":"t1"}],"filter":"all"})");
    // Both generations are read before signing out. Afterwards they must be greater, since an
    // answer carrying the old number is recognised as late by that difference.
    const auto accessGeneration = p.getCloneAccess().accessGeneration;
    const auto uploadGeneration = p.getCloneReferenceUpload().generation;

    f.editor().signOut();
    // The checks come after this build and not straight after signOut, because the promise is
    // about what the next document and the processor hold once a build has run.
    const auto document = f.editor().buildWorkspaceState();

    expectKeys (document, { { "clone.entitled", "false" }, { "clone.creditsPerSecond", "0" }, { "clone.reference", "null" },
                            { "accountTransactions.loaded", "false" }, { "accountProfile.loaded", "false" },
                            { "privateVoices.list", "null" }, { "account.signedIn", "false" } });
    // The planted page had an items member. A loaded flag of false is not enough; the entries
    // themselves must be gone too.
    EXPECT_FALSE (hasMember (document["accountTransactions"], "items"));
    EXPECT_FALSE (p.getJobHistory().read().loaded);
    EXPECT_TRUE (p.getJobHistory().read().nextCursor.isEmpty());
    EXPECT_FALSE (scope.downloadStatus ("job-1").has_value());
    EXPECT_GT (p.getCloneAccess().accessGeneration, accessGeneration);
    EXPECT_GT (p.getCloneReferenceUpload().generation, uploadGeneration);
    // The document has to carry the processor's current generation, the one raised by the account
    // change.
    EXPECT_EQ (test::oneLine (document["clone"]["uploadGeneration"]), std::to_string (p.getCloneReferenceUpload().generation));
}

// The policy is asked for only for the processor's own account.
TEST (StateSectionsAccount, APolicyIsAskedForOnlyWhenTheEditorIsTheProcessorsAccount)
{
    test::AccountDocumentsFixture f;
    // A preview kept for another account makes the build ask for the editor's policy.
    const auto build = [&f]
    {
        f.processor().setVocalPreviewAccount ("an-older-account");
        f.editor().buildWorkspaceState();
    };
    // Counts the requests the service received whose path contains "preview". A call made inside
    // the processor that sends nothing does not count.
    const auto policyRequests = [&f]
    {
        size_t n = 0;
        for (const auto& r : f.service.http().requests())
            n += juce::String (r.path).contains ("preview") ? 1 : 0;
        return n;
    };

    // Whatever the editor's opening asked for has arrived before the count starts.
    test::pumpMessagesFor (300);
    f.service.http().clearRequests();

    // Now the processor's token differs from the one the editor is signed in with, so the build
    // must send no policy request although the kept preview account is outdated.
    f.processor().setAccessToken ("token-of-another-account");
    build();
    // Showing that nothing was sent takes a wait: a request leaves and arrives later than the
    // build that caused it, so an immediate count of 0 would say little.
    test::pumpMessagesFor (300);
    EXPECT_EQ (policyRequests(), 0u);

    // With the editor's own token back in the processor, the same build does ask. This shows that
    // the mismatch was what held the request back above.
    f.processor().setAccessToken (f.token());
    build();
    // Here the wait ends as soon as a request arrives; the 15000 ms are only an upper limit for a
    // slow machine.
    EXPECT_TRUE (test::pumpMessagesUntil ([&] { return policyRequests() > 0; }, 15000));
}
} // namespace
} // namespace qorm
