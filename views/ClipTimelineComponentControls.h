/*
 * Builds the volume sliders and send knobs for a clip timeline, keeps them in step with the
 * processor, and carries out take and backing removals and the backing nudge. A control's movement
 * goes through mixValueChanged into the processor, while pollMixControls brings processor values
 * back without a notification. A removal passes from request to confirmRemoval to a final "now"
 * step, and each stage looks the item up again because time may have passed since the click. The
 * stages hold the component through SafePointer, so one that was deleted in between ends the chain
 * quietly. setUpMixControls must run before a mix value can be handled, since mixValueChanged
 * dereferences the sliders.
 */
#pragma once

// Take and backing removal, the backing track's nudge and the lane mix controls of
// ClipTimelineComponent; included by its header.

namespace qorm
{
namespace detail
{
// Limit in characters, so a very long take or track name cannot swell the prompt; shorter names
// pass through whole.
constexpr int removeNameLimit = 160;

// For a name such as Take 3 the result is: Remove "Take 3" from this session?
inline juce::String removalMessage (const juce::String& name)
{
    return "Remove \"" + name.substring (0, removeNameLimit) + "\" from this session?";
}
} // namespace detail

// A mix slider whose double-click (or Option-click) reset is a plain value change, so
// that it is undone as the processor's own step; JUCE's own reset runs as a drag.
template <typename Processor>
class ClipTimelineComponent<Processor>::MixSlider : public juce::Slider
{
public:
    // The reset value is fixed for the slider's lifetime: setUpMixControls passes 1.0 for the
    // volumes and 0.0 for the sends.
    explicit MixSlider (double resetValueToUse) : resetValue (resetValueToUse) {}

    void mouseDown (const juce::MouseEvent& e) override
    {
        // Decided once per press and remembered, so that letting go of the Option key midway
        // cannot switch the rest of the gesture to the base class. A disabled slider falls through
        // to the base handler instead of resetting.
        resetPress = e.mods.isAltDown() && e.mods.isLeftButtonDown() && isEnabled();
        if (resetPress)
            setValue (resetValue, juce::sendNotificationSync);
        else
            juce::Slider::mouseDown (e);
    }

    void mouseDrag (const juce::MouseEvent& e) override
    {
        if (! resetPress)
            juce::Slider::mouseDrag (e);
    }

    // The base class did not see the press of an Option-click, so it must not see the release
    // either. The exchange reads the flag and clears it in one step.
    void mouseUp (const juce::MouseEvent& e) override
    {
        if (! std::exchange (resetPress, false))
            juce::Slider::mouseUp (e);
    }

    // JUCE delivers the double-click after the second release, so the drag begun by that press has
    // already ended and the reset arrives as a change of its own.
    void mouseDoubleClick (const juce::MouseEvent&) override
    {
        if (isEnabled())
            setValue (resetValue, juce::sendNotificationSync);
    }

private:
    const double resetValue;
    bool resetPress = false;   // an Option-click: the press resets, no drag follows
};

// The pointers are borrowed; the component keeps ownership. Before setUpMixControls has run the
// result is empty.
template <typename Processor>
std::vector<juce::Slider*> ClipTimelineComponent<Processor>::mixSliders()
{
    std::vector<juce::Slider*> sliders;
    for (auto* slider : { vocalVolumeSlider.get(), backingVolumeSlider.get(), reverbKnob.get(), delayKnob.get() })
        if (slider != nullptr)
            sliders.push_back (slider);
    return sliders;
}

template <typename Processor>
void ClipTimelineComponent<Processor>::setUpMixControls()
{
    struct Setup
    {
        // A reference to the component's own member, so that the loop can move each finished
        // slider into place.
        std::unique_ptr<juce::Slider>& slider;
        MixControl which;
        double reset;
        const char* title;
        const char* tooltip;
        const char* knobLabel;   // null for the linear sliders
    };
    const Setup setups[] = {
        { vocalVolumeSlider, MixControl::vocalVolume, 1.0, "Vocal volume", "Vocal volume. Double-click for 100%.", nullptr },
        { backingVolumeSlider, MixControl::backingVolume, 1.0, "Backing track volume", "Backing volume. Double-click for 100%.", nullptr },
        { reverbKnob, MixControl::reverb, 0.0, "Vocal reverb send", "Reverb send: drag to adjust. Double-click to turn off.", "Reverb" },
        { delayKnob, MixControl::delay, 0.0, "Vocal delay send", "Delay send: drag to adjust. Double-click to turn off.", "Delay" },
    };
    for (const auto& setup : setups)
    {
        auto slider = std::make_unique<MixSlider> (setup.reset);
        slider->setSliderStyle (juce::Slider::LinearHorizontal);
        slider->setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        slider->setRange (0.0, 1.0, 0.001);
        slider->setWantsKeyboardFocus (true);
        slider->setTitle (setup.title);
        slider->setTooltip (setup.tooltip);
        // The 0 to 1 value is shown as a whole percentage: 0.756 becomes 75.6 and reads as 76%.
        slider->textFromValueFunction = [] (double value) { return juce::String (juce::roundToInt (value * 100.0)) + "%"; };
        // A label marks the entry as a send knob, and the settings here replace the linear style
        // set above.
        if (setup.knobLabel != nullptr)
        {
            slider->setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
            // The angles run clockwise from the top, from 225 to 495 degrees, a sweep of 270
            // degrees with 0.5 pointing straight up. The last argument stops the knob at its ends
            // instead of letting it wrap round.
            slider->setRotaryParameters (1.25f * juce::MathConstants<float>::pi, 2.75f * juce::MathConstants<float>::pi, true);
            // A drag of 160 pixels covers the full range.
            slider->setMouseDragSensitivity (160);
            slider->setScrollWheelEnabled (false);
            slider->getProperties().set ("compactRotaryLabel", setup.knobLabel);
        }
        // Attached after the range is set, so building the slider does not write to the processor.
        // The member pointer is filled at the end of the loop body, and mixValueChanged reads
        // through it.
        slider->onValueChange = [this, which = setup.which] { mixValueChanged (which); };
        // One drag is one undo step, unless a page gesture already holds one open.
        slider->onDragStart = [this]
        {
            mixEditOpen = true;
            if (! processor.isClipSettingsEditOpen())
                processor.setClipSettingsEditOpen (true);
        };
        slider->onDragEnd = [this]
        {
            mixEditOpen = false;
            if (processor.isClipSettingsEditOpen())
                processor.setClipSettingsEditOpen (false);
            // mixValueChanged holds this notification back during a drag, so listeners hear of the
            // whole gesture once, here.
            if (onTimelineEdited)
                onTimelineEdited();
        };
        addAndMakeVisible (*slider);
        setup.slider = std::move (slider);
    }
    // Needs all four sliders in place; it loads the processor's values before the user can touch a
    // control.
    pollMixControls();

    backingRemoveButton.setButtonText ("Remove backing track");
    backingRemoveButton.setTitle ("Remove backing track");
    backingRemoveButton.setTooltip ("Remove backing track");
    backingRemoveButton.onClick = [this] { requestRemoveBacking(); };
    // Added hidden; updateRemoveButtons decides when it is shown.
    addChildComponent (backingRemoveButton);
}

// Runs for each value change, including every step of a drag, so the processor follows the slider
// live.
template <typename Processor>
void ClipTimelineComponent<Processor>::mixValueChanged (MixControl which)
{
    if (which == MixControl::backingVolume)
    {
        processor.setBackingTrackVolume ((float) backingVolumeSlider->getValue());
    }
    else
    {
        // Only the moved value changes; the rest of the lane is passed on as it is.
        auto lane = processor.getVocalLaneSettings();
        auto& value = which == MixControl::vocalVolume ? lane.volume : which == MixControl::reverb ? lane.reverb : lane.delay;
        auto& slider = which == MixControl::vocalVolume ? *vocalVolumeSlider : which == MixControl::reverb ? *reverbKnob : *delayKnob;
        value = (float) slider.getValue();
        processor.setVocalLaneSettings (lane);
    }
    repaint (0, headerHeight, ClipTimelineGeometry::headerColumn, getHeight() - headerHeight);
    // With no drag open, as after an Option-click or double-click reset, the change is a complete
    // edit and is reported at once. During a drag, onDragEnd reports it.
    if (! mixEditOpen && onTimelineEdited)
        onTimelineEdited();
}

// Shared by the mix sliders and the backing remove button, so they lock and unlock together while
// a recording runs, a take is about to start or an activity is in progress.
template <typename Processor>
bool ClipTimelineComponent<Processor>::mixControlsEnabled() const
{
    return ! processor.isRecording() && ! processor.isTakeStartPending() && ! activityRunning();
}

// Copies model state into the controls. Values changed elsewhere, for example by undo, reach the
// sliders through here.
template <typename Processor>
void ClipTimelineComponent<Processor>::pollMixControls()
{
    // The four controls are created together, so this one pointer stands for them all.
    if (vocalVolumeSlider == nullptr)
        return;
    const auto lane = processor.getVocalLaneSettings();
    const std::pair<juce::Slider*, double> values[] = {
        { vocalVolumeSlider.get(), lane.volume },
        { backingVolumeSlider.get(), processor.getBackingTrackVolume() },
        { reverbKnob.get(), lane.reverb },
        { delayKnob.get(), lane.delay },
    };
    const auto enabled = mixControlsEnabled();
    for (const auto& [slider, value] : values)
    {
        // The model value is clamped before it is compared, so 1.2 against a slider at 1.0 counts
        // as equal and causes no repaint.
        if (std::abs (slider->snapValue (juce::jlimit (0.0, 1.0, value), juce::Slider::notDragging) - slider->getValue()) > 1e-9)
        {
            // Without dontSendNotification the value would return through mixValueChanged and be
            // treated as a user edit.
            slider->setValue (value, juce::dontSendNotification);
            slider->repaint();
        }
        slider->setEnabled (enabled);
    }
    backingVolumeSlider->setVisible (hasBackingLane);
}

// Places the controls at fixed x positions in the header column and lets the lane heights decide
// their vertical size.
template <typename Processor>
void ClipTimelineComponent<Processor>::layoutMixControls()
{
    if (vocalVolumeSlider == nullptr)
        return;
    const auto g = geometry();
    const auto vocal = g.vocalLane(), backing = g.backingLane();
    vocalVolumeSlider->setBounds (52, vocal.getY(), 58, std::min (vocal.getHeight(), 22));
    const auto h = std::min (backing.getHeight(), 22);
    // Centred in the lane: with a height of 40 the slider is 22 high and starts 9 below the lane's
    // top.
    backingVolumeSlider->setBounds (52, backing.getY() + (backing.getHeight() - h) / 2, 58, h);
    const auto r = std::min (vocal.getHeight(), 22);
    juce::Slider* knobs[] = { reverbKnob.get(), delayKnob.get() };
    // The knobs take what the volume row leaves, up to 22. A vocal lane of 40 gives them a height
    // of 18; one of 22 or less gives 0, and they vanish. They start at x 6 and 78.
    for (int i = 0; i < 2; ++i)
        knobs[i]->setBounds (6 + 72 * i, ClipTimelineGeometry::contentTop + r, 62, std::max (std::min (vocal.getHeight() - r, r), 0));
}

// Matches one button to each take that has room for it, then drops the rest. Buttons are kept by
// entry key, so a take that stays in view keeps the same button across calls.
template <typename Processor>
void ClipTimelineComponent<Processor>::updateRemoveButtons()
{
    std::set<int64_t> shown;
    const auto content = contentArea();
    const auto busy = recordingBusy(), activity = activityRunning();
    if (clipTimeline)
        for (size_t i = 0; i < snapshot.entries.size(); ++i)
        {
            const auto& entry = snapshot.entries[i];
            if (entry.isRecording || entry.key == 0)
                continue;
            const auto clip = clipBounds (i);
            const auto visible = clip.getIntersection (content.toFloat()).toNearestInt();
            // The button is 20 by 18 and sits 1 in from the right edge, so a visible part 21 wide
            // or 19 high is too small. A clip whose top has scrolled above the content area gets
            // none, since the button belongs at that top.
            if (visible.getWidth() <= 21 || clip.getY() < (float) content.getY() || visible.getHeight() <= 19)
                continue;

            // A new key yields a null pointer here, which is the sign to create the button below.
            auto& button = removeButtons[entry.key];
            if (button == nullptr)
            {
                button = std::make_unique<RemoveButton>();
                // The key is captured by value, because the snapshot and its entries may be
                // replaced before the click.
                button->onClick = [this, id = entry.key] { requestRemoveTake (id); };
                addAndMakeVisible (*button);
            }
            // The first matching reason wins, and an empty reason means that the take can be
            // removed. The same string drives both the tooltip and the enabled state.
            const juce::String reason = busy       ? "Stop recording before removing a take."
                                      : activity   ? "Finish reviewing this change first."
                                      : entry.jobStage != 0 ? "Wait for this take's processing to finish before removing it."
                                                            : "";
            const auto text = "Remove " + entry.name + " from timeline";
            if (button->getButtonText() != text)
            {
                button->setButtonText (text);
                button->repaint();
            }
            button->setTitle (text);
            button->setTooltip (reason.isNotEmpty() ? reason : text);
            button->setEnabled (reason.isEmpty());
            button->setBounds (visible.getRight() - 21, (int) std::ceil (clip.getY()), 20, 18);
            shown.insert (entry.key);
        }
    // Erasing destroys the button and thereby takes it out of the component. Without a clip
    // timeline nothing was marked as shown, so all take buttons go.
    for (auto it = removeButtons.begin(); it != removeButtons.end();)
        it = shown.count (it->first) != 0 ? std::next (it) : removeButtons.erase (it);

    if (standalone)
    {
        const auto lane = geometry().backingLane();
        const juce::Rectangle<int> bounds (getWidth() - 20, lane.getY() + 1, 18, 18);
        backingRemoveButton.setBounds (bounds);
        backingRemoveButton.setVisible (hasBackingLane && processor.getBackingTrack() != nullptr && ! bounds.isEmpty());
        backingRemoveButton.setEnabled (mixControlsEnabled());
    }
}

// An empty clipId accepts the current take whatever its id; otherwise the current take must also
// carry that id. True means that a request was passed on, not that the take was removed, since
// later checks or the user may still stop it.
template <typename Processor>
bool ClipTimelineComponent<Processor>::requestRemoveClipById (const juce::String& clipId)
{
    if (! clipTimeline || backingSelected)
        return false;
    const auto fresh = processor.getClipTimelineSnapshot();
    for (const auto& entry : fresh.entries)
        if (entry.isCurrent && (clipId.isEmpty() || entry.clipId == clipId))
        {
            requestRemoveTake (entry.key);
            return true;
        }
    return false;
}

// Every step reads the model afresh, so a take that changed or went in between is
// never removed.
template <typename Processor>
void ClipTimelineComponent<Processor>::requestRemoveTake (int64_t id)
{
    if (recordingBusy() || processor.isTakeStartPending() || activityRunning())
        return;
    const auto fresh = processor.getClipTimelineSnapshot();
    const auto found = std::find_if (fresh.entries.begin(), fresh.entries.end(),
                                     [id] (const ClipTimelineEntry& e) { return e.key == id; });
    if (found == fresh.entries.end() || found->jobStage != 0 || found->clipId.isEmpty())
        return;

    // Deferred so that the button's click handler has returned before anything is removed;
    // updateRemoveButtons destroys the buttons of takes that are gone, which could include the one
    // being clicked.
    juce::Component::SafePointer<ClipTimelineComponent> weak (this);
    juce::MessageManager::callAsync ([weak, id, clipId = found->clipId, name = found->name]
    {
        if (auto* self = weak.getComponent())
            self->promptTakeRemoval (id, clipId, name);
    });
}

// Key and clip id must both still match, so a key that now stands for a different clip does not
// lead to a prompt bearing the old name.
template <typename Processor>
void ClipTimelineComponent<Processor>::promptTakeRemoval (int64_t id, const juce::String& clipId, const juce::String& name)
{
    const auto fresh = processor.getClipTimelineSnapshot();
    if (std::none_of (fresh.entries.begin(), fresh.entries.end(),
                      [&] (const ClipTimelineEntry& e) { return e.key == id && e.clipId == clipId; }))
        return;
    juce::Component::SafePointer<ClipTimelineComponent> weak (this);
    confirmRemoval ("Delete clip?", detail::removalMessage (name), [weak, id, clipId]
    {
        if (auto* self = weak.getComponent())
            self->removeTakeNow (id, clipId);
    });
}

// The last check before the model changes, needed because the prompt may have stayed open for any
// length of time.
template <typename Processor>
void ClipTimelineComponent<Processor>::removeTakeNow (int64_t id, const juce::String& clipId)
{
    const auto fresh = processor.getClipTimelineSnapshot();
    if (std::none_of (fresh.entries.begin(), fresh.entries.end(),
                      [&] (const ClipTimelineEntry& e) { return e.key == id && e.clipId == clipId; }))
        return;
    juce::String error;
    auto* timeline = processor.getCapturedClipTimeline();
    if (timeline != nullptr && timeline->removeTake (id, error))
    {
        // The take no longer exists, so an announcement still waiting for it is dropped.
        if (pendingAnnounceId == id)
            pendingAnnounceId = 0;
    }
    else
    {
        showStatus (timeline != nullptr ? error : juce::String());
    }
    lastPollTime = 0.0;
    refresh (true);
}

// Runs the action either at once, inside this call, or later from the prompt's callback. Callers
// must therefore pass an action that copes with both, which they do by capturing a SafePointer and
// checking the item again.
template <typename Processor>
void ClipTimelineComponent<Processor>::confirmRemoval (const juce::String& title, const juce::String& message,
                                                       std::function<void()> action)
{
    // The plug-ins remove at the first click; only getQORM asks.
    if (! standalone)
    {
        action();
        return;
    }
    // One prompt at a time: a further request is dropped, not queued.
    if (pendingPrompt != nullptr)
        return;

    const auto options = juce::MessageBoxOptions()
                             .withIconType (juce::MessageBoxIconType::InfoIcon)
                             .withTitle (title)
                             .withMessage (message)
                             .withButton ("Delete")
                             .withButton ("Cancel");
    pendingPrompt = std::make_unique<workspacePrompts::Prompt> (options, getTopLevelComponent(), false, true);
    pendingPrompt->setComponentID ("clip-delete-confirmation");
    juce::Component::SafePointer<ClipTimelineComponent> weak (this);
    auto* shown = pendingPrompt.get();
    pendingPrompt->enterModalState (true, juce::ModalCallbackFunction::create ([weak, shown, action] (int result)
    {
        auto* self = weak.getComponent();
        // The pointer comparison ignores a callback from a prompt that has since been replaced or
        // cleared.
        if (self == nullptr || self->pendingPrompt.get() != shown)
            return;
        // Released before the action runs, so the action finds no prompt pending. Results other
        // than 1 end here with nothing removed.
        self->pendingPrompt.reset();
        if (result == 1)
            action();
    }), false);
    // The false above leaves deletion to pendingPrompt, which owns the window.
    pendingPrompt->focusDefaultButton();
}

template <typename Processor>
void ClipTimelineComponent<Processor>::requestRemoveBacking()
{
    const auto track = processor.getBackingTrack();
    if (track == nullptr || ! canEditBacking())
        return;
    juce::Component::SafePointer<ClipTimelineComponent> weak (this);
    // The id is copied along, so that a track loaded while the prompt is open is not removed in
    // place of the one named in it.
    confirmRemoval ("Delete backing track?", detail::removalMessage (track->name), [weak, key = track->id]
    {
        if (auto* self = weak.getComponent())
            self->removeBackingNow (key);
    });
}

template <typename Processor>
void ClipTimelineComponent<Processor>::removeBackingNow (const juce::String& key)
{
    const auto track = processor.getBackingTrack();
    if (canEditBacking() && track != nullptr && track->id == key && standalone && ! processor.isRecording()
        && ! processor.isTakeStartPending() && ! activityRunning())
    {
        processor.beginWorkspaceEdit ("Remove backing track");
        // The empty var stands for no track; the begin and end calls around it give the step its
        // name.
        processor.restoreBackingTrack (juce::var());
        processor.endWorkspaceEdit();
        // Tells the host that saved state changed although no parameter did.
        processor.updateHostDisplay (juce::AudioProcessor::ChangeDetails().withNonParameterStateChanged (true));
    }
    lastPollTime = 0.0;
    refresh (true);
    if (onTimelineEdited)
        onTimelineEdited();
}

// Moves the track by delta, measured from the position the view last showed, and clamps the start
// between 0 and the longest allowed: a start of 0.3 with a delta of -0.5 ends at 0.
template <typename Processor>
void ClipTimelineComponent<Processor>::nudgeBacking (double delta)
{
    const auto current = processor.getBackingTrack();
    if (current == nullptr)
        return;
    // What the view last showed; the nudge refuses when the track moved since.
    const auto seen = backingTrack != nullptr && backingTrack->id == current->id ? backingTrack : current;
    const auto newStart = juce::jlimit (0.0, detail::longestTimelineStart, seen->start + delta);
    juce::String error;
    // The tolerance is about half a sample, roughly 0.0000106 at a rate of 48000, so rounding does
    // not count as a move. The lower bound of 1.0 prevents division by zero.
    if (std::abs (current->start - seen->start) > 0.51 / std::max (current->sampleRate, 1.0))
    {
        error = "The backing track position changed. Try dragging again.";
    }
    else
    {
        // The placement being moved from is passed along with the target. Only the start differs
        // between them, so source offset, duration and trim state are kept.
        const ClipPlacement from { seen->start, seen->sourceStart, seen->resolvedDuration(), seen->trimmed };
        auto to = from;
        to.start = newStart;
        processor.moveOrTrimBackingTrack (seen->id, from, to, error);
    }
    if (error.isNotEmpty())
        showStatus (error);
    lastPollTime = 0.0;
    refresh (true);
    if (onTimelineEdited)
        onTimelineEdited();
}
} // namespace qorm
