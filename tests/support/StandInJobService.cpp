/*
 * Plays a job server for audio processing: it takes an upload, moves the job through a scripted
 * list of states and returns the audio with a gain applied. Apart from the bare base address,
 * requests pass through Impl::handle, which can hold them, cut them or spoil their reply before or
 * after the real work is done. Jobs have no timer; a step that is due is taken when a request or
 * the test looks at the job. Handlers and test calls share the state in Impl under one mutex, and
 * one condition variable wakes long polls and held requests.
 */
#include "tests/support/StandInJobService.h"
#include "core/AudioWriters.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_cryptography/juce_cryptography.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>

namespace qorm::test
{
namespace
{
using Clock = std::chrono::steady_clock;

constexpr const char* defaultAudioTransport =
    R"({"schema_version":1,"upload":{"codec":"flac","sample_rate":44100,"bits_per_sample":16}})";

constexpr const char* defaultProcessingAccess = R"({
  "schema_version": 1,
  "choir": true,
  "source_cleanup": {
    "schema_version": 1,
    "modes": {
      "voice_conversion": {"denoise": true, "dereverb": true},
      "clone": {"denoise": true, "dereverb": true},
      "choir": {"denoise": true, "dereverb": true},
      "enhance": {"denoise": true, "dereverb": true},
      "clean_only": {"denoise": true, "dereverb": true}
    },
    "enhance": {"enabled": true, "rate": {"credits_per_second": 10, "revision": 1}},
    "clean_only_rate": {"credits_per_second": 5, "revision": 1}
  },
  "processing_quality": {
    "schema_version": 1,
    "modes": {
      "clone": {"enabled": true, "max_processing_seconds": 600, "additional_credits_per_second": 5, "rate_revision": 2}
    }
  }
})";

constexpr const char* defaultPreviewPolicy = R"({"enabled":true,"recipe_version":2,"eligible":true,"seconds":12,)"
    R"("minimum_credits":5,"account_daily":10,"device_daily":20,"cooldown_seconds":30,"allowance":{"remaining":3}})";

// A job in one of these states is finished: refresh, advance and cancel leave it alone, and a long
// poll on it returns at once.
bool isTerminal (const std::string& state)
{
    return state == "succeeded" || state == "failed" || state == "cancelled";
}

// Gives 64 hex digits whatever the input length, which lets create join two digests without a
// separator.
std::string sha256Hex (const std::string& bytes)
{
    return juce::SHA256 (bytes.data(), bytes.size()).toHexString().toStdString();
}

std::string jsonText (const juce::var& v)
{
    return juce::JSON::toString (v, true).toStdString();
}

// Text that does not parse gives a void var, from which getProperty returns its default.
juce::var parseJson (const std::string& text)
{
    return juce::JSON::parse (juce::String::fromUTF8 (text.data(), (int) text.size()));
}

Reply errorReply (int status, const std::string& code, const std::string& message)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("status", "error");
    o->setProperty ("code", juce::String (code));
    o->setProperty ("message", juce::String (message));
    return Reply::json (status, jsonText (juce::var (o)));
}

// Audio as decoded from an upload, before the gain; result and legacySubmit apply that to a copy
// of their own.
struct DecodedAudio
{
    juce::AudioBuffer<float> samples;
    double rate = 0;
};

// Returns false for data the chosen format cannot read, for zero samples and for more than 8
// channels. The format is not guessed from the bytes: the caller says whether it is FLAC,
// otherwise it is read as WAV.
bool decodeUpload (const std::string& bytes, bool flac, DecodedAudio& out)
{
    std::unique_ptr<juce::AudioFormat> format;
    if (flac)
        format = std::make_unique<juce::FlacAudioFormat>();
    else
        format = std::make_unique<juce::WavAudioFormat>();

    // The stream reads from the caller's bytes without copying them, so they must outlive the
    // reader. createReaderFor takes the stream over and, with true, deletes it even when it finds
    // no readable audio.
    auto* in = new juce::MemoryInputStream (bytes.data(), bytes.size(), false);
    std::unique_ptr<juce::AudioFormatReader> reader (format->createReaderFor (in, true));
    if (reader == nullptr || reader->lengthInSamples <= 0 || reader->numChannels < 1 || reader->numChannels > 8)
        return false;

    out.rate = reader->sampleRate;
    out.samples.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    return reader->read (&out.samples, 0, (int) reader->lengthInSamples, 0, true, true);
}

// Writes 16-bit audio at the rate of the upload. An empty string means that no writer could be
// made for that rate and channel count.
std::string encodeAudio (const DecodedAudio& audio, bool flac)
{
    juce::MemoryBlock block;
    {
        // The writer and the stream must be gone before block is read: the writer completes the
        // file as it is destroyed, and the stream trims the block to the bytes written.
        std::unique_ptr<juce::AudioFormat> format;
        if (flac)
            format = std::make_unique<juce::FlacAudioFormat>();
        else
            format = std::make_unique<juce::WavAudioFormat>();

        std::unique_ptr<juce::OutputStream> out = std::make_unique<juce::MemoryOutputStream> (block, false);
        auto writer = qorm::makeAudioWriter (*format, out, audio.rate, audio.samples.getNumChannels(), 16, flac ? 5 : 0);
        if (writer == nullptr)
            return {};
        writer->writeFromAudioSampleBuffer (audio.samples, 0, audio.samples.getNumSamples());
    }
    return std::string (static_cast<const char*> (block.getData()), block.getSize());
}
} // namespace

JobFault JobFault::withStatus (int status, std::string body)
{
    JobFault f;
    f.kind = Kind::status;
    f.status = status;
    f.body = std::move (body);
    return f;
}

// The wait goes out as a Retry-After header, added by handle when it is 0 or more. With 5 and an
// empty code the client gets a 429, Retry-After: 5 and a body without a code field.
JobFault JobFault::rateLimited (int retryAfterSeconds, const std::string& code)
{
    auto f = withStatus (429, code.empty() ? std::string ("{\"status\":\"error\"}")
                                           : "{\"status\":\"error\",\"code\":\"" + code + "\"}");
    f.retryAfterSeconds = retryAfterSeconds;
    return f;
}

JobFault JobFault::droppedBeforeReply() { JobFault f; f.kind = Kind::dropBeforeReply; return f; }
// Here and in the other faults that take bytes, 0 does not mean an empty body: handle then cuts at
// half of the real one.
JobFault JobFault::droppedMidBody (size_t bytes) { JobFault f; f.kind = Kind::dropMidBody; f.bytes = bytes; return f; }
JobFault JobFault::stalled() { JobFault f; f.kind = Kind::stallBeforeReply; return f; }
JobFault JobFault::stalledMidBody (size_t bytes) { JobFault f; f.kind = Kind::stallMidBody; f.bytes = bytes; return f; }
JobFault JobFault::truncated (size_t bytes) { JobFault f; f.kind = Kind::truncatedBody; f.bytes = bytes; return f; }
JobFault JobFault::delayed (int ms) { JobFault f; f.kind = Kind::delay; f.delayMs = ms; return f; }
JobFault JobFault::sentWithoutLength() { JobFault f; f.kind = Kind::withoutLength; return f; }

// Each step is a state, a stage and an error code. With a stepMs of 100 the job is queued at
// first, running from 100 ms, in its second running stage from 200 ms and succeeded from 300 ms.
// With 0 the clock does not move it and the test calls advance.
JobPlan JobPlan::succeeding (int stepMs)
{
    return { { { "queued", "", "" }, { "running", "harmony", "" }, { "running", "voice_conversion", "" }, { "succeeded", "", "" } }, stepMs };
}

JobPlan JobPlan::failing (const std::string& errorCode, int stepMs)
{
    return { { { "queued", "", "" }, { "running", "voice_conversion", "" }, { "failed", "", errorCode } }, stepMs };
}

// Holds the server and its script. The handlers keep a plain pointer to this object, so it must
// stay at its address and outlive their last call. Apart from http, the fields are read and
// written with the mutex held.
struct StandInJobService::Impl
{
    // One job: info is the part the test gets to see, plan is its own copy of the script and step
    // the index into it. The audio stays as uploaded, so a result can be fetched again and again.
    struct Job
    {
        StandInJob info;
        JobPlan plan;
        size_t step = 0;
        Clock::time_point nextStepAt;
        std::string bodyDigest;
        juce::var request;
        DecodedAudio audio;
    };

    StandInService http;

    mutable std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false;

    std::string token = "stand-in-token";
    JobPlan plan = JobPlan::succeeding();
    // Halves the samples and turns their sign, so 0.8 comes back as -0.4 and a result cannot be
    // mistaken for the upload unless it is silent.
    float gain = -0.5f;
    bool jobsApi = true, longPolls = true;
    int holdMs = 10000;
    int pageLimit = 100;
    std::string audioTransport = defaultAudioTransport;
    std::string processingAccess = defaultProcessingAccess;
    // While this is empty, job documents carry no recovery field.
    std::string recovery;
    std::string previewPolicy = defaultPreviewPolicy;
    bool registrationAsked = false;
    // The tokens the preview policy accepts, both those handed out here and those the test added;
    // issuedDevices keeps just the handed out ones, in order.
    std::set<std::string> devices;
    std::vector<std::string> issuedDevices;

    std::vector<std::shared_ptr<Job>> jobs;
    // Finds the job of a repeated upload by its idempotency key. Jobs added by addJob have no
    // entry here.
    std::map<std::string, std::shared_ptr<Job>> byKey;
    std::map<JobRequestKind, int> counts;
    bool networkDown = false;
    int cutWhileDown = 0;
    // Two sources of faults: scheduled is tied to an attempt number and stays in the map, upcoming
    // is a queue that empties as requests arrive.
    std::map<JobRequestKind, std::map<int, JobFault>> scheduled;
    std::map<JobRequestKind, std::deque<JobFault>> upcoming;
    std::map<JobRequestKind, bool> holding;
    std::map<JobRequestKind, int> held;

    // --- under the lock ----------------------------------------------------------

    void refresh (Job& job)
    {
        // Catches the job up with the clock, since nothing moves it in between. With a stepMs of
        // 100 and a first look after 250 ms the loop takes two steps, so the revision rises by two
        // and the next step is due at 300 ms.
        const auto now = Clock::now();
        while (! isTerminal (job.info.state) && job.plan.stepMs > 0
               && job.step + 1 < job.plan.steps.size() && now >= job.nextStepAt)
        {
            moveTo (job, job.step + 1);
            // Counted from the last due time and not from now, so a late look does not push the
            // rest of the plan back.
            job.nextStepAt += std::chrono::milliseconds (job.plan.stepMs);
        }
    }

    // Needs a step that exists in the plan. The revision has to rise with the change, because a
    // long poll compares it with the number the client already knows; the notification wakes those
    // polls.
    void moveTo (Job& job, size_t step)
    {
        job.step = step;
        const auto& s = job.plan.steps[step];
        job.info.state = s.state;
        job.info.stage = s.stage;
        job.info.errorCode = s.errorCode;
        ++job.info.revision;
        changed.notify_all();
    }

    // Brings the job up to date before handing it out, so callers decide on its present state. The
    // caller holds the mutex; an unknown id gives an empty pointer.
    std::shared_ptr<Job> find (const std::string& id)
    {
        for (auto& j : jobs)
            if (j->info.id == id)
            {
                refresh (*j);
                return j;
            }
        return {};
    }

    // Builds the document from the job as it is and does not refresh it, so callers do that first.
    // Settings and client context are taken from the parsed metadata of the upload.
    juce::var jobDocument (const Job& job) const
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("id", juce::String (job.info.id));
        o->setProperty ("state", juce::String (job.info.state));
        if (! job.info.stage.empty())
            o->setProperty ("stage", juce::String (job.info.stage));
        o->setProperty ("revision", job.info.revision);
        if (! job.info.errorCode.empty())
            o->setProperty ("error_code", juce::String (job.info.errorCode));
        if (auto* request = job.request.getDynamicObject())
        {
            auto* settings = new juce::DynamicObject();
            settings->setProperty ("schema_version", 1);
            settings->setProperty ("operations", request->getProperty ("operations"));
            o->setProperty ("settings", juce::var (settings));
            if (request->hasProperty ("client_context"))
                o->setProperty ("client_context", request->getProperty ("client_context"));
        }
        // One text for the whole service, so it shows up in the documents of jobs made before it
        // was set as well.
        if (! recovery.empty())
            o->setProperty ("recovery", parseJson (recovery));
        return juce::var (o);
    }

    std::string jobReplyText (const Job& job) const
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("job", jobDocument (job));
        return jsonText (juce::var (o));
    }

    // --- request handling --------------------------------------------------------

    std::optional<JobFault> takeFault (JobRequestKind kind)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        // Counts from 1. A request is counted even if it is refused later for its token, but not
        // while it is held or when the network is down, since handle gets here after both.
        const int attempt = ++counts[kind];
        // A fault for this exact attempt goes first and leaves the queue untouched. With A set for
        // attempt 2 and B queued twice, attempts 1, 2 and 3 get B, A and B.
        if (auto s = scheduled.find (kind); s != scheduled.end())
            if (auto f = s->second.find (attempt); f != s->second.end())
                return f->second;
        if (auto& q = upcoming[kind]; ! q.empty())
        {
            auto f = q.front();
            q.pop_front();
            return f;
        }
        return std::nullopt;
    }

    void waitWhileHeld (JobRequestKind kind)
    {
        std::unique_lock<std::mutex> lock (mutex);
        if (! holding[kind])
            return;
        // The count lets a test wait until the request has really arrived before it goes on,
        // through heldReplies.
        ++held[kind];
        changed.notify_all();
        // Gives up the mutex while it sleeps, so other requests and the test can go on. Without
        // the check for stopping, a held request would still sit here when the service is
        // destroyed.
        changed.wait (lock, [&] { return ! holding[kind] || stopping; });
        --held[kind];
    }

    // The order matters. A request is held first, then cut if the network is down, and only then
    // uses up a fault. A status fault answers without calling work, so no job is made; with the
    // other faults work runs first, so the server has the job although the client may never see
    // the reply. That is the case a retry with the same key has to survive.
    Reply handle (JobRequestKind kind, const std::function<Reply()>& work)
    {
        waitWhileHeld (kind);
        {
            const std::lock_guard<std::mutex> lock (mutex);
            if (networkDown)
            {
                ++cutWhileDown;
                return Reply::failing (Reply::Fault::dropBeforeReply);
            }
        }
        const auto fault = takeFault (kind);
        if (fault && fault->kind == JobFault::Kind::status)
        {
            auto reply = Reply::json (fault->status, fault->body);
            if (fault->retryAfterSeconds >= 0)
                reply = reply.withHeader ("Retry-After", std::to_string (fault->retryAfterSeconds));
            return reply;
        }
        auto reply = work();
        if (! fault)
            return reply;

        // With a body of 200 bytes, a fault with 0 bytes cuts at 100, one with 50 cuts at 50 and
        // one with 500 at 200.
        const auto cut = fault->bytes > 0 ? std::min (fault->bytes, reply.body.size()) : reply.body.size() / 2;
        using K = JobFault::Kind;
        switch (fault->kind)
        {
            case K::dropBeforeReply:  reply.fault = Reply::Fault::dropBeforeReply; break;
            case K::stallBeforeReply: reply.fault = Reply::Fault::stallBeforeReply; break;
            case K::dropMidBody:      reply.fault = Reply::Fault::dropMidBody; reply.bytesBeforeFault = cut; break;
            case K::stallMidBody:     reply.fault = Reply::Fault::stallMidBody; reply.bytesBeforeFault = cut; break;
            case K::truncatedBody:    reply.body.resize (cut); break;
            case K::delay:            reply.delayMs = fault->delayMs; break;
            case K::withoutLength:    reply.withoutLength = true; break;
            // Already answered above, before the work; it is listed so that the switch names this
            // kind too.
            case K::status:           break;
        }
        return reply;
    }

    bool bearerOk (const RecordedRequest& r) const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return r.header ("authorization") == "Bearer " + token;
    }

    // Holds the mutex from the key lookup to the insertion, so two uploads with the same key
    // cannot both make a job: the second one finds the first. The checks run in a fixed order:
    // form, token, key, then audio.
    Reply create (const RecordedRequest& r)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        if (! jobsApi)
            return errorReply (404, "not_found", "Not found");

        const auto key = r.header ("idempotency-key");
        const RecordedRequest::Part* audio = nullptr;
        const RecordedRequest::Part* metadata = nullptr;
        for (auto& p : r.parts)
        {
            if (p.name == "toprocess") audio = &p;
            if (p.name == "metadata") metadata = &p;
        }
        if (key.empty() || audio == nullptr || metadata == nullptr)
            return errorReply (400, "bad_request", "Invalid request");

        const auto request = parseJson (metadata->content);
        // Uploads carry the token inside the metadata, which is why install does not wrap this
        // route or the legacy one in the bearer check.
        if (request.getProperty ("access_token", {}).toString().toStdString() != token)
            return errorReply (401, "invalid_access_token", "Session expired");

        // Audio and metadata both count, so a retry must send the same bytes in both. 64 digits
        // each make 128, with the border always in the same place.
        const auto digest = sha256Hex (audio->content) + sha256Hex (metadata->content);
        if (auto known = byKey.find (key); known != byKey.end())
        {
            // The same key with other content is refused. The same content gets the existing job
            // in its present state, which may already be past the first step, and no second one is
            // made.
            if (known->second->bodyDigest != digest)
                return errorReply (422, "idempotency_key_reused", "This request key belongs to another request.");
            refresh (*known->second);
            return Reply::json (202, jobReplyText (*known->second));
        }

        auto job = std::make_shared<Job>();
        job->info.uploadWasFlac = audio->contentType == "audio/flac";
        // The key is not stored yet, so after unreadable audio the client may use it again with
        // other content.
        if (! decodeUpload (audio->content, job->info.uploadWasFlac, job->audio))
            return errorReply (422, "invalid_audio", "The uploaded audio could not be read.");

        job->info.id = juce::Uuid().toDashedString().toStdString();
        job->info.requestKey = key;
        job->info.uploadFileName = audio->fileName;
        job->info.uploadContentType = audio->contentType;
        job->info.metadata = metadata->content;
        if (request.hasProperty ("client_context"))
            job->info.clientContextJson = jsonText (request["client_context"]);
        job->request = request;
        job->bodyDigest = digest;
        // A plan without steps is replaced, because moveTo below needs a step 0. The copy keeps
        // this job on its script when the test sets another plan later.
        job->plan = plan.steps.empty() ? JobPlan::succeeding() : plan;
        job->nextStepAt = Clock::now() + std::chrono::milliseconds (job->plan.stepMs);
        // Enters the first state through moveTo so that the revision rises here as with the later
        // steps. It does not wait for stepMs; the second step does.
        moveTo (*job, 0);

        jobs.push_back (job);
        byKey[key] = job;
        return Reply::json (202, jobReplyText (*job));
    }

    // The old way without jobs: the answer to the upload is the processed audio itself, as WAV. It
    // ignores the idempotency key, so a repeated request is processed again.
    Reply legacySubmit (const RecordedRequest& r)
    {
        const RecordedRequest::Part* audio = nullptr;
        const RecordedRequest::Part* metadata = nullptr;
        for (auto& p : r.parts)
        {
            if (p.name == "toprocess") audio = &p;
            if (p.name == "metadata") metadata = &p;
        }
        if (audio == nullptr || metadata == nullptr)
            return errorReply (400, "bad_request", "Invalid request");

        // The gain is copied under the lock and the decoding and encoding run without it, so a
        // long file does not block the other requests.
        float g;
        {
            const std::lock_guard<std::mutex> lock (mutex);
            if (parseJson (metadata->content).getProperty ("access_token", {}).toString().toStdString() != token)
                return errorReply (401, "invalid_access_token", "Session expired");
            g = gain;
        }
        DecodedAudio decoded;
        if (! decodeUpload (audio->content, false, decoded))
            return errorReply (422, "invalid_audio", "The uploaded audio could not be read.");
        decoded.samples.applyGain (g);
        return Reply::bytes (200, encodeAudio (decoded, false), "application/octet-stream");
    }

    Reply jobStatus (const std::string& id)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        auto job = find (id);
        if (job == nullptr)
            return errorReply (404, "not_found", "Job not found");
        return Reply::json (200, jobReplyText (*job));
    }

    // Answers as soon as the job is newer than the client's revision, finished, or the hold time
    // is over; in the last case the reply shows the unchanged job with status 200. With after=3
    // and the job at revision 3 it waits for revision 4.
    Reply waitFor (const std::string& id, const RecordedRequest& r)
    {
        std::unique_lock<std::mutex> lock (mutex);
        if (! longPolls)
            return errorReply (405, "method_not_allowed", "Long polls are not supported");

        auto job = find (id);
        if (job == nullptr)
            return errorReply (404, "not_found", "Job not found");

        // Text without a number reads as 0, so a job that already has a revision above 0 is then
        // answered at once.
        const auto after = juce::String (r.param ("after")).getLargeIntValue();
        const auto deadline = Clock::now() + std::chrono::milliseconds (holdMs);
        for (;;)
        {
            refresh (*job);
            if (job->info.revision > after || isTerminal (job->info.state) || stopping || Clock::now() >= deadline)
                break;
            // Wakes every 5 ms at the latest because a timed step sends no signal when it falls
            // due; the refresh at the top of the loop has to find it.
            changed.wait_for (lock, std::chrono::milliseconds (5));
        }
        return Reply::json (200, jobReplyText (*job));
    }

    // A finished job is not changed, and the reply with its final state tells the client that the
    // cancel came too late. As find refreshes first, a last step that is already due wins over the
    // cancel.
    Reply cancel (const std::string& id)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        auto job = find (id);
        if (job == nullptr)
            return errorReply (404, "not_found", "Job not found");
        if (! isTerminal (job->info.state))
        {
            job->info.state = "cancelled";
            job->info.stage.clear();
            job->info.errorCode.clear();
            ++job->info.revision;
            changed.notify_all();
        }
        return Reply::json (200, jobReplyText (*job));
    }

    Reply result (const std::string& id, const RecordedRequest& r)
    {
        DecodedAudio processed;
        {
            const std::lock_guard<std::mutex> lock (mutex);
            auto job = find (id);
            if (job == nullptr)
                return errorReply (404, "not_found", "Job not found");
            if (job->info.state != "succeeded")
                return errorReply (409, "result_not_ready", "The result is not ready.");
            // Counted before the reply is sent, so a download that is cut by a fault counts as
            // well.
            ++job->info.resultFetches;
            // The gain goes onto a copy; on the stored audio a second fetch would apply it twice
            // and -0.5 would become 0.25. It is the gain of this moment, not of the upload.
            processed = job->audio;
            processed.samples.applyGain (gain);
        }
        const bool flac = r.header ("accept").find ("audio/flac") != std::string::npos;
        return Reply::bytes (200, encodeAudio (processed, flac), flac ? "audio/flac" : "application/octet-stream");
    }

    Reply list (const RecordedRequest& r)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        // Keeps the page between 1 and pageLimit jobs. A missing or unreadable limit reads as 0
        // and becomes 1.
        const auto limit = std::max (1, std::min (juce::String (r.param ("limit")).getIntValue(), pageLimit));
        const auto before = r.param ("before");

        // Newest first; "before" names the last job of the previous page.
        std::vector<std::shared_ptr<Job>> newest (jobs.rbegin(), jobs.rend());
        // With jobs A, B and C made in that order and a limit of 2, the first page is C and B with
        // the cursor B; before=B then starts at index 2 and gives A with an empty cursor. An
        // unknown id leaves start at the end, so the page is empty.
        size_t start = 0;
        if (! before.empty())
        {
            start = newest.size();
            for (size_t i = 0; i < newest.size(); ++i)
                if (newest[i]->info.id == before)
                    start = i + 1;
        }

        juce::Array<juce::var> page;
        size_t i = start;
        for (; i < newest.size() && page.size() < limit; ++i)
        {
            refresh (*newest[i]);
            page.add (jobDocument (*newest[i]));
        }

        auto* o = new juce::DynamicObject();
        o->setProperty ("jobs", page);
        // The limit is at least 1, so whenever jobs remain at least one was added and i - 1 is a
        // valid index.
        o->setProperty ("next_cursor", i < newest.size() ? juce::String (newest[i - 1]->info.id) : juce::String());
        return Reply::json (200, jsonText (juce::var (o)));
    }

    Reply vocalPreviewPolicy (const RecordedRequest& r)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        // A request without the header is accepted, while a device token not in the set gets 401,
        // so a client can tell that it has to register again.
        const bool hasDevice = r.hasHeader ("x-qorm-processing-device");
        if (hasDevice && devices.count (r.header ("x-qorm-processing-device")) == 0)
            return errorReply (401, "invalid_device", "This device is no longer registered.");
        auto policy = parseJson (previewPolicy);
        // The request to register goes just to clients that sent no device token. It is added to
        // the parsed copy, so the text set by the test stays as it is.
        if (registrationAsked && ! hasDevice)
            if (auto* o = policy.getDynamicObject())
                o->setProperty ("device_registration", true);
        return Reply::json (200, jsonText (policy));
    }

    Reply registerDevice()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        // Hashing a fresh UUID gives a new text of 64 hex digits for each call. The local name
        // hides the access token member, which is not touched here.
        const auto token = sha256Hex (juce::Uuid().toString().toStdString());
        devices.insert (token);
        issuedDevices.push_back (token);
        auto* o = new juce::DynamicObject();
        o->setProperty ("device_token", juce::String (token));
        return Reply::json (200, jsonText (juce::var (o)));
    }

    void install()
    {
        using K = JobRequestKind;
        const std::string idPattern = "/v1/jobs/([0-9a-fA-F-]{36})";
        // The prefix /v1/jobs/ is 9 characters long and the id 36, so this works for the bare job
        // address and for those with /wait or /cancel behind it. The pattern has already made sure
        // of the length.
        auto idOf = [] (const RecordedRequest& r) { return r.path.substr (9, 36); };
        // Puts the token check inside the work, so a wrong token still counts as an attempt and
        // meets the scripted faults. The request is captured by reference, which holds because
        // handle runs the work before the handler returns.
        auto authorised = [this] (const RecordedRequest& r, const std::function<Reply()>& work)
        {
            return [this, &r, work] { return bearerOk (r) ? work() : errorReply (401, "invalid_access_token", "Session expired"); };
        };

        // The bare base address, as the connectivity check asks it; tests script other answers.
        http.respond ("GET", "/", Reply::json (200, "{}"));
        http.on ("POST", "/v1/jobs", [this] (const RecordedRequest& r) { return handle (K::create, [&] { return create (r); }); });
        http.on ("POST", "/submit", [this] (const RecordedRequest& r) { return handle (K::legacySubmit, [&] { return legacySubmit (r); }); });
        http.on ("GET", "/v1/jobs", [this, authorised] (const RecordedRequest& r)
                 { return handle (K::jobList, authorised (r, [&] { return list (r); })); });
        // Answered without a token, unlike the processing access below.
        http.on ("GET", "/v1/jobs/audio-transport", [this] (const RecordedRequest&)
                 { return handle (K::audioTransport, [&] {
                       const std::lock_guard<std::mutex> lock (mutex);
                       return Reply::json (200, audioTransport); }); });
        http.on ("GET", "/v1/processing-access", [this, authorised] (const RecordedRequest& r)
                 { return handle (K::processingAccess, authorised (r, [&] {
                       const std::lock_guard<std::mutex> lock (mutex);
                       return Reply::json (200, processingAccess); })); });
        http.onMatching ("GET", idPattern, [this, idOf, authorised] (const RecordedRequest& r)
                 { return handle (K::job, authorised (r, [&] { return jobStatus (idOf (r)); })); });
        http.onMatching ("GET", idPattern + "/wait", [this, idOf, authorised] (const RecordedRequest& r)
                 { return handle (K::wait, authorised (r, [&] { return waitFor (idOf (r), r); })); });
        http.onMatching ("POST", idPattern + "/cancel", [this, idOf, authorised] (const RecordedRequest& r)
                 { return handle (K::cancel, authorised (r, [&] { return cancel (idOf (r)); })); });
        http.onMatching ("GET", idPattern + "/result", [this, idOf, authorised] (const RecordedRequest& r)
                 { return handle (K::result, authorised (r, [&] { return result (idOf (r), r); })); });
        // These notices are just acknowledged: the job is not looked up, so an unknown id gets 200
        // as well. They are routed so that tests can count them and make them fail. The capture
        // kind = kind is there because C++17 does not allow a structured binding to be captured
        // directly.
        for (const auto& [kind, suffix] : { std::pair { K::resultReceived, "/result-received" },
                                            std::pair { K::handoff, "/handoff" }, std::pair { K::transfer, "/transfer" } })
            http.onMatching ("POST", idPattern + suffix, [this, kind = kind, authorised] (const RecordedRequest& r)
                     { return handle (kind, authorised (r, [] { return Reply::json (200, "{}"); })); });
        http.on ("GET", "/v1/vocal-previews", [this, authorised] (const RecordedRequest& r)
                 { return handle (K::vocalPreviewPolicy, authorised (r, [&] { return vocalPreviewPolicy (r); })); });
        http.on ("POST", "/v1/processing-device", [this, authorised] (const RecordedRequest& r)
                 { return handle (K::processingDevice, authorised (r, [&] { return registerDevice(); })); });
    }
};

StandInJobService::StandInJobService() : impl (std::make_unique<Impl>()) { impl->install(); }

// Waiting requests must be let go before the server is stopped, since a held one waits without a
// time limit. The flag is set under the mutex so that a request about to sleep cannot miss it. The
// server stops while Impl still exists, because its handlers use it.
StandInJobService::~StandInJobService()
{
    {
        const std::lock_guard<std::mutex> lock (impl->mutex);
        impl->stopping = true;
    }
    impl->changed.notify_all();
    impl->http.stop();
}

StandInService& StandInJobService::http() noexcept { return impl->http; }
std::string StandInJobService::baseUrl() const { return impl->http.baseUrl(); }

void StandInJobService::setAccessToken (const std::string& token)
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    impl->token = token;
}

// Applies to jobs made from now on; existing ones keep their own copy.
void StandInJobService::setJobPlan (const JobPlan& plan)
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    impl->plan = plan;
}

// Also changes the results of existing jobs, as the gain is read when a result is fetched.
void StandInJobService::setResultGain (float gain)
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    impl->gain = gain;
}

// Looked at by the upload of new jobs alone, which then gets 404. Legacy uploads and requests for
// existing jobs go on working.
void StandInJobService::setJobsApiAvailable (bool available)
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    impl->jobsApi = available;
}

void StandInJobService::setLongPollSupported (bool supported)
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    impl->longPolls = supported;
}

// Read once at the start of a long poll, so a poll already waiting keeps its old deadline.
void StandInJobService::setLongPollHoldMs (int ms)
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    impl->holdMs = ms;
}

// The text is sent as it stands and not parsed, so a test can also serve a broken document.
void StandInJobService::setAudioTransportDocument (const std::string& json)
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    impl->audioTransport = json;
}

void StandInJobService::setProcessingAccessDocument (const std::string& json)
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    impl->processingAccess = json;
}

void StandInJobService::setRecoveryInfo (const std::string& json)
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    impl->recovery = json;
}

// At least 1, since list could not move forward with empty pages.
void StandInJobService::setListPageLimit (int maxJobsPerPage)
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    impl->pageLimit = std::max (1, maxJobsPerPage);
}

// Parsed again for each request, so unlike the two documents above the client does not get the
// exact text.
void StandInJobService::setVocalPreviewPolicy (const std::string& json)
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    impl->previewPolicy = json;
}

void StandInJobService::setDeviceRegistrationAsked (bool asked)
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    impl->registrationAsked = asked;
}

// For a token the client already has, as if from an earlier run; it does not appear among the
// issued ones.
void StandInJobService::acceptDeviceToken (const std::string& token)
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    impl->devices.insert (token);
}

std::vector<std::string> StandInJobService::issuedDeviceTokens() const
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    return impl->issuedDevices;
}

// Attempts count from 1 over the life of the service. A number that has already gone by has no
// effect, and a second fault for the same attempt replaces the first.
void StandInJobService::failOn (JobRequestKind kind, int attempt, JobFault fault)
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    impl->scheduled[kind][attempt] = std::move (fault);
}

// Adds behind the faults already queued; with times at 0 or below nothing is added.
void StandInJobService::failNext (JobRequestKind kind, JobFault fault, int times)
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    for (int i = 0; i < times; ++i)
        impl->upcoming[kind].push_back (fault);
}

void StandInJobService::setNetworkDown (bool down)
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    impl->networkDown = down;
}

int StandInJobService::requestsCutWhileDown() const
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    return impl->cutWhileDown;
}

// Looks the kind up with find so that asking does not add an entry. Requests that were cut while
// the network was down are not included.
int StandInJobService::attempts (JobRequestKind kind) const
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    const auto it = impl->counts.find (kind);
    return it == impl->counts.end() ? 0 : it->second;
}

// Takes one step whatever the clock says, after those already due. The due time is not moved, so
// in a timed plan the following step may come early; a stepMs of 0 leaves the pace to the test.
void StandInJobService::advance (const std::string& jobId)
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    if (auto job = impl->find (jobId); job != nullptr && ! isTerminal (job->info.state)
                                       && job->step + 1 < job->plan.steps.size())
        impl->moveTo (*job, job->step + 1);
}

// Puts a job in place as if it came from an earlier session, with a plan of one step, so that
// neither time nor advance moves it. A cancel still does, unless the seed state is a finished one.
std::string StandInJobService::addJob (const StandInJobSeed& seed)
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    auto job = std::make_shared<Impl::Job>();
    job->info.id = seed.id.empty() ? juce::Uuid().toDashedString().toStdString() : seed.id;
    job->info.state = seed.state;
    job->info.revision = 1;
    job->info.clientContextJson = seed.clientContextJson;
    job->plan = { { { seed.state, "", "" } }, 0 };
    job->audio.samples.makeCopyOf (seed.audio);
    job->audio.rate = seed.rate;
    // Made even without a client context, because jobDocument writes the settings only when the
    // request is an object.
    auto* request = new juce::DynamicObject();
    if (! seed.clientContextJson.empty())
        request->setProperty ("client_context", parseJson (seed.clientContextJson));
    job->request = juce::var (request);
    impl->jobs.push_back (job);
    return job->info.id;
}

void StandInJobService::holdReplies (JobRequestKind kind, bool hold)
{
    {
        const std::lock_guard<std::mutex> lock (impl->mutex);
        impl->holding[kind] = hold;
    }
    // Wakes the waiting requests of every kind; those whose kind is still held go back to sleep.
    impl->changed.notify_all();
}

int StandInJobService::heldReplies (JobRequestKind kind) const
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    const auto it = impl->held.find (kind);
    return it == impl->held.end() ? 0 : it->second;
}

void StandInJobService::releaseStalls() { impl->http.releaseStalls(); }

// Refreshes each job first, so the copies show steps that fell due since the last request. This
// can raise revisions although the method is const.
std::vector<StandInJob> StandInJobService::jobs() const
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    std::vector<StandInJob> out;
    for (auto& j : impl->jobs)
    {
        impl->refresh (*j);
        out.push_back (j->info);
    }
    return out;
}

size_t StandInJobService::jobCount() const
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    return impl->jobs.size();
}

// Shows whether a retry was recognised: a key sent with several uploads should still give 1, and
// one whose uploads were all refused gives 0.
size_t StandInJobService::jobCountForKey (const std::string& requestKey) const
{
    const std::lock_guard<std::mutex> lock (impl->mutex);
    return (size_t) std::count_if (impl->jobs.begin(), impl->jobs.end(),
                                   [&] (auto& j) { return j->info.requestKey == requestKey; });
}
} // namespace qorm::test
