/*
 * Sets up the voice label and the library and process buttons, and decides what a click on each
 * does. The process button both starts and cancels: processClicked tries the cancel paths first,
 * then checks what a start needs, and last hands the JSON from buildJobSettings to the processor.
 * Answers that arrive later reach the editor through an EditorHandle or an editor argument, not
 * through a captured pointer.
 */
#include "editor/MiddleGroup.h"

#include "core/GroupRates.h"
#include "core/JsonValues.h"
#include "core/ProductVersion.h"
#include "core/ReferenceVoice.h"
#include "editor/EditorHandle.h"
#include "editor/EditorResultMessage.h"
#include "processor/AudioPluginAudioProcessor.h"

#include <cmath>

namespace qorm
{
AudioPluginAudioProcessorEditor::MiddleGroup::MiddleGroup (AudioPluginAudioProcessorEditor& e)
    : editor (e)
{
    addAndMakeVisible (processButton);
    addAndMakeVisible (libraryButton);
    // The label is the editor's own member but becomes a child of this group, so resized places it
    // in this group's coordinates.
    auto& label = editor.voiceLabel;
    addAndMakeVisible (label);
    label.setColour (juce::Label::outlineColourId, juce::Colour (0xff040404));
    label.setColour (juce::Label::backgroundColourId, juce::Colour (0xff040404));
    label.setColour (juce::Label::textColourId, juce::Colour (0xfff0f0f0));
    label.setText ("Voice", juce::dontSendNotification);
    label.setFont (juce::Font (juce::FontOptions (14.85f)).withExtraKerningFactor (0.05f));

    libraryButton.onClick = [this] { voiceLibraryClicked(); };
    processButton.onClick = [this] { processClicked(); };
}

void AudioPluginAudioProcessorEditor::MiddleGroup::resized()
{
    using Track = juce::Grid::TrackInfo;
    using Px = juce::Grid::Px;
    juce::Grid grid;
    // Each button is 56 high with a 1.1 margin on the side facing the other, which fills its 57.1
    // row and leaves 2.2 between them. The rows add up to 149.2.
    grid.templateRows = { Track (Px (35.0f)), Track (Px (57.1f)), Track (Px (57.1f)) };
    grid.templateColumns = { Track (juce::Grid::Fr (1)) };
    grid.alignItems = juce::Grid::AlignItems::center;
    grid.justifyItems = juce::Grid::JustifyItems::stretch;
    grid.items = {
        juce::GridItem (editor.voiceLabel).withJustifySelf (juce::GridItem::JustifySelf::start)
            .withMargin (juce::GridItem::Margin (6.0f, 0.0f, 0.0f, 21.0f)),
        juce::GridItem (libraryButton).withHeight (56.0f).withMargin (juce::GridItem::Margin (0.0f, 14.0f, 1.1f, 14.0f)),
        juce::GridItem (processButton).withHeight (56.0f).withMargin (juce::GridItem::Margin (1.1f, 14.0f, 0.0f, 14.0f)),
    };
    grid.performLayout (getLocalBounds());
}

void AudioPluginAudioProcessorEditor::MiddleGroup::voiceLibraryClicked()
{
    // While the library is open, the button leads back within it and no connection check is made.
    if (editor.voiceLibraryView.isVisible())
        return editor.goBackToVoiceLibrary();
    if (editor.healthCheckPassed)
        return editor.openWebVoiceBrowser();

    // The check may answer after this editor has closed; the callbacks then do nothing. A success
    // is remembered in the editor, so later clicks skip the check.
    const auto handle = EditorHandle::forEditor (&editor);
    editor.audioProcessor.checkInternetConnectionAndSetupBrowser (
        editorCallback<void()> (handle, [] (AudioPluginAudioProcessorEditor& e)
        {
            e.healthCheckPassed = true;
            e.openWebVoiceBrowser();
        }),
        // The reason is not shown: the clip view's state tells the user.
        editorCallback<void (const juce::String&)> (handle, [] (AudioPluginAudioProcessorEditor& e, const juce::String&)
                                                   { e.visualizer.refresh (true); }),
        false);
}

void AudioPluginAudioProcessorEditor::MiddleGroup::processClicked()
{
    auto& processor = editor.audioProcessor;
    // Read once, so every branch of this click acts on the same answer even if the job ends
    // meanwhile.
    const auto jobRunning = processor.getCloudJobFlags().running.load();

    if (processor.isTakeStartPending())
        return;
    // A missing source blocks only a start; a running job can still be cancelled without one.
    if (! jobRunning && ! processor.isSourceAvailable())
        return;
    if (jobRunning && processor.cancelClipProcessing())
        return;
    // Tried even when no job is flagged as running, so a click during preparation cancels it and
    // does not fall through to a second start.
    if (processor.cancelCloudPreparation())
        return;
    if (jobRunning)
    {
        // Disabling the button keeps further clicks from repeating the request.
        processor.requestCloudJobCancel();
        setEnabledAndRepaint (processButton, false);
        setCaptionIfChanged (processButton, "Cancelling...");
        return;
    }
    // Checked after the cancel branches, so an unreachable service does not stop the user from
    // cancelling.
    if (! processor.isServiceReachable())
        return;

    auto& clipState = processor.getClipState();
    // This click ends here without starting a job. The continuation receives the editor as its
    // argument and asks for processing anew, so it captures nothing.
    if (const auto clone = clipState.clone();
        isJsonObject (clone) && ! isReferenceVoiceUsable (clone, processor.getCloneReferenceUpload().reference, editor.currentTimeMs()))
    {
        // The reference goes up again first; processing resumes once it is in place.
        editor.ensureCloneReference (clone, [] (AudioPluginAudioProcessorEditor& e) { e.requestWorkspaceProcessing (0, false); });
        editor.updateWorkspaceVisibility();
        return;
    }

    if (isJsonObject (clipState.clone()))
    {
        const auto& access = processor.getCloneAccess();
        // A negative rate counts as no known price, while 0 is accepted. The rate is set before
        // the start below; without one the user gets a notice and no job starts.
        const auto rate = groupCreditsPerSecond (access.creditsPerSecond, access.stacks, clipState.group(), clipState.harmonyStack());
        // The rates are in force only as the last Clone access reply gave them.
        if (! isJsonObject (access.stacks) || rate < 0)
        {
            editor.setWorkspaceNotice (priceChangedNotice);
            return;
        }
        processor.setCreditsPerSecond (rate);
    }

    // Reached only when every check has passed, so a refused click leaves the library open.
    if (editor.voiceLibraryView.isVisible())
        editor.goBackToVoiceLibrary();
    processor.startCloudProcessing (juce::JSON::toString (buildJobSettings(), false, 15), {});
}

juce::var AudioPluginAudioProcessorEditor::MiddleGroup::buildJobSettings() const
{
    auto& processor = editor.audioProcessor;
    auto& clipState = processor.getClipState();
    // The var owns the object and out refers to that same object, so properties set through either
    // end up together.
    juce::var settings (new juce::DynamicObject());
    auto& out = *settings.getDynamicObject();
    // The clip state's accessors hand out deep copies.
    const auto addWhenObject = [&out] (const char* key, const juce::var& value)
    {
        // A setting that is not an object is left out altogether, not sent as null.
        if (isJsonObject (value))
            out.setProperty (key, value);
    };

    // Rounds to the nearest whole number, halves away from zero, and sends it as text: 2.5 becomes
    // "3" and -2.5 becomes "-3".
    out.setProperty ("key", juce::String ((int) std::lround (processor.getEffectiveTranspose())));
    out.setProperty ("voice", processor.getVoice());
    addWhenObject ("modelReference", clipState.modelReference());
    addWhenObject ("choir", clipState.choir());
    addWhenObject ("harmonyStack", clipState.harmonyStack());
    clipState.writeSourceCleanup (settings);
    clipState.writeQuality (settings);
    addWhenObject ("cleanup", clipState.cleanup());
    if (const auto clone = clipState.clone(); isJsonObject (clone))
    {
        out.setProperty ("clone", mergeReferenceVoiceIds (clone, processor.getCloneReferenceUpload().reference));
        // Sent only along with a clone, and read from the same access record that processClicked
        // takes the rate from.
        out.setProperty ("clone_rate_revision", processor.getCloneAccess().rateRevision);
    }
    addWhenObject ("group", clipState.group());
    out.setProperty ("db", "-50");
    out.setProperty ("username", editor.signInState->getUserName());
    out.setProperty ("access_token", editor.getAccessToken());
    out.setProperty ("plugin_version", productVersion);
    out.setProperty ("os", juce::SystemStats::getOperatingSystemName());
    out.setProperty ("daw", processor.describeHostAndFormat());
    // The lookup gives null for an unknown parameter ID, so "timing" must stay in the processor's
    // parameter layout.
    out.setProperty ("timing", (double) processor.getParameterState().getRawParameterValue ("timing")->load());
    return settings;
}
} // namespace qorm
