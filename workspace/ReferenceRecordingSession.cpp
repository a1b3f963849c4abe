/*
 * Runs one microphone recording of a voice reference at a time, from the page's start request to a
 * stored WAV. receive checks the request and calls start, which asks for an input; onInputReady
 * starts the recorder, and deliverRecording stores the result and emits its token. Every way out
 * passes through end, which clears the callbacks and ids. A signature of the page state, taken at
 * the start, is compared again before capture and before delivery, so that a recording does not
 * land in another session.
 */
#include "workspace/ReferenceRecordingSession.h"

#include "core/JsonValues.h"
#include "core/UuidText.h"

namespace qorm
{
namespace
{
constexpr const char* microphoneMessage = "Choose an available microphone, then record again.";
constexpr const char* standaloneOnlyMessage = "Record your reference in getQORM, or choose an audio file.";
constexpr const char* recordedFileName = "Voice reference.wav";

const juce::var& cloneMember (const juce::var& state, const char* key)
{
    return memberValue (memberValue (state, "clone"), key);
}

// Strict on purpose of type: a number 1 or the text "true" does not count as true.
bool isTrue (const juce::var& value)
{
    return value.isBool() && (bool) value;
}

// Only the standalone program, not bound to ARA, records from the microphone.
bool recordsReferences (const juce::var& state)
{
    return isTrue (memberValue (state, "nativeReferenceRecording"));
}

// A capture, a take, a microphone start, another reference, processing, or a job or
// audio transfer under way.
bool showsBusyWork (const juce::var& state)
{
    for (const auto* key : { "recording", "armed", "microphonePending", "referenceRecording", "processing" })
        if (isTrue (memberValue (state, key)))
            return true;
    // Any value but void counts as work under way, whatever it contains.
    return ! memberValue (state, "replacement").isVoid();
}

// The state can choose between two lengths only; a missing value, or one other than the long
// maximum, gives the default.
int maximumSecondsFor (const juce::var& state)
{
    const auto& maximum = cloneMember (state, "referenceMaxSeconds");
    return isNumber (maximum) && (double) maximum == ReferenceRecordingSession::longMaximumSeconds
             ? ReferenceRecordingSession::longMaximumSeconds
             : ReferenceRecordingSession::defaultMaximumSeconds;
}
} // namespace

ReferenceRecordingSession::ReferenceRecordingSession()
    : finishPool (juce::ThreadPoolOptions{}.withThreadName ("QORM reference recording").withNumberOfThreads (1))
{
}

ReferenceRecordingSession::~ReferenceRecordingSession()
{
    // Nothing is reported to the page during destruction, but a recording flag that was raised is
    // still lowered.
    cancel (false);
}

// Joins the values that identify the session into one JSON text, so that a single comparison
// notices a change in any of them. If the upload generation goes from 3 to 4, the texts differ.
// The array keeps each value in its place, so one cannot be mistaken for its neighbour.
juce::String ReferenceRecordingSession::signatureOf (const juce::var& pageState)
{
    const auto& account = memberValue (pageState, "account");
    const juce::Array<juce::var> parts { memberValue (pageState, "documentId"),
                                         memberValue (pageState, "presentationId"),
                                         memberValue (memberValue (pageState, "clip"), "id"),
                                         memberValue (account, "id"),
                                         memberValue (account, "username"),
                                         memberValue (account, "signedIn"),
                                         cloneMember (pageState, "uploadGeneration"),
                                         cloneMember (pageState, "referenceMaxSeconds") };
    return juce::JSON::toString (parts, true);
}

//==============================================================================
void ReferenceRecordingSession::receive (const juce::var& request, StateProvider stateIn, InputProvider input,
                                         RecordingFlag recordingFlagIn, Emit emitIn, FileStore storeIn)
{
    const auto id = readAsText (memberValue (request, "requestId"));
    if (! isNonNilUuidText (id))
        return;
    const auto action = readAsText (memberValue (request, "action"));

    if (action == "start")
    {
        // This covers the wait for the input as well as the capture. A repeated start with the
        // same id is ignored, while another id is told that the session is busy.
        if (isRecording())
        {
            if (id != requestId)
                refuse (emitIn, id, busyMessage);
            return;
        }

        const auto pageState = stateIn != nullptr ? stateIn() : juce::var();
        if (! recordsReferences (pageState))
            return refuse (emitIn, id, standaloneOnlyMessage);
        if (showsBusyWork (pageState))
            return refuse (emitIn, id, busyMessage);

        // The callbacks are adopted only once the checks have passed. A refused start answers
        // through its own emitIn and leaves nothing behind.
        state = std::move (stateIn);
        recordingFlag = std::move (recordingFlagIn);
        emit = std::move (emitIn);
        store = std::move (storeIn);
        start (id, pageState, std::move (input));
        return;
    }

    if (id != requestId)
        return;

    if (action == "stop")
    {
        // While the input is still awaited there is no sound to keep, so a stop then acts as a
        // cancel and is reported as one.
        if (recording)
            recorder.stop();   // what was recorded so far is finished and delivered
        else
            cancel (true);
    }
    else if (action == "abort")
    {
        cancel (true);
    }
}

// All fields are set before the input is requested. The callbacks carry the new generation, which
// tells them apart from those of an earlier start.
void ReferenceRecordingSession::start (const juce::String& id, const juce::var& pageState, InputProvider input)
{
    ++generation;
    requestId = id;
    signature = signatureOf (pageState);
    maximumSeconds = maximumSecondsFor (pageState);
    recording = false;

    if (input == nullptr)
        return fail (microphoneMessage);
    // The provider may answer before it returns.
    input (makeStillCurrentCheck (generation), makeInputReadyCallback (generation));
}

void ReferenceRecordingSession::refuse (const Emit& to, const juce::String& id, const juce::String& message) const
{
    if (to != nullptr)
        to (makeJsonObject ({ { "requestId", id }, { "error", message } }));
}

// The flag and the recording state are taken out first and the flag is called last, so code that
// it triggers finds the session already ended. It is lowered only if capture had begun.
void ReferenceRecordingSession::end()
{
    recorder.cancel();
    const auto flag = std::exchange (recordingFlag, nullptr);
    const auto wasRecording = std::exchange (recording, false);
    requestId = {};
    signature = {};
    state = nullptr;
    emit = nullptr;
    store = nullptr;
    if (wasRecording && flag != nullptr)
        flag (false);
}

void ReferenceRecordingSession::cancel (bool report)
{
    ++generation;
    if (! isRecording())
        return recorder.cancel();

    // Copies are taken because end clears both members, and the event goes out afterwards, when a
    // new start would already be accepted.
    const auto to = emit;
    const auto id = requestId;
    end();
    if (report && to != nullptr)
        to (makeJsonObject ({ { "requestId", id }, { "cancelled", true } }));
}

void ReferenceRecordingSession::fail (const juce::String& message)
{
    if (! isRecording())
        return;

    // The error must go out before the cancel, which clears emit and the request id. Passing false
    // keeps a second, cancelled event from following it.
    refuse (emit, requestId, message);
    cancel (false);
}

bool ReferenceRecordingSession::isSessionUnchanged() const
{
    // With no session under way there is nothing to have changed, so the answer is true.
    return ! isRecording() || (state != nullptr && signatureOf (state()) == signature);
}

//==============================================================================
void ReferenceRecordingSession::publishProgress (const juce::String& phase, double seconds, float level, bool clipped,
                                                 const juce::var& peaks)
{
    if (! isRecording() || emit == nullptr)
        return;

    emit (makeJsonObject ({ { "requestId", requestId },
                            { "phase", phase },
                            { "seconds", seconds },
                            { "maximumSeconds", maximumSeconds },
                            { "level", level },
                            { "clipped", clipped },
                            { "peaks", peaks } }));
}

void ReferenceRecordingSession::onInputReady (juce::Result result, juce::AudioDeviceManager* deviceManager)
{
    // Proceeds only for a session that is still waiting for its input; a second answer during
    // capture is ignored.
    if (! isRecording() || recording)
        return;

    if (! isSessionUnchanged())
        return fail (sessionChangedMessage);
    if (result.failed())
        return fail (result.getErrorMessage().isNotEmpty() ? result.getErrorMessage() : juce::String (microphoneMessage));
    if (deviceManager == nullptr
        || ! recorder.start (*deviceManager, maximumSeconds, makeProgressCallback (generation), makeFinishedCallback (generation)))
        return fail (microphoneMessage);

    // Set before the flag is raised, so that an end from then on lowers the flag again. The
    // progress event with zeros tells the page that capture has begun before any sound is
    // measured.
    recording = true;
    if (recordingFlag != nullptr)
        recordingFlag (true);
    publishProgress ("recording", 0.0, 0.0f, false, juce::Array<juce::var>());
}

void ReferenceRecordingSession::deliverRecording (const juce::String& error, juce::MemoryBlock wav)
{
    if (! isRecording())
        return;

    // A changed session discards the recording even if it was finished without an error.
    if (! isSessionUnchanged())
        return fail (sessionChangedMessage);
    if (error.isNotEmpty())
        return fail (error);

    // The size must be read before the bytes are moved into the store. The page gets it with the
    // token and can send both back in a begin request, where they are compared with the file slot.
    const auto size = (juce::int64) wav.getSize();
    const auto token = store != nullptr ? store (std::move (wav)) : juce::String();
    if (emit != nullptr)
        emit (makeJsonObject ({ { "requestId", requestId }, { "token", token }, { "name", recordedFileName }, { "size", size } }));
    // Ends the session last, because the event above still needs emit and the request id.
    end();
}
} // namespace qorm
