#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>

namespace qorm::editorShell
{
// What the editor's sizes and layout depend on of its processor.
struct EditorInstance
{
    bool primaryStandalone = false;   // the standalone program's own processor
    bool boundToAra = false;
    bool capturesInput = false;       // neither secondary nor a timeline clip nor bound to ARA, under a known wrapper
};

//==============================================================================
// Window sizes.
struct ScaleOption
{
    int id = 2;
    juce::String label;
    int width = 0, height = 0;
};

const std::array<ScaleOption, 4>& scaleOptions();
// The option of an id (id 2's outside 1 to 4), 80 px taller in the primary standalone instance.
ScaleOption scaleOptionFor (int id, bool primaryStandalone);
int minimumEditorHeight (bool primaryStandalone);
// The id a stored "sizeID" opens at: its number when that is 1 to 4, else 2; always 2
// under AudioUnit v3.
int sizeIdFromPreference (const juce::var& stored, bool audioUnitV3);

struct SizeLimits
{
    int minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
};
SizeLimits sizeLimitsFor (bool primaryStandalone);
// The window size a scale option opens at.
juce::Point<int> windowSizeFor (int sizeId, bool primaryStandalone);

int timelineHeight (const EditorInstance& instance);
int recordGroupHeight (const EditorInstance& instance);
// The area the page lays its viewport out in: the editor less the native timeline
// strip while that shows (never less than nothing).
juce::Rectangle<int> workspaceViewportBounds (int width, int height, bool stripShown, int stripHeight);

//==============================================================================
// Layout with the workspace page: every rectangle resized applies.
struct WorkspaceLayoutInput
{
    int width = 0, height = 0;
    EditorInstance instance;
    int timelineStripHeight = 0;   // the part of the strip taken from the page
    bool overlayLeavesStrip = false;   // signed in and the timeline shown
};

struct WorkspaceLayout
{
    juce::Rectangle<int> workspace, overlayTarget, visualizer, recordGroup, statusLabel, fullWindow;
};
WorkspaceLayout computeWorkspaceLayout (const WorkspaceLayoutInput& input);

// Layout before the page exists (construction only).
struct ClassicLayout
{
    juce::Rectangle<int> topPanel, bottomPanel, middle, fullWindow;
};
ClassicLayout computeClassicLayout (int width, int height);

//==============================================================================
// The state an editor leaves for the next one.
inline constexpr const char* interruptedImportNotice = "Audio import was interrupted. Drop the file again.";
inline constexpr const char* bluetoothMonitoringNotice =
    "Live tuning is off over Bluetooth. Use wired headphones or an audio interface to hear yourself.";

struct RestoredEditorState
{
    bool hasSize = false;
    int width = 0, height = 0;   // limited to the window's limits
    juce::String notice;         // empty when the saved one is not to be shown again
    juce::var drawer;
};
RestoredEditorState readSavedEditorState (const juce::var& saved, bool primaryStandalone);
juce::var makeSavedEditorState (int width, int height, const juce::String& notice, bool audioImportRunning,
                                const juce::var& drawerState);

//==============================================================================
// The workspace page the processor kept while no editor was open.
struct KeptPage
{
    bool exists = false;
    juce::String accessToken, userName;
    uint64_t stateGeneration = 0;
    bool loadsLocalPage = false;
    bool presented = false;
    juce::String snapshot;
};

struct EditorSession
{
    bool signedIn = false;
    juce::String accessToken, userName;
    uint64_t stateGeneration = 0;
    juce::String snapshot;
};

// The six take-over conditions, in their order.
bool mayTakeOverKeptPage (const KeptPage& kept, const EditorSession& now);
// Taken over and nothing changed: shown again as it was, without a reload.
bool isKeptPageUnchanged (const KeptPage& kept, const EditorSession& now);

struct HandBackInputs
{
    bool hasPage = false, signedIn = false, pagePresented = false, pageAnnouncedReuse = false;
    bool workspaceRevealed = false, audioImportRunning = false, referenceTransferRunning = false;
};
bool mayHandBackPage (const HandBackInputs& in);
} // namespace qorm::editorShell
