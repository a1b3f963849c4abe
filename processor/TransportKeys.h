#pragma once

namespace qorm
{
// What getQORM's own keys do, decided from the state around a key press alone, so the
// order of the checks holds without a window.
namespace transportKeys
{
// Modifier flags as the key handlers pass them; Ctrl is the command key here.
enum Modifier : int
{
    shift = 1,
    ctrl = 2,
    alt = 4
};

struct TransportKeyInputs
{
    int keyCode = 0;
    int modifiers = 0;
    bool referenceRecordingLock = false;
    bool primaryStandalone = false;
    bool textEditorFocused = false;
    bool browserFocused = false;   // the focused component or one of its parents is a web view
    bool shortcutsBlocked = false;
    bool editorOpen = false;
    bool libraryViewOpen = false;  // asked only with an editor open
    bool blockedByModal = false;   // asked only with an editor open
    bool recording = false;        // any guard state of a take
    bool sessionBusy = false;
};

enum class TransportKeyAction
{
    notConsumed,
    consumed,         // taken, and nothing happens
    stopRecording,
    togglePlayback,
    record
};

TransportKeyAction decideTransportKey (const TransportKeyInputs& in) noexcept;

enum class UndoKeyAction
{
    notConsumed,
    undo,
    redo
};

UndoKeyAction decideUndoKey (int keyCode, int modifiers, bool textEditorFocused) noexcept;
} // namespace transportKeys
} // namespace qorm
