/*
 * Pure decisions: a key press and a snapshot of the state around it go in, an action comes out,
 * and nothing is carried out here. The transport checks form a ladder in which the first match
 * wins, so their order is the behaviour. Undo and redo are decided apart from it, from the key,
 * the modifiers and the text focus alone.
 */
#include "processor/TransportKeys.h"

namespace qorm::transportKeys
{
namespace
{
constexpr int spaceKey = 32;

bool isRecordKey (int code) noexcept { return code == 'R' || code == 'r'; }
bool isUndoKey (int code) noexcept { return code == 'Z' || code == 'z'; }
} // namespace

TransportKeyAction decideTransportKey (const TransportKeyInputs& in) noexcept
{
    // The reference recorder holds the microphone: the keys must not reach anything else.
    if (in.referenceRecordingLock)
        return TransportKeyAction::consumed;
    if (! in.primaryStandalone || (in.modifiers & (shift | ctrl | alt)) != 0 || in.textEditorFocused)
        return TransportKeyAction::notConsumed;
    const bool record = isRecordKey (in.keyCode);
    if ((in.keyCode != spaceKey && ! record) || in.shortcutsBlocked)
        return TransportKeyAction::notConsumed;
    if (in.editorOpen && ! in.libraryViewOpen)
        return TransportKeyAction::notConsumed;
    // A web view's own text input takes R as a letter.
    if (record && in.browserFocused)
        return TransportKeyAction::notConsumed;
    if (in.editorOpen && in.blockedByModal)
        return TransportKeyAction::notConsumed;
    // Ahead of the busy test, so that space or R can still end a take while the session is busy.
    if (in.recording)
        return TransportKeyAction::stopRecording;
    if (in.sessionBusy)
        return TransportKeyAction::consumed;
    if (! record)
        return TransportKeyAction::togglePlayback;
    // R without an editor is swallowed, while space has already toggled playback above.
    return in.editorOpen ? TransportKeyAction::record : TransportKeyAction::consumed;
}

UndoKeyAction decideUndoKey (int keyCode, int modifiers, bool textEditorFocused) noexcept
{
    if (! isUndoKey (keyCode) || (modifiers & ctrl) == 0 || (modifiers & alt) != 0 || textEditorFocused)
        return UndoKeyAction::notConsumed;
    return (modifiers & shift) != 0 ? UndoKeyAction::redo : UndoKeyAction::undo;
}
} // namespace qorm::transportKeys
