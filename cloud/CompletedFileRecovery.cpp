/*
 * Proves that a finished job belongs to a clip before its audio is downloaded, and supplies the
 * helpers a recovery needs around that. A saved record is normalised, its job document is
 * requested and compared with the record, and a match leads to the second request, for the result.
 * The caller supplies the request function, so the network can be replaced. The one piece of
 * shared state is the atomic slot count, where a successful take must be paired with one return.
 */
#include "cloud/CompletedFileRecovery.h"

#include "ara/LocalResultRecord.h"
#include "cloud/JobProtocol.h"
#include "core/JsonValues.h"
#include "core/ServiceAddresses.h"

#include <juce_cryptography/juce_cryptography.h>

#include <atomic>
#include <limits>

namespace qorm
{
namespace
{
constexpr int jobTimeoutMs = 15000;
constexpr int resultTimeoutMs = 30000;
constexpr int maxExpectedClipIdLength = 128;
constexpr int defaultRetryDelaySeconds = 5;
constexpr int maxRetryDelaySeconds = 86400;   // a day

std::atomic<int> recoverySlots { 0 };

// A whole decimal number with an optional sign, saturating; false for anything else.
bool readWholeNumber (const juce::String& text, juce::int64& value)
{
    auto t = text.trim();
    const bool negative = t.startsWithChar ('-');
    if (negative || t.startsWithChar ('+'))
        t = t.substring (1);
    // One sign at most has been removed, so "+-5" is refused here, as are "1.5" and a date.
    if (t.isEmpty() || ! t.containsOnly ("0123456789"))
        return false;

    juce::int64 v = 0;
    for (auto c : t)
    {
        // Up to this limit, v * 10 + 9 still fits in 64 bits. Beyond it the value sticks at the
        // maximum, whose negation below cannot overflow either.
        if (v > (std::numeric_limits<juce::int64>::max() - 9) / 10)
        {
            v = std::numeric_limits<juce::int64>::max();
            break;
        }
        v = v * 10 + (c - '0');
    }
    value = negative ? -v : v;
    return true;
}

class SteadyRecoveryClock : public RecoveryClock
{
public:
    // Counts from an arbitrary start, so only the difference between two readings means anything.
    double nowMs() override { return juce::Time::getMillisecondCounterHiRes(); }
    void pause (int milliseconds, const std::function<void (int)>& waitOnThreadEvent) override
    {
        waitOnThreadEvent (milliseconds);
    }
};
} // namespace

JobHttpReply requestFinishedJob (const JobRequestFunction& request, const juce::String& jobId, const juce::String& accessToken)
{
    return request (apiUrl ("/v1/jobs/" + jobId), "GET", authorizationHeaderLine (accessToken), jobTimeoutMs);
}

JobHttpReply requestFinishedJobResult (const JobRequestFunction& request, const juce::String& jobId,
                                       const juce::String& accessToken)
{
    return request (apiUrl ("/v1/jobs/" + jobId + "/result"), "GET", authorizationHeaderLine (accessToken), resultTimeoutMs);
}

JobHttpReply makeRecoveryMismatchReply()
{
    auto reply = makeJobErrorReply ("The saved result does not match this clip.", "recovery_mismatch");
    reply.status = 422;
    return reply;
}

JobHttpReply fetchSavedResult (const juce::var& record, const juce::String& accessToken,
                               const JobRequestFunction& request, const std::function<bool()>& shouldStop,
                               const juce::String& expectedClipId,
                               const std::function<bool (const juce::var& job)>& extraJobCheck)
{
    const auto saved = normalizeLocalResultRecord (record);
    if (! isJsonObject (saved) || accessToken.isEmpty())
        return {};

    const auto stopped = [&shouldStop] { return shouldStop != nullptr && shouldStop(); };
    if (stopped() || expectedClipId.length() > maxExpectedClipIdLength || expectedClipId.contains ("\r\n"))
        return {};

    const auto jobId = saved["jobId"].toString();
    auto reply = requestFinishedJob (request, jobId, accessToken);
    if (reply.status != 200 || stopped())
        return reply;

    const auto job = parseJsonDocument (reply.bodyText())["job"];
    const auto context = job["client_context"];

    auto clipId = expectedClipId;
    // Presence decides, not content: a record holding an empty "jobClipId" does not fall back to
    // "clipId".
    if (clipId.isEmpty())
        clipId = hasMember (saved, "jobClipId") ? saved["jobClipId"].toString() : saved["clipId"].toString();

    bool matches = isJsonObject (job) && readAsText (job["id"]) == jobId && readAsText (job["state"]) == "succeeded"
                   && readAsText (context["clip_id"]) == clipId;

    for (const auto& [recordKey, contextKey] : { std::pair<const char*, const char*> { "sourceRevision", "source_revision" },
                                                 std::pair<const char*, const char*> { "settingsRevision", "settings_revision" } })
    {
        // A revision the record lacks is not compared, but one it has must be equal: "7" against a
        // job without that revision is a mismatch.
        const auto expected = saved[recordKey].toString();
        if (matches && expected.isNotEmpty() && readAsText (context[contextKey]) != expected)
            matches = false;
    }

    // The extra check runs last, so it is only handed a job object that has already passed the
    // comparisons above.
    if (! matches || (extraJobCheck != nullptr && ! extraJobCheck (job)))
        return makeRecoveryMismatchReply();
    if (stopped())
        return {};

    return requestFinishedJobResult (request, jobId, accessToken);
}

bool sourceFileMatchesRecord (const juce::var& record)
{
    const auto hash = readAsText (record["sourceHash"]);
    const auto path = readAsText (record["sourcePath"]);
    if (hash.isEmpty() || ! juce::File::isAbsolutePath (path))
        return true;

    const juce::File source (path);
    if (! source.existsAsFile())
        return true;

    juce::FileInputStream in (source);
    // A missing file passes, but one that exists and cannot be opened fails, as its content cannot
    // be compared.
    if (! in.openedOk())
        return false;
    // Only the computed side is lowercased, so a hash stored in capitals would never match.
    return juce::SHA256 (in).toHexString().toLowerCase() == hash;
}

int recoveryRetryDelaySeconds (const JobHttpReply& reply)
{
    // Repeated headers arrive joined by commas; the last one counts.
    const auto value = reply.header ("Retry-After");
    // A header that is present but empty goes on to the parser and waits 1 s, not the default 5.
    if (value.isEmpty() && ! reply.headers.containsKey ("Retry-After"))
        return defaultRetryDelaySeconds;

    // Without a comma this is the whole value. "120, 30" gives " 30", which is trimmed and read as
    // 30.
    const auto last = value.fromLastOccurrenceOf (",", false, false);
    juce::int64 seconds = 0;
    if (! readWholeNumber (last, seconds) || seconds <= 0)
        return 1;
    // Capping before the cast keeps a saturated 64-bit value within int.
    return (int) juce::jmin (seconds, (juce::int64) maxRetryDelaySeconds);
}

juce::File recoveredResultFile (const juce::File& folder, const juce::String& hexDigits)
{
    // The file is not created here, so the name stays free for others until the caller writes it.
    return folder.getNonexistentChildFile ("Recovered-" + hexDigits, ".wav", false);
}

bool tryTakeRecoverySlot() noexcept
{
    auto taken = recoverySlots.load();
    // A failed exchange reloads the count, so the limit is tested again. If two threads both read
    // 1, one stores 2 and the other then sees 2 and gets false.
    while (taken < maxRecoverySlots)
        if (recoverySlots.compare_exchange_weak (taken, taken + 1))
            return true;
    return false;
}

void returnRecoverySlot() noexcept
{
    // There is no lower bound: a return without a successful take would let more than
    // maxRecoverySlots run.
    recoverySlots.fetch_sub (1);
}

int recoverySlotsInUse() noexcept
{
    return recoverySlots.load();
}

std::shared_ptr<RecoveryClock> makeSteadyRecoveryClock()
{
    return std::make_shared<SteadyRecoveryClock>();
}
} // namespace qorm
