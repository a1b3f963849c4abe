/*
 * Tests the decisions made about a job's settings before it is submitted, and the client context
 * that goes with it. The settings determine whether the jobs API is required and whether access
 * must be checked; that check then weighs them against the access reply and the clip, giving a
 * refusal sentence or an empty string. The functions are called directly with parsed JSON and
 * hand-built replies, so no service runs. The helpers build a reply, a clip of known length and an
 * access document with a few variable parts.
 */
#include "cloud/JobSubmission.h"
#include "core/Wav16.h"

#include <gtest/gtest.h>

using namespace qorm;

namespace
{
juce::var parse (const juce::String& text) { return juce::JSON::parse (text); }

// Builds the reply in memory. Status 0 with an empty body stands for an access request that got no
// answer.
JobHttpReply accessReply (int status, const juce::String& body)
{
    JobHttpReply reply;
    reply.status = status;
    reply.body.append (body.toRawUTF8(), body.getNumBytesAsUTF8());
    return reply;
}

// Only the length matters to these tests: 2.0 s * 44100 = 88,200 samples per channel, which the
// access check sets against the document's limit in seconds.
juce::MemoryBlock silentClip (double seconds)
{
    return encodeWav16 (juce::AudioBuffer<float> (2, (int) (seconds * 44100.0)), 44100.0);
}

// The quote, 5 credits at revision 2, equals what accessDocument offers for clone, so a refusal of
// these settings comes from the limit or from a missing answer, not from the price.
constexpr const char* highQualityClone =
    R"({"clone":{"id":"c1"},"quality":"hq","qualityQuote":{"mode":"clone","additional_credits_per_second":5,"rate_revision":2}})";

// choir is pasted in as raw JSON, which lets a case pass the number 1 where a boolean belongs.
// Denoise is offered and dereverb is not; enhance costs 10 credits per second at revision 1.
juce::String accessDocument (int schemaVersion, const juce::String& choir, int highQualitySeconds)
{
    return "{\"schema_version\":" + juce::String (schemaVersion) + ",\"choir\":" + choir
           + R"(,"source_cleanup":{"schema_version":1,"modes":{"voice_conversion":{"denoise":true,"dereverb":false}},)"
             R"("enhance":{"enabled":true,"rate":{"credits_per_second":10,"revision":1}}},)"
             R"("processing_quality":{"schema_version":1,"modes":{"clone":{"enabled":true,"max_processing_seconds":)"
           + juce::String (highQualitySeconds) + R"(,"additional_credits_per_second":5,"rate_revision":2}}}})";
}
} // namespace

TEST (JobSubmission, PreChecksRefuseInTheirOrderWithTheirSentence)
{
    const auto hq = "High Quality access, limits or pricing changed. Review the quality setting.";
    const auto price = "The processing price changed. Review the new price.";
    const auto unavailable = "The selected vocal processing is unavailable. Review your settings.";
    const auto open = accessDocument (1, "true", 600);

    // An empty refusal means the job may go ahead. When several checks would fail, the first in
    // order supplies the sentence: high quality, then price, then availability. Thus enhance with
    // "hq" and no answer reports the quality sentence, and without "hq" the price sentence. A 403
    // refuses even though its body would allow the job, so the document counts only with a
    // successful status.
    const struct { const char* name; const char* settings; int status; juce::String document; juce::String refusal; } cases[] = {
        { "high quality within its limit", highQualityClone, 200, open, {} },
        { "high quality, clip longer than the limit", highQualityClone, 200, accessDocument (1, "true", 1), hq },
        { "high quality without an answer", highQualityClone, 0, {}, hq },
        { "high quality before the price", R"({"quality":"hq","processingMode":"enhance"})", 0, {}, hq },
        { "enhance at the quoted price", R"({"processingMode":"enhance","recordedVocalQuote":{"credits_per_second":10,"revision":1}})", 200, open, {} },
        { "enhance at another price", R"({"processingMode":"enhance","recordedVocalQuote":{"credits_per_second":9,"revision":1}})", 200, open, price },
        { "enhance without an answer: the price before availability",
          R"({"processingMode":"enhance","recordedVocalQuote":{"credits_per_second":10,"revision":1}})", 0, {}, price },
        { "denoise allowed", R"({"voice":"Alto","sourceCleanup":{"denoise":true}})", 200, open, {} },
        { "dereverb not offered", R"({"voice":"Alto","sourceCleanup":{"dereverb":true}})", 200, open, unavailable },
        { "denoise, refused access request", R"({"voice":"Alto","sourceCleanup":{"denoise":true}})", 403, open, unavailable },
        { "schema version 2", R"({"voice":"Alto","sourceCleanup":{"denoise":true}})", 200, accessDocument (2, "true", 600), unavailable },
        { "choir open", R"({"choir":{"octaves":1}})", 200, open, {} },
        { "choir given as the number 1", R"({"choir":{"octaves":1}})", 200, accessDocument (1, "1", 600), unavailable },
    };
    // Two seconds lie between the limits used above: within 600 and beyond 1.
    const auto clip = silentClip (2.0);
    for (auto& c : cases)
        EXPECT_EQ (processingAccessRefusal (parse (c.settings), accessReply (c.status, c.document), clip), c.refusal) << c.name;
}

TEST (JobSubmission, OnlyAPlainVoiceConversionMayFallBackToTheLegacyUpload)
{
    // In these cases each job that needs the access check also needs the jobs API, but not the
    // reverse: clone, group, harmonyStack and cleanup require the API alone. An empty choir, clone
    // or group object counts by its presence, whereas sourceCleanup counts only once one of its
    // switches is true.
    const struct { const char* settings; bool jobsApi, accessCheck; } cases[] = {
        { R"({"voice":"Alto"})", false, false },
        { R"({"voice":"Alto","sourceCleanup":{"denoise":false,"dereverb":false}})", false, false },
        { R"({"voice":"Alto","quality":"hq"})", true, true },
        { R"({"processingMode":"clean_only"})", true, true },
        { R"({"voice":"Alto","sourceCleanup":{"dereverb":true}})", true, true },
        { R"({"choir":{}})", true, true },
        { R"({"clone":{}})", true, false },
        { R"({"voice":"Alto","group":{}})", true, false },
        { R"({"voice":"Alto","harmonyStack":{}})", true, false },
        { R"({"voice":"Alto","cleanup":{}})", true, false },
    };
    for (auto& c : cases)
    {
        EXPECT_EQ (jobRequiresJobsApi (parse (c.settings)), c.jobsApi) << c.settings;
        EXPECT_EQ (jobNeedsAccessCheck (parse (c.settings)), c.accessCheck) << c.settings;
    }
}

TEST (JobSubmission, ClientContextTiesTheJobToItsClip)
{
    ClientContextParts parts;
    parts.clipId = "clip-1";
    // 300 characters, to be cut to 256 in the context. The descriptor has no duration, which comes
    // out as 0.0 rather than being left out.
    parts.clipDescriptor = parse ("{\"name\":\"" + juce::String::repeatedString ("n", 300) + "\"}");
    parts.sourceRevision = "s";
    parts.settingsRevision = "t";
    parts.installationId = "install-1";
    parts.modelReference = parse (R"({"id":12,"revision":3})");
    parts.choir = parse (R"({"preset":"wide"})");

    const auto full = makeClientContext (parts);
    // Comparing the whole text fixes the member order and shows that nothing else is added. The
    // choir names no octaves, so "auto" is filled in.
    EXPECT_EQ (juce::JSON::toString (full, true),
               R"({"clip_id": "clip-1", "clip_name": ")" + juce::String::repeatedString ("n", 256)
                   + R"(", "clip_duration": 0.0, "source_revision": "s", "settings_revision": "t", )"
                     R"("product_activity": {"v": 1, "surface": "plugin", "installation_id": "install-1"}, )"
                     R"("model_reference": {"id": 12, "revision": 3}, "choir_octaves": "auto", "choir_preset": "wide"})");

    ClientContextParts bare;
    bare.clipDescriptor = parse (R"({"name":"Take","duration":2.5})");
    bare.standalone = true;
    // An empty model id counts as no model, so the whole reference is dropped. The unset
    // installation id likewise disappears from product_activity.
    bare.modelReference = parse (R"({"id":""})");
    bare.previewId = "p-7";
    const auto least = makeClientContext (bare);
    EXPECT_EQ ((double) least["clip_duration"], 2.5);
    EXPECT_EQ (juce::JSON::toString (least["product_activity"], true), R"({"v": 1, "surface": "standalone"})");
    EXPECT_EQ (least["preview_id"].toString(), "p-7");
    // Looks for the property itself, because reading a missing member and reading a void one both
    // give a void var.
    for (auto* absent : { "model_reference", "choir_octaves", "choir_preset", "request_id" })
        EXPECT_FALSE (least.getDynamicObject()->hasProperty (absent)) << absent;
}
