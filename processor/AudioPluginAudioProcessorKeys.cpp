// getQORM's own keys: Space plays, stops and ends a take, R records, Ctrl+Z and
// Ctrl+Shift+Z undo and redo.
#include "processor/AudioPluginAudioProcessor.h"

#include "editor/AudioPluginAudioProcessorEditor.h"
#include "processor/TransportKeys.h"

namespace qorm
{
namespace
{
// Packs the held modifiers into the bit flags the decision functions take, so Ctrl+Shift+Z becomes
// ctrl | shift. No other modifier is passed on.
int modifierFlags (const juce::ModifierKeys& keys) noexcept
{
    return (keys.isShiftDown() ? transportKeys::shift : 0) | (keys.isCtrlDown() ? transportKeys::ctrl : 0)
           | (keys.isAltDown() ? transportKeys::alt : 0);
}

bool isTextEditor (const juce::Component* c) { return dynamic_cast<const juce::TextEditor*> (c) != nullptr; }

// Walks up from the component through its parents, because focus may sit on a child inside the web
// view. Null gives false, as the loop never runs.
bool isInWebView (const juce::Component* c)
{
    for (; c != nullptr; c = c->getParentComponent())
        if (dynamic_cast<const juce::WebBrowserComponent*> (c) != nullptr)
            return true;
    return false;
}
} // namespace

// Takes a snapshot of the processor, editor and focus state, lets decideTransportKey choose, then
// carries out the choice. The return value says whether the key was used.
bool AudioPluginAudioProcessor::handleTransportKey (const juce::KeyPress& key)
{
    using transportKeys::TransportKeyAction;
    const auto* focused = juce::Component::getCurrentlyFocusedComponent();
    auto* editor = getOpenEditor();

    transportKeys::TransportKeyInputs in;
    in.keyCode = key.getKeyCode();
    in.modifiers = modifierFlags (key.getModifiers());
    in.referenceRecordingLock = isReferenceRecordingLocked();
    in.primaryStandalone = isPrimaryStandaloneProcessor (*this);
    in.textEditorFocused = isTextEditor (focused);
    in.browserFocused = isInWebView (focused);
    in.shortcutsBlocked = areShortcutsBlocked();
    in.editorOpen = editor != nullptr;
    in.libraryViewOpen = editor != nullptr && editor->isLibraryViewOpen();
    in.blockedByModal = editor != nullptr && editor->isCurrentlyBlockedByAnotherModalComponent();
    const auto take = getTakeState();
    // A take that is requested, armed, starting or ending counts as recording too, not just one
    // that is capturing.
    in.recording = take.capturing || take.takeEndPending || take.takeStartPending || take.captureArmed
                   || take.captureStartRequested;
    in.sessionBusy = isStandaloneSessionBusy();

    switch (transportKeys::decideTransportKey (in))
    {
        case TransportKeyAction::notConsumed:
            return false;
        case TransportKeyAction::consumed:
            return true;
        case TransportKeyAction::stopRecording:
            // A standalone start still on its way is dropped by its generation.
            dropTakeStartRequest();
            takeFlags.capturePending.store (0);
            takeFlags.captureArmed.store (0);
            finalizePendingRecording();
            // Asked for again after finalizing, so a pointer fetched before that work is not
            // relied on.
            if (auto* open = getOpenEditor())
                open->updateRecordButton();
            return true;
        case TransportKeyAction::togglePlayback:
            // Waiting for tuning counts as playing here: with playing false and waiting true the
            // argument is false, so the key calls off the wait.
            setTimelinePlaying (! isTimelinePlaying() && ! isPlaybackWaitingForTuning(), false);
            return true;
        case TransportKeyAction::record:
            editor->confirmRecordReplacement (true);
            return true;
    }
    return false;
}

bool AudioPluginAudioProcessor::handleUndoKey (const juce::KeyPress& key)
{
    using transportKeys::UndoKeyAction;
    // Other keys leave before the modifier state is refreshed. Both letter cases are accepted.
    if (key.getKeyCode() != 'Z' && key.getKeyCode() != 'z')
        return false;
    // A key a host forwarded may be ahead of the framework's own modifier state.
    juce::ModifierKeys::getCurrentModifiersRealtime();
    const auto action = transportKeys::decideUndoKey (key.getKeyCode(), modifierFlags (key.getModifiers()),
                                                      isTextEditor (juce::Component::getCurrentlyFocusedComponent()));
    if (action == UndoKeyAction::notConsumed)
        return false;
    // The flag is true for redo and false for undo. The key counts as used whether or not there
    // was a step to take.
    undoOrRedo (action == UndoKeyAction::redo);
    return true;
}
} // namespace qorm
