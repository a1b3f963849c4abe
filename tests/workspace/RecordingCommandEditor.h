/*
 * Stands in for the editor in tests of the command dispatcher. Overrides either keep the last
 * value they were given or append one line to the inherited calls list, so a test can compare what
 * was asked for, with which arguments and in which order. Questions the dispatcher asks are
 * answered from plain fields that a test sets beforehand. A few switches let an override go on
 * into real code after recording itself, and portrait loads end in the real acceptance function.
 */
#pragma once

#include "core/JsonValues.h"
#include "tests/workspace/RecordingStateEditor.h"
#include "workspace/WorkspaceCommandDispatcher.h"
#include "workspace/WorkspaceCommandEditor.h"
#include "workspace/WorkspaceProcessingRequest.h"

#include <optional>

namespace qorm::test
{
// The editor as the command dispatcher sees it: the state document's recording editor,
// plus the controls the dispatcher sets (kept as values) and the operations it hands
// on (recorded in calls, "name" or "name:argument").
class RecordingCommandEditor final : public BasicRecordingStateEditor<WorkspaceCommandEditor>
{
public:
    using BasicRecordingStateEditor::BasicRecordingStateEditor;

    // Empty until the dispatcher sets them, which lets a test tell a slider set to 0 from one that
    // was never touched.
    std::optional<double> transposeSlider, timingSlider;
    juce::String voiceLabel;
    std::optional<bool> panelOpen, clipSelected;
    // Counts the advances, so a test can check that a command raised it once or not at all.
    juce::int64 resourceSerial = 0;
    // The answer of makeClipRecipe; a test changes it to play a clip whose settings have moved on.
    juce::String recipe { "recipe-1" };
    // The processing request runs the real gate instead of only being recorded.
    bool runsProcessingRequest = false;
    // What ensureCloneReference answers; the continuation it was given is kept.
    bool cloneReferenceReady = true;
    // Filled only when the reference is reported as not ready. A later refusal replaces the one
    // kept before, and the test runs it to play the reference arriving.
    Continuation heldContinuation;
    // What loadStandaloneAudioFile does to the clip: a file that becomes the new clip.
    bool audioFileBecomesClip = false;

    // Only the latest notice is kept, and it leaves no entry in calls.
    void setWorkspaceNotice (const juce::String& text) override { notice = text; }
    void advanceResourceSerial() noexcept override { ++resourceSerial; }

    void setTransposeSliderValue (double v) override { transposeSlider = v; }
    void setTimingSliderValue (double v) override { timingSlider = v; }
    void setVoiceLabelText (const juce::String& text) override { voiceLabel = text; }
    // Kept as a value and also recorded, since the visualizer flag shows only in the entry: an
    // open panel with an update gives "setClipPanelOpen:open,visualizer".
    void setClipPanelOpen (bool open, bool updateVisualizer) override
    {
        panelOpen = open;
        calls.add ("setClipPanelOpen:" + juce::String (open ? "open" : "closed") + (updateVisualizer ? ",visualizer" : ""));
    }
    void updateRecordButton() override { calls.add ("updateRecordButton"); }
    void updateWorkspaceTimelineLayout() override { calls.add ("updateWorkspaceTimelineLayout"); }
    void clickProcessButton() override { calls.add ("clickProcessButton"); }

    // Leaves no entry in calls; a test reads the value instead.
    void setClipSelected (bool selected) override { clipSelected = selected; }
    void refreshClipVisualizer() override { calls.add ("refreshClipVisualizer"); }
    void requestRemoveClip (const juce::String& clipId) override { calls.add ("requestRemoveClip:" + clipId); }
    // No maximum is written as "none", so removing the limit differs from any number, as in
    // "setClipDurationLimit:20".
    void setClipDurationLimit (std::optional<int> maximum) override
    {
        calls.add ("setClipDurationLimit:" + (maximum.has_value() ? juce::String (*maximum) : juce::String ("none")));
    }

    void locateCloneReference() override { calls.add ("locateCloneReference"); }
    // Only the action of the payload is recorded; a test that cares about other members can't see
    // them here.
    void receiveCloneReference (const juce::var& payload) override { calls.add ("receiveCloneReference:" + readAsText (payload["action"])); }
    void receiveAudioImport (const juce::var& payload) override { calls.add ("receiveAudioImport:" + readAsText (payload["action"])); }
    void requestWorkspaceProcessing (int scenario, bool confirmed) override
    {
        calls.add ("requestWorkspaceProcessing:" + juce::String (scenario) + (confirmed ? ",confirmed" : ""));
        // The entry is added first, so whatever the gate then asks of this editor follows it in
        // calls. The call is qualified because this member would otherwise hide the free function
        // of the same name.
        if (runsProcessingRequest)
            qorm::requestWorkspaceProcessing (*this, processor, scenario, confirmed);
    }
    void loadStoredClip (const juce::String& clipId, const juce::String& jobId) override
    {
        calls.add ("loadStoredClip:" + clipId + "," + jobId);
    }
    void loadStandaloneAudioFile (const juce::File& file) override
    {
        // Only the file name is recorded, so expected entries don't depend on the folder a test
        // uses.
        calls.add ("loadStandaloneAudioFile:" + file.getFileName());
        if (audioFileBecomesClip)
            processor.getClipState().resetForNewClip (false);
    }
    void beginStandaloneRecording() override { calls.add ("beginStandaloneRecording"); }
    juce::String makeClipRecipe() const override { return recipe; }
    void requestModelDisplay (bool personal, const juce::String& requestId, const juce::String&, const juce::var& query,
                              bool refresh) override
    {
        // The query is written as one line of JSON, followed by ",refresh" when set. The unnamed
        // string parameter is left out of the entry.
        calls.add ((personal ? "requestModelDisplay:personal," : "requestModelDisplay:public,") + requestId + ","
                   + juce::JSON::toString (query, true) + (refresh ? ",refresh" : ""));
    }
    void requestModelFavorite (const juce::String& requestId, const juce::String&, juce::int64 modelId, bool favorite) override
    {
        calls.add ("requestModelFavorite:" + requestId + "," + juce::String (modelId) + (favorite ? ",on" : ",off"));
    }
    void requestSupport (bool session, const juce::String& requestId, const juce::String&, const juce::var&) override
    {
        calls.add ((session ? "requestSupport:session," : "requestSupport:form,") + requestId);
    }
    void requestReleasePreviews (const juce::String& requestId, const juce::String&, const juce::var& showPreviews) override
    {
        // Written as JSON, so the boolean true and the string "true" give different entries.
        calls.add ("requestReleasePreviews:" + requestId + "," + juce::JSON::toString (showPreviews, true));
    }

    // The account actions, each with the action name it was given (or the one it stands for).
    bool accountRefreshRunning = false;
    using BasicRecordingStateEditor::requestAccountProfile;
    using BasicRecordingStateEditor::requestPrivateVoices;
    void requestAccountLiveTicket (const juce::var& command) override { calls.add ("requestAccountLiveTicket:" + readAsText (command["action"])); }
    // The flag chooses the recorded name, so a save reads "saveProfile" and not the method's name.
    // An override hides the base's other functions of that name, which the using declarations
    // above bring back.
    void requestAccountProfile (bool save, const juce::var& payload) override { record (save ? "saveProfile" : "readProfile", payload); }
    void requestAudioRecovery (bool change, const juce::var& command) override { record (change ? "setAudioRecovery" : "readAudioRecovery", command); }
    void requestPrivateVoices (bool change, const juce::var& command) override { record (change ? "privateVoiceChange" : "privateVoiceRead", command); }
    void requestAccountTransactions (const juce::String& filter, const juce::String& cursor, bool refresh) override
    {
        calls.add ("requestAccountTransactions:" + filter + "," + cursor + (refresh ? ",refresh" : ""));
    }
    // Recorded under the action itself with no method name in front, so a void payload leaves just
    // the action.
    void accountConnectionCommand (const juce::String& action, const juce::var& payload) override { record (action, payload); }
    void accountChanged() override { calls.add ("accountChanged"); }
    bool isAccountRefreshRunning() const override { return accountRefreshRunning; }
    void refreshAccountInfo() override { calls.add ("refreshAccountInfo"); }
    void signOut() override { calls.add ("signOut"); }

    void setAdvancedMode (bool on) override { calls.add ("setAdvancedMode:" + juce::String (on ? "on" : "off")); }
    void setReduceMotion (bool on) override { calls.add ("setReduceMotion:" + juce::String (on ? "on" : "off")); }
    void setWarnBeforeOverdub (bool on) override { calls.add ("setWarnBeforeOverdub:" + juce::String (on ? "on" : "off")); }
    void setUiScale (int sizeId) override { calls.add ("setUiScale:" + juce::String (sizeId)); }
    void saveAutomaticUpdates (bool enabled) override { calls.add ("saveAutomaticUpdates:" + juce::String (enabled ? "on" : "off")); }
    // What openInBrowser answers; false plays a browser that could not be opened, though the
    // attempt is still recorded.
    bool opensLinks = true;
    bool openInBrowser (const juce::URL& url) override
    {
        // The query parameters are kept in the entry, so a test can check them too.
        calls.add ("openInBrowser:" + url.toString (true));
        return opensLinks;
    }
    void openDrawer (bool withoutAnimation) override { calls.add (withoutAnimation ? "openDrawer:still" : "openDrawer"); }

    // Playback and results.
    void requestRemoveBacking() override { calls.add ("requestRemoveBacking"); }
    void requestJobHistory (const juce::String& cursor, bool merge) override
    {
        calls.add ("requestJobHistory:" + cursor + (merge ? ",merge" : ""));
    }
    void openAudioSettings() override { calls.add ("openAudioSettings"); }
    void exportWorkspaceJobResult (const juce::String& jobId) override { calls.add ("exportWorkspaceJobResult:" + jobId); }
    void downloadWorkspaceJobResult (const juce::String& jobId, bool automatic) override
    {
        calls.add ("downloadWorkspaceJobResult:" + jobId + (automatic ? ",automatic" : ""));
    }
    void dragWorkspaceJobResult (const juce::String& jobId) override { calls.add ("dragWorkspaceJobResult:" + jobId); }
    void generateVocalPreview (const juce::var& request) override { calls.add ("generateVocalPreview:" + readAsText (request["action"])); }

    // The clip card's portrait as values; loads complete through the dispatcher's own
    // acceptance, with this editor's alive flag standing in for the editor handle.
    juce::String portraitUrl, portraitName;
    juce::Image portraitImage;
    // The only strong owner. It ends with the editor, or when a test resets it to play a closed
    // editor.
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);
    juce::String shownResultPortraitUrl() const override { return portraitUrl; }
    juce::String shownResultPortraitName() const override { return portraitName; }
    void showResultPortrait (const juce::String& name, const juce::Image& image, const juce::String& url) override
    {
        // An empty address leaves the earlier one in place, while the name and image are replaced
        // in either case.
        if (url.isNotEmpty())
            portraitUrl = url;
        portraitName = name;
        portraitImage = image;
    }
    // The completion may run after the editor is gone, so it holds copies of the name and address
    // and a weak pointer that is checked before this is used.
    WorkspacePortraitCache::Completion portraitLoadCompletion (const juce::String& name, const juce::String& url) override
    {
        return [this, weak = std::weak_ptr<bool> (alive), name, url] (juce::Image image)
        {
            if (! weak.expired())
                acceptLoadedResultPortrait (*this, processor, name, url, image);
        };
    }

    void showLoginUi() override { calls.add ("showLoginUi"); }
    bool ensureWorkspaceCloneReference (const juce::var&, Continuation continuation) override
    {
        calls.add ("ensureCloneReference");
        // When ready, the continuation is neither kept nor run here; true alone tells the caller.
        if (! cloneReferenceReady)
            heldContinuation = std::move (continuation);
        return cloneReferenceReady;
    }
    void publishWorkspaceState() override { calls.add ("publishWorkspaceState"); }
    void publishClipSelection (bool open, bool reset, const juce::String& historyJobId) override
    {
        // The comma before the job id is written even when the id is empty: a closed panel without
        // a job gives "publishClipSelection:closed,".
        calls.add ("publishClipSelection:" + juce::String (open ? "open" : "closed") + (reset ? ",reset" : "") + "," + historyJobId);
    }

private:
    // "name" when the request got no command, else "name:" and the command's action.
    void record (const juce::String& name, const juce::var& command)
    {
        // Only a void value counts as no command; an object without an action still gets the
        // colon.
        calls.add (command.isVoid() ? name : name + ":" + readAsText (command["action"]));
    }
};
} // namespace qorm::test
