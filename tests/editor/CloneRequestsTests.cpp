#include "catalog/CloneReferenceUpload.h"
#include "core/JsonValues.h"
#include "core/ReferenceVoice.h"
#include "core/Wav16.h"
#include "tests/editor/CloneFixture.h"
#include "tests/editor/EditorTestHost.h"
#include "tests/support/AudioFixtures.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/ServiceAddressScope.h"
#include "tests/support/SoxInfo.h"
#include "tests/support/StandInCatalogService.h"
#include "tests/support/StandInJobService.h"

#include <gtest/gtest.h>
#include <juce_cryptography/juce_cryptography.h>

#include <cmath>

namespace qorm
{
namespace
{
using namespace cloneTest;

// A float WAV whose samples include a NaN.
juce::MemoryBlock nonFiniteWav()
{
    // Ten seconds passes the length check, so the refusal is decided by the content alone.
    juce::AudioBuffer<float> audio (1, 10 * rate);
    audio.clear();
    audio.setSample (0, 1000, std::numeric_limits<float>::quiet_NaN());
    const juce::TemporaryFile file (".wav");
    juce::MemoryBlock bytes;
    // Written with 32 bits per sample, because 16-bit integers cannot hold a NaN. The temporary
    // file is deleted on return, after its bytes have been read.
    EXPECT_TRUE (test::writeWavFile (file.getFile(), audio, rate, 32) && file.getFile().loadFileAsData (bytes));
    return bytes;
}

//==============================================================================
TEST (CloneRequestsUpload, SavesWhatItSendsAsMono16BitWav)
{
    CloneFixture f;
    f.sendReference (toneWav (10.0, 0.5f));
    // The upload runs in the background; access().busy stays set until it has ended.
    ASSERT_TRUE (f.settleReference());
    EXPECT_EQ (f.access().message, "");
    EXPECT_TRUE (f.upload().uploaded);

    const auto saved = f.processor().getCloneReferences().find (f.upload().reference);
    ASSERT_TRUE (isJsonObject (saved));
    const juce::File file (saved["path"].toString());
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_TRUE (file.isAChildOf (cloneReferencesFolder()));

    // The format checks need the sox tool and are skipped without it; the byte and hash
    // comparisons below run either way.
    if (test::soxAvailable())
    {
        const auto info = test::soxInfo (file);
        EXPECT_EQ (test::soxField (info, "Channels"), "1");
        EXPECT_EQ (test::soxField (info, "Sample Rate"), "44100");
        EXPECT_EQ (test::soxField (info, "Precision"), "16-bit");
    }

    juce::MemoryBlock onDisk;
    ASSERT_TRUE (file.loadFileAsData (onDisk));
    const auto uploads = f.catalog.uploadedReferences();
    ASSERT_EQ (uploads.size(), 1u);
    // The string is built with an explicit length because WAV data contains zero bytes, which
    // would otherwise cut it short.
    EXPECT_EQ (uploads[0], std::string (static_cast<const char*> (onDisk.getData()), onDisk.getSize()));
    // The hash covers the saved file's bytes, the same ones that were sent. That is what lets a
    // moved file be recognised later.
    EXPECT_EQ (saved["sha256"].toString(), juce::SHA256 (onDisk).toHexString());

    const auto sent = f.sentTo ("/v1/clone/reference");
    ASSERT_EQ (sent.size(), 1u);
    const auto body = juce::JSON::parse (juce::String (sent[0].body));
    // The request is identified by the voice key of the reference it creates.
    EXPECT_EQ (body[cloneReferenceWire::requestId].toString(), referenceVoiceKey (f.upload().reference));
    EXPECT_TRUE ((bool) body[cloneReferenceWire::consent]);
    EXPECT_EQ (body[cloneReferenceWire::consentVersion].toString(), currentCloneConsentVersion);
    EXPECT_EQ ((int) body[cloneReferenceWire::referenceVersion], 1);
    EXPECT_FALSE (sent[0].hasHeader ("authorization"));
}

struct RefusedUpload
{
    // Also used as the test's name suffix, so it must be unique and hold only characters that
    // GoogleTest accepts in a name.
    const char* what;   // the case's name
    std::function<juce::MemoryBlock()> recording;
    std::function<void (CloneFixture&)> service;   // what the stand-in is made to do
    const char* message;
    // False where the recording is refused locally, before anything is sent.
    bool reachesService;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the struct's namespace.
// Without it a failing case would be printed as raw bytes.
void PrintTo (const RefusedUpload& c, std::ostream* out) { *out << c.what; }

class CloneRequestsUploadRefusals : public ::testing::TestWithParam<RefusedUpload> {};

TEST_P (CloneRequestsUploadRefusals, ReachTheCloneMessageAndKeepNothing)
{
    const auto& c = GetParam();
    CloneFixture f;
    // Runs after the fixture has settled, so a queued reply cannot be used up by the requests that
    // signing in makes.
    if (c.service != nullptr)
        c.service (f);
    // The folder may already hold recordings from other tests, so the count is compared with its
    // earlier value rather than with zero.
    const auto savedBefore = cloneReferencesFolder().findChildFiles (juce::File::findFiles, false).size();

    f.sendReference (c.recording());
    ASSERT_TRUE (f.settleReference());

    EXPECT_EQ (f.access().message, c.message);
    EXPECT_FALSE (f.upload().uploaded);
    // A failed upload must leave no reference behind that the clip could pick up.
    EXPECT_TRUE (f.upload().reference.isVoid());
    EXPECT_EQ (f.sentTo ("/v1/clone/reference").size(), c.reachesService ? 1u : 0u);
    EXPECT_EQ (cloneReferencesFolder().findChildFiles (juce::File::findFiles, false).size(), savedBefore);
}

const auto tenSeconds = [] { return toneWav (10.0, 0.5f); };
// Builds a hook that queues one reply for the upload. The reply is captured by value because the
// hook runs long after this call has returned.
const auto reply = [] (test::Reply r) { return [r] (CloneFixture& f) { f.jobs.http().enqueue ("POST", "/v1/clone/reference", r); }; };

// The first two rows sit just outside the limits of 7 and 20 seconds, at 6.9 and 20.1. Rows ending
// in false fail in the local checks; those ending in true depend on what the service answers or on
// a dropped connection.
INSTANTIATE_TEST_SUITE_P (, CloneRequestsUploadRefusals, ::testing::Values (
    RefusedUpload { "SixPointNineSeconds", [] { return toneWav (6.9, 0.5f); }, {}, "Choose a clean singing clip between 7 and 20 seconds.", false },
    RefusedUpload { "TwentyPointOneSeconds", [] { return toneWav (20.1, 0.5f); }, {}, "Choose a clean singing clip between 7 and 20 seconds.", false },
    RefusedUpload { "NearSilence", [] { return toneWav (10.0, 0.004f); }, {}, "The reference is too quiet. Choose a clip with clear singing.", false },
    RefusedUpload { "NotAudio", [] { juce::MemoryBlock b; b.append ("RIFF-not-a-wav-file", 19); return b; }, {},
                    "Could not prepare the reference. Choose the file again.", false },
    // The mix to one channel silences the broken sample, and silence is all that is left.
    RefusedUpload { "NaNSample", nonFiniteWav, {}, "The reference is too quiet. Choose a clip with clear singing.", false },
    RefusedUpload { "Status401", tenSeconds, reply (test::Reply::json (401, "{}")), "Sign in again to use Clone.", true },
    RefusedUpload { "NotEntitled", tenSeconds, [] (CloneFixture& f) { f.catalog.setCloneAccess (R"({"entitled": false})"); },
                    "Your account does not have access to Clone.", true },
    RefusedUpload { "ConsentRefused", tenSeconds, reply (test::Reply::json (422, R"({"code":"consent_required"})")),
                    "Confirm consent and choose a clean singing clip between 7 and 20 seconds.", true },
    RefusedUpload { "Status409", tenSeconds, reply (test::Reply::json (409, "{}")), "This upload changed. Choose the voice file again.", true },
    RefusedUpload { "DroppedConnection", tenSeconds, reply (test::Reply::failing (test::Reply::Fault::dropBeforeReply)),
                    "Could not upload the reference. Check your connection and try again.", true },
    RefusedUpload { "ReplyNamesNoReference", tenSeconds, reply (test::Reply::json (200, R"({"reference": {}})")),
                    "Could not upload the reference. Check your connection and try again.", true }),
    [] (const ::testing::TestParamInfo<RefusedUpload>& info) { return std::string (info.param.what); });

TEST (CloneRequestsUpload, TransferStartsOnlyForTheCurrentGenerationWithConsent)
{
    CloneFixture f;
    const auto wav = toneWav (10.0, 0.5f);
    // Each case has one thing wrong: the first is off by one generation with valid consent, the
    // second has the right generation with an older consent version.
    struct Case { const char* what; juce::var consent; juce::int64 generationOffset; const char* message; };
    const Case cases[] {
        { "stale generation", makeJsonObject ({ { "accepted", true }, { "version", currentCloneConsentVersion } }), 1,
          "This upload changed. Choose the voice file again." },
        { "older consent", makeJsonObject ({ { "accepted", true }, { "version", "2020-01-01" } }), 0,
          "Confirm consent and choose a clean singing clip between 7 and 20 seconds." },
    };
    for (const auto& c : cases)
    {
        const auto requestId = juce::Uuid().toDashedString();
        f.editor().receiveCloneReference (makeJsonObject ({
            { "action", "cloneReferenceBegin" }, { "requestId", requestId },
            { "uploadGeneration", (juce::int64) f.upload().generation + c.generationOffset },
            { "consent", c.consent }, { "name", "Take.wav" }, { "size", (juce::int64) wav.getSize() } }));
        // No parts are sent. The end message for a transfer that never began must neither replace
        // the refusal's message nor leave the busy mark set.
        f.editor().receiveCloneReference (makeJsonObject ({ { "action", "cloneReferenceEnd" }, { "requestId", requestId } }));
        EXPECT_EQ (f.access().message, c.message) << c.what;
        EXPECT_FALSE (f.access().busy) << c.what;
    }
}

//==============================================================================
TEST (CloneRequestsWire, AccountBodiesCarryTheTokenAndNoHeader)
{
    CloneFixture f;
    f.editor().refreshWorkspaceCatalog();
    f.editor().refreshCloneAccess();
    // Both refreshes run at the same time, so both flags have to clear before the requests are
    // inspected.
    ASSERT_TRUE (test::pumpMessagesUntil ([&f] { return ! f.personal().loading && ! f.access().accessLoading; }, 10000));

    for (const auto* path : { "/models/list", "/v1/clone/access" })
    {
        const auto sent = f.sentTo (path);
        ASSERT_EQ (sent.size(), 1u) << path;
        // These account calls carry the token in the JSON body, so the authorization header must
        // be absent.
        EXPECT_EQ (juce::JSON::parse (juce::String (sent[0].body))["access_token"].toString(), signedInToken) << path;
        EXPECT_FALSE (sent[0].hasHeader ("authorization")) << path;
        EXPECT_EQ (sent[0].header ("content-type"), "application/json") << path;
    }

    const auto models = f.personal().models;
    ASSERT_EQ (models.size(), 2);
    EXPECT_EQ (models[0]["name"].toString(), "Velvet");
    EXPECT_EQ (f.personal().error, "");
    EXPECT_TRUE (f.access().entitled);
    EXPECT_EQ (f.access().creditsPerSecond, 12);
    EXPECT_EQ (f.access().referenceMaxSeconds, 20);

    // Processing access keeps the job worker's bearer form.
    f.editor().refreshProcessingAccess (true);
    ASSERT_TRUE (test::pumpMessagesUntil ([&f] { return ! f.processing().loading; }, 10000));
    const auto access = f.sentTo ("/v1/processing-access");
    ASSERT_EQ (access.size(), 1u);
    EXPECT_EQ (access[0].header ("authorization"), std::string ("Bearer ") + signedInToken);
    EXPECT_TRUE (isJsonObject (f.processing().document));
}

TEST (CloneRequestsWire, RedirectsAreNotFollowed)
{
    CloneFixture f;
    f.jobs.http().enqueue ("POST", "/v1/clone/access", test::Reply::redirect (302, "/v1/clone/moved"));
    f.jobs.http().enqueue ("POST", "/models/list", test::Reply::redirect (302, "/models/moved"));
    f.editor().refreshCloneAccess();
    f.editor().refreshWorkspaceCatalog();
    ASSERT_TRUE (test::pumpMessagesUntil ([&f] { return ! f.personal().loading && ! f.access().accessLoading; }, 10000));

    EXPECT_EQ (f.jobs.http().countRequests ("POST", "/v1/clone/moved"), 0u);
    EXPECT_EQ (f.jobs.http().countRequests ("POST", "/models/moved"), 0u);
    // The redirect counts as a failed load and is reported as such.
    EXPECT_EQ (f.personal().error, "Your personal voices could not load. Try refreshing your library.");
}

//==============================================================================
TEST (CloneRequestsLocate, OnlyTheSavedFileIsTaken)
{
    CloneFixture f;
    // Leaves a saved recording selected on the clip while the processor no longer holds an upload
    // for it.
    f.lapsedReference();
    const auto saved = f.savedRecord();
    ASSERT_TRUE (isJsonObject (saved));

    juce::File offered;
    // Stands in for the file dialog and answers at once with whatever offered holds at that
    // moment, so assigning offered before each call chooses the file.
    f.editor().setReferenceChooserOpener ([&offered] (juce::FileChooser&, std::function<void (const juce::File&)> done) { done (offered); });

    // A moved copy of the saved WAV is found again; another recording is not.
    const juce::TemporaryFile other (".wav"), moved (".wav");
    // Same length and pitch at a lower peak: a valid recording whose bytes, and so whose hash,
    // differ.
    const auto otherWav = toneWav (10.0, 0.4f);
    ASSERT_TRUE (other.getFile().replaceWithData (otherWav.getData(), otherWav.getSize()));
    // Moving the file leaves nothing at the recorded path, which is what makes the editor ask for
    // it.
    ASSERT_TRUE (juce::File (saved["path"].toString()).moveFileTo (moved.getFile()));
    f.editor().ensureCloneReference (f.processor().getClipState().clone(), {});
    // No messages are pumped before this check, so the missing file is noticed within the call
    // itself.
    EXPECT_EQ (f.access().message, "Locate the saved reference or choose a new clip to continue.");

    offered = other.getFile();
    f.editor().locateCloneReference();
    ASSERT_TRUE (f.settleReference());
    EXPECT_EQ (f.access().message, "This file does not match the saved reference. Locate the original saved WAV, or choose a new reference.");

    offered = moved.getFile();
    f.editor().locateCloneReference();
    ASSERT_TRUE (f.settleReference());
    EXPECT_EQ (f.access().message, "");
    const auto located = f.savedRecord();
    EXPECT_TRUE (juce::File (located["path"].toString()).existsAsFile());
    // The hash is the identity that has to survive; the path is only required to name an existing
    // file.
    EXPECT_EQ (located["sha256"].toString(), saved["sha256"].toString());
    EXPECT_FALSE ((bool) located["unavailable"]);
}

TEST (CloneRequestsLocate, ASecondChooserReplacesTheFirst)
{
    CloneFixture f;
    f.lapsedReference();
    const auto saved = f.savedRecord();

    std::vector<std::function<void (const juce::File&)>> pending;
    // Kept to compare addresses. The first chooser may be gone once the second replaces it, so
    // these pointers must not be dereferenced later.
    std::vector<juce::FileChooser*> shown;
    f.editor().setReferenceChooserOpener ([&] (juce::FileChooser& chooser, std::function<void (const juce::File&)> done)
    {
        shown.push_back (&chooser);
        // The answers are stored instead of given, which lets the test reply to the choosers in
        // its own order.
        pending.push_back (std::move (done));
    });

    f.editor().locateCloneReference();
    f.editor().locateCloneReference();
    ASSERT_EQ (shown.size(), 2u);
    EXPECT_EQ (f.editor().getReferenceChooser(), shown[1]);

    // The first chooser's answer belongs to nobody; the second's starts the check.
    const auto generation = f.upload().generation;
    pending[0] (juce::File (saved["path"].toString()));
    EXPECT_FALSE (f.access().busy);
    // An unchanged generation shows that the late answer did not even begin a new upload.
    EXPECT_EQ (f.upload().generation, generation);
    pending[1] (juce::File (saved["path"].toString()));
    // The check starts inside the callback, so the busy mark is visible before any message is
    // pumped.
    EXPECT_TRUE (f.access().busy);
    ASSERT_TRUE (f.settleReference());
    EXPECT_EQ (f.access().message, "");
}

//==============================================================================
struct ReuploadCounter
{
    int runs = 0;
    bool usableWhenRun = false;

    AudioPluginAudioProcessorEditor::EditorContinuation make (juce::var entry)
    {
        return [this, entry] (AudioPluginAudioProcessorEditor& editor)
        {
            ++runs;
            // Asks again from inside the continuation, with no further continuation to queue. True
            // means the reference can be used right away.
            usableWhenRun = editor.ensureCloneReference (entry, {});
        };
    }
};

TEST (CloneRequestsReupload, ProcessingWaitsForTheUploadThenRunsOnce)
{
    CloneFixture f;
    const auto entry = f.lapsedReference();
    f.catalog.holdReferenceUploads (true);

    ReuploadCounter counter;
    // False means not usable yet: the upload has been started and the continuation is waiting for
    // it.
    EXPECT_FALSE (f.editor().ensureCloneReference (entry, counter.make (entry)));
    // The first request came from lapsedReference(), so the second is the upload sent again.
    ASSERT_TRUE (test::pumpMessagesUntil ([&f] { return f.sentTo ("/v1/clone/reference").size() == 2; }, 10000));
    // Time for a continuation that wrongly ran early to show itself while the reply is still held.
    test::pumpMessagesFor (200);
    EXPECT_EQ (counter.runs, 0);
    EXPECT_TRUE (f.access().busy);

    f.jobs.http().releaseStalls();
    ASSERT_TRUE (f.settleReference());
    // Pumps on after settling, so that a second run of the continuation would be counted too.
    test::pumpMessagesFor (100);
    EXPECT_EQ (counter.runs, 1);
    EXPECT_TRUE (counter.usableWhenRun);
    // Sending the recording again must give the same voice key, or the clip's selection would no
    // longer match the upload.
    EXPECT_EQ (referenceVoiceKey (f.upload().reference), referenceVoiceKey (entry));
    EXPECT_EQ (f.sentTo ("/v1/clone/reference").size(), 2u);
}

TEST (CloneRequestsReupload, ClosedEditorOrChangedClipKeepsTheReferenceButNotTheContinuation)
{
    // Both changes happen while the upload is held. They remove the reason to continue, but the
    // uploaded reference is still good for later use.
    const std::pair<const char*, std::function<void (CloneFixture&)>> meanwhile[] {
        { "editor closed", [] (CloneFixture& f) { f.host.close(); } },
        { "clip changed", [] (CloneFixture& f) { f.processor().getClipState().resetForNewClip (true); } },
    };
    for (const auto& [what, change] : meanwhile)
    {
        CloneFixture f;
        const auto entry = f.lapsedReference();
        f.catalog.holdReferenceUploads (true);

        ReuploadCounter counter;
        EXPECT_FALSE (f.editor().ensureCloneReference (entry, counter.make (entry))) << what;
        ASSERT_TRUE (test::pumpMessagesUntil ([&f] { return f.sentTo ("/v1/clone/reference").size() == 2; }, 10000)) << what;
        change (f);

        f.jobs.http().releaseStalls();
        // The upload state belongs to the processor, so it can be awaited and read even in the
        // case where the editor has closed.
        ASSERT_TRUE (f.settleReference()) << what;
        test::pumpMessagesFor (100);
        EXPECT_EQ (counter.runs, 0) << what;
        EXPECT_TRUE (f.upload().uploaded) << what;
        EXPECT_EQ (referenceVoiceKey (f.upload().reference), referenceVoiceKey (entry)) << what;
    }
}

TEST (CloneRequestsReupload, AMissingOrChangedExcerptAsksToLocate)
{
    CloneFixture f;
    const auto entry = f.lapsedReference();
    const juce::File excerpt (f.savedRecord()["path"].toString());
    // One extra character is enough: the file exists, but its hash no longer matches the record.
    ASSERT_TRUE (excerpt.appendText ("x"));   // still there, no longer the saved bytes

    ReuploadCounter counter;
    EXPECT_FALSE (f.editor().ensureCloneReference (entry, counter.make (entry)));
    // Unlike a missing file, changed content is found by a check that runs after the call has
    // returned.
    ASSERT_TRUE (f.settleReference());
    EXPECT_EQ (f.access().message, "The saved reference is missing or changed. Locate the original saved excerpt to continue.");
    EXPECT_TRUE ((bool) f.savedRecord()["unavailable"]);
    EXPECT_EQ (counter.runs, 0);

    // Marked, it is not sent again until located.
    EXPECT_FALSE (f.editor().ensureCloneReference (entry, counter.make (entry)));
    EXPECT_EQ (f.access().message, "Locate the saved reference or choose a new clip to continue.");
    EXPECT_FALSE (f.access().busy);
}

//==============================================================================
TEST (CloneRequestsStale, AccessRepliesOfAnEarlierRequestOrAccountAreDropped)
{
    {
        CloneFixture f;
        // The first refresh's answer comes last and would say otherwise.
        f.jobs.http().enqueue ("POST", "/v1/clone/access",
                               test::Reply::json (200, R"({"entitled": true, "credits_per_second": 99})").withDelay (60000));
        f.editor().refreshCloneAccess();
        // The second refresh must not start until the first request has arrived, or the wrong one
        // could take the queued reply.
        ASSERT_TRUE (test::pumpMessagesUntil ([&f] { return f.sentTo ("/v1/clone/access").size() == 1; }, 5000));
        f.editor().refreshCloneAccess();
        ASSERT_TRUE (test::pumpMessagesUntil ([&f] { return ! f.access().accessLoading; }, 10000));
        // The delay of 60000 ms is far longer than the waits here, so this value can only come
        // from the second request.
        EXPECT_EQ (f.access().creditsPerSecond, 12);

        f.jobs.http().releaseStalls();
        // Time for the released reply to arrive. If it were accepted, the value would change from
        // 12 to 99.
        test::pumpMessagesFor (500);
        EXPECT_EQ (f.access().creditsPerSecond, 12);
    }
    {
        CloneFixture f;
        f.jobs.http().enqueue ("POST", "/v1/clone/access",
                               test::Reply::json (200, R"({"entitled": true, "credits_per_second": 99})").withDelay (60000));
        // Holds the second kind of reply as well, so both are still outstanding when the account
        // goes away.
        f.jobs.holdReplies (test::JobRequestKind::processingAccess, true);
        f.editor().refreshCloneAccess();
        f.editor().refreshProcessingAccess (true);
        ASSERT_TRUE (test::pumpMessagesUntil ([&f] { return f.sentTo ("/v1/clone/access").size() == 1; }, 5000));

        // Signing out and resetting for an empty account come before the replies are released, so
        // both answers belong to an account that is no longer current.
        f.editor().signOut();
        f.editor().resetCloneAccessForAccount ({});
        f.editor().refreshProcessingAccess (false);
        f.jobs.http().releaseStalls();
        f.jobs.holdReplies (test::JobRequestKind::processingAccess, false);
        test::pumpMessagesFor (500);
        EXPECT_FALSE (f.access().entitled);
        EXPECT_EQ (f.access().creditsPerSecond, 0);
        // The late reply says entitled with 99 credits, so any of these values being filled in
        // would mean it had been accepted.
        EXPECT_EQ (f.access().account, "");
        EXPECT_TRUE (f.processing().document.isVoid());
    }
}

TEST (CloneRequestsStale, APersonalCatalogueReplyAfterASecondRefreshIsDropped)
{
    CloneFixture f;
    f.jobs.http().enqueue ("POST", "/models/list",
                           test::Reply::json (200, R"({"models": [{"id": "old", "name": "Old"}]})").withDelay (60000));
    f.editor().refreshWorkspaceCatalog();
    // The first request has to be the one that takes the held reply, as in the access test above.
    ASSERT_TRUE (test::pumpMessagesUntil ([&f] { return f.sentTo ("/models/list").size() == 1; }, 5000));
    f.editor().refreshWorkspaceCatalog();
    ASSERT_TRUE (test::pumpMessagesUntil ([&f] { return ! f.personal().loading; }, 10000));

    f.jobs.http().releaseStalls();
    test::pumpMessagesFor (500);
    const auto models = f.personal().models;
    // The held reply lists a single model, so both the count of two and the first name show whose
    // answer was kept.
    ASSERT_EQ (models.size(), 2);
    EXPECT_EQ (models[0]["name"].toString(), "Velvet");
}

TEST (CloneRequestsStale, AStateLoadedDuringAnUploadEndsItsBusyMarkAndDropsItsAnswer)
{
    CloneFixture f;
    juce::MemoryBlock saved;
    // Taken before the upload starts, so loading it later puts back a state that knows nothing of
    // the upload.
    f.processor().getStateInformation (saved);
    f.catalog.holdReferenceUploads (true);
    f.sendReference (toneWav (10.0, 0.5f));
    ASSERT_TRUE (test::pumpMessagesUntil ([&f] { return f.sentTo ("/v1/clone/reference").size() == 1; }, 10000));
    EXPECT_TRUE (f.access().busy);

    f.processor().setStateInformation (saved.getData(), (int) saved.getSize());
    // The reply is still held here, so it must be the loaded state that clears the busy mark, not
    // the end of the request.
    EXPECT_TRUE (f.settleReference()) << "nothing would end the busy mark of a request whose answer is dropped";

    f.jobs.http().releaseStalls();
    test::pumpMessagesFor (500);
    // The answer released afterwards belongs to the state that was replaced, so it must neither
    // record an upload nor set the busy mark again.
    EXPECT_FALSE (f.upload().uploaded);
    EXPECT_FALSE (f.access().busy);
}
} // namespace
} // namespace qorm
