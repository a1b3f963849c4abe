// The clip the processor holds: its record with annotated jobs, the history status,
// the clip object with its audio and playback, and the source-register request.
#include "workspace/WorkspaceStateBuilder.h"

#include "cloud/JobResultDownload.h"
#include "core/JobId.h"
#include "core/JsonValues.h"
#include "editor/NativeRecordModeSwitch.h"
#include "processor/AudioPluginAudioProcessor.h"

#include <cmath>
#include <map>

namespace qorm
{
namespace
{
juce::var newObject() { return juce::var (new juce::DynamicObject()); }

// Paths in stored records may come from another platform or be relative; neither
// names a file here.
bool existsAsFile (const juce::String& path)
{
    // The absolute-path test stands before the File is made, because juce::File expects an
    // absolute path and asserts on a relative one in debug builds.
    return path.isNotEmpty() && juce::File::isAbsolutePath (path) && juce::File (path).existsAsFile();
}

// What a job's annotation reads besides the job: the same for every job of a build.
struct JobContext
{
    // This and the activity are held by reference, so a context must not outlive the call that
    // builds it.
    const WorkspaceClipState& clipState;
    juce::var jobs, descriptor;
    juce::String descriptorId, accountId;
    juce::File downloadsFolder;   // none in the standalone program, which downloads nothing
    std::map<juce::String, JobDownloadStatus> downloads;
    const WorkspaceActivity& activity;
    // Taken once, so all jobs of a build are judged against the same moment.
    juce::int64 nowMs;
};

juce::var cloudResultOf (const juce::var& job, const juce::String& jobId, const JobContext& context)
{
    // A job without a download entry keeps the status's initial values.
    JobDownloadStatus status;
    if (const auto found = context.downloads.find (jobId); found != context.downloads.end())
        status = found->second;

    // These answers mean the service will not hand this result over again.
    const auto refused = status.lastStatus == 401 || status.lastStatus == 403 || status.lastStatus == 404
                      || status.lastStatus == 410;
    const auto available = isWorkspaceJobDownloadable (job, context.nowMs) && ! refused;

    auto result = newObject();
    auto& r = *result.getDynamicObject();
    // Available says that the service can still hand the result over; canDownload says that it can
    // be asked now. A busy download, an unreachable service or a running retry delay turns off
    // only the second: with a retry at 10000 ms, 9999 is too early and 10000 is allowed.
    r.setProperty ("available", available);
    r.setProperty ("busy", status.busy);
    r.setProperty ("canDownload", available && ! status.busy && context.activity.reachable && status.retryAtMs <= context.nowMs);
    r.setProperty ("message", status.message);
    r.setProperty ("expiresAt", job["result_expires_at"]);
    return result;
}

// Adds its keys to the job object itself, although the parameter is const: a var shares its object
// with its copies. The job must be a JSON object, which the caller checks.
void annotateJob (const juce::var& job, const JobContext& context)
{
    auto& o = *job.getDynamicObject();
    const auto& a = context.activity;
    const auto jobId = readAsText (job["id"]);
    const auto jobClipId = readAsText (job["clipId"]);
    const auto record = context.clipState.resolveJobResult (jobId, context.descriptor, context.jobs);
    const auto matches = context.clipState.ownsJob (job);
    // Without the test for an empty id, a job with no clip id would count as belonging to a held
    // clip that has none either.
    const auto ofHeldClip = context.descriptorId.isNotEmpty() && jobClipId == context.descriptorId;

    o.setProperty ("matchesSelectedClip", matches);
    // A job that the clip owns but that was made under another clip id. With clip B held, an owned
    // job of clip A is both matching and inherited.
    o.setProperty ("inherited", matches && ! ofHeldClip);

    // The held clip's own jobs have its audio; other jobs only a stored source file.
    // Under ARA the host's source serves every job of the clip.
    o.setProperty ("sourceAvailable", (ofHeldClip && a.sourceLength > 0) || existsAsFile (readAsText (record["sourcePath"]))
                                          || (a.boundToAra && matches && a.sourceLength > 0));

    // The recorded path is tried first, then the place where a download of this job would be
    // stored. The second look is skipped in the standalone program, where the folder is empty.
    auto resultAvailable = existsAsFile (readAsText (record["resultPath"]));
    if (! resultAvailable && context.downloadsFolder != juce::File())
        resultAvailable = workspaceJobResultFile (context.downloadsFolder, context.accountId, jobId).existsAsFile();
    o.setProperty ("resultAvailable", resultAvailable);

    // Only finished, non-preview jobs with a valid id get this key. A job without a preview member
    // reads as false and so qualifies.
    if (isValidJobId (jobId) && readAsText (job["state"]) == "succeeded" && ! static_cast<bool> (job["preview"]))
        o.setProperty ("cloudResult", cloudResultOf (job, jobId, context));

    // Reading a member of a missing context gives void, so jobs without one simply fall through to
    // the record.
    const auto clientContext = job["client_context"];
    auto name = readAsText (clientContext["clip_name"]);
    if (name.isEmpty())
        name = readAsText (record["name"]);
    if (name.isEmpty())
        name = readAsText (record["sourcePath"]);   // only its file name is kept below
    // Backslashes become slashes first, so paths from either kind of platform are cut alike:
    // "C:\Takes\lead.wav" gives "lead.wav". A name without a slash stays whole, up to 256
    // characters.
    if (name.isNotEmpty())
        o.setProperty ("sourceName", name.replaceCharacter ('\\', '/').fromLastOccurrenceOf ("/", false, false).substring (0, 256));

    // A stated duration of 0 is kept: it means unknown, not "look elsewhere".
    auto duration = clientContext["clip_duration"];
    if (duration.isVoid())
        duration = record["duration"];
    // The key is left out unless the length is finite and above 0. A stated 0 beside a recorded
    // 12.5 therefore gives no duration.
    const auto seconds = readAsDouble (duration, 0.0);
    if (std::isfinite (seconds) && seconds > 0.0)
        o.setProperty ("sourceDuration", seconds);
}
} // namespace

juce::var WorkspaceStateBuilder::workspaceSection (const juce::var& descriptor, const WorkspaceActivity& activity)
{
    auto& clipState = processor.getClipState();
    auto workspace = clipState.toJson();

    // A microphone notice outlives its cause once the permission is no concern.
    const auto presentation = workspace["presentation"];
    // The notice matters only to a standalone program without ARA that lacks the permission.
    // Otherwise it is blanked in the returned JSON, which shares this object, and stored back so
    // that the next build does not find it again.
    if ((! isStandaloneNotAra() || editor.isMicrophonePermissionGranted()) && isJsonObject (presentation)
        && isMicrophonePermissionNotice (readAsText (presentation["notice"])))
    {
        presentation.getDynamicObject()->setProperty ("notice", "");
        clipState.setPresentation (presentation);
    }

    // The list belongs to the workspace object, so annotating its jobs changes what is returned.
    // With no jobs, the context and its copy of the downloads are never made.
    const auto jobs = workspace["jobs"];
    auto* list = jobs.getArray();
    if (list == nullptr || list->isEmpty())
        return workspace;

    // Values are matched to the fields by position, so their order must follow the declaration of
    // JobContext.
    const JobContext context { clipState,
                               jobs,
                               descriptor,
                               readAsText (descriptor["id"]),
                               editor.getEditorAccountId(),
                               processor.isStandaloneWrapper() ? juce::File() : cloudClipsFolder(),
                               processor.getAccountRequestScope().downloads(),
                               activity,
                               editor.currentTimeMs() };
    // Entries that are not objects stay in the list without annotation.
    for (const auto& job : *list)
        if (isJsonObject (job))
            annotateJob (job, context);
    return workspace;
}

juce::var WorkspaceStateBuilder::jobHistorySection() const
{
    // One read supplies all four values, so they describe the same state of the history.
    const auto history = processor.getJobHistory().read();
    auto section = newObject();
    auto& h = *section.getDynamicObject();
    h.setProperty ("busy", history.busy);
    h.setProperty ("loaded", history.loaded);
    h.setProperty ("nextCursor", history.nextCursor);
    h.setProperty ("message", history.message);
    return section;
}

// Names the exact audio an analysis belongs to. A new take at the same path but with another
// length gets another key, and so does a changed sample rate. The key is empty while the source is
// missing, synchronising or about to change.
juce::String WorkspaceStateBuilder::sourceRegisterKey (const WorkspaceActivity& a) const
{
    const auto path = processor.getUserRecordingFilePath();
    if (a.sourceLength <= 0 || ! a.sourceAvailable || a.recording || a.armed || a.microphonePending || path.isEmpty())
        return {};
    return processor.getClipState().clipId() + ":" + path + ":" + juce::String (a.sourceLength) + ":"
         + juce::String (processor.getCurrentSampleRate());
}

juce::var WorkspaceStateBuilder::clipSection (const WorkspaceActivity& a, bool hasResult)
{
    auto& clipState = processor.getClipState();
    const auto voice = processor.getVoice();
    const auto sourcePath = processor.getUserRecordingFilePath();

    auto clip = newObject();
    auto& c = *clip.getDynamicObject();
    c.setProperty ("id", clipState.clipId());
    c.setProperty ("imported", processor.isImportedAudio());
    c.setProperty ("selected", editor.isClipPanelShown());
    // True asks for the result's address, false for the source's.
    c.setProperty ("resultAudio", editor.workspaceAudioResourceUrl (true));
    c.setProperty ("sourceAudio", editor.workspaceAudioResourceUrl (false));

    const auto blend = (double) processor.getPlaybackBlend();
    // Without a loaded result the playback is "original" whatever the blend is. With one shown, a
    // blend of 1.0 reads "transformed" and 0.6 reads "blended".
    const auto original = ! processor.hasProcessedAudioLoaded() || processor.isOriginalShown();
    c.setProperty ("playback", original ? "original" : blend < 1.0 ? "blended" : "transformed");
    c.setProperty ("blend", blend);

    const auto& timelineSide = static_cast<const TimelineProcessor&> (processor);
    const auto tuningBypassed = timelineSide.isTuningBypassed();
    // Only the primary standalone processor has to wait for tuned source audio, and bypassing the
    // tuning lifts that wait.
    c.setProperty ("sourcePlayable", processor.canPlayClip (true)
                                         && (! isPrimaryStandaloneProcessor (processor) || tuningBypassed || processor.isTuningReady (true)));
    c.setProperty ("resultPlayable", processor.canPlayClip (false));
    c.setProperty ("auditionPlaying", processor.isAuditionPlaying() || timelineSide.isTimelinePlaying());
    c.setProperty ("result", hasResult ? "processed" : "source");
    // Asked on each build with the current key, so the analysis follows the source without a
    // separate change signal.
    c.setProperty ("sourceRegister", processor.getSourceRegisterAnalysis().requestStatus (sourcePath, sourceRegisterKey (a)));
    // The file name is used only while the file exists; otherwise a fixed name keeps the clip from
    // being nameless.
    c.setProperty ("name", existsAsFile (sourcePath) ? juce::File (sourcePath).getFileNameWithoutExtension()
                                                     : juce::String ("Performance 1"));
    c.setProperty ("voice", voice);
    c.setProperty ("modelReference", clipState.modelReference());
    c.setProperty ("choir", clipState.choir());
    c.setProperty ("harmonyStack", clipState.harmonyStack());
    c.setProperty ("cleanup", clipState.cleanup());
    clipState.writeSourceCleanup (clip);
    clipState.writeQuality (clip);
    c.setProperty ("group", clipState.group());
    c.setProperty ("clone", clipState.clone());
    c.setProperty ("cps", processor.getCreditsPerSecond());
    c.setProperty ("configured", clipState.isConfigured (voice.isNotEmpty()));
    // Falls back to the chosen voice when no job has succeeded yet, so the two keys then agree.
    const auto resultVoice = clipState.latestSucceededVoice();
    c.setProperty ("resultVoice", resultVoice.isNotEmpty() ? resultVoice : voice);
    c.setProperty ("resultSettings", clipState.currentResultSettings());
    // Under ARA the result may belong to the clip as it was before the host changed it.
    c.setProperty ("resultRangeComplete", (! a.boundToAra || processor.isAraResultCurrent()) && processor.resultCoversClipRange());
    c.setProperty ("transpose", processor.getEffectiveTranspose());
    c.setProperty ("timing", (double) processor.getParameterState().getRawParameterValue ("timing")->load());
    // The key is absent, not 0, in a plug-in or without the clip timeline.
    if (processor.isStandaloneWrapper() && a.usesClipTimeline)
        c.setProperty ("sourceTuning", (double) processor.getSourceTuningAmount());

    const auto range = processor.getClipPlayRange();
    // A sample rate of 0 is raised to 1, which avoids a division by zero. Normally 96000 samples
    // at 48000 give 2.0 seconds.
    c.setProperty ("duration", (double) (range.second - range.first) / std::max (processor.getCurrentSampleRate(), 1.0));
    return clip;
}
} // namespace qorm
