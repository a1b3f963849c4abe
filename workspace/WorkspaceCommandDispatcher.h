#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <vector>

namespace qorm
{
class AudioPluginAudioProcessor;
class PluginWorkspaceComponent;
class WorkspaceCommandEditor;

// One command of the workspace page or of a native control: a bare action text, or an
// object naming its action. Every key reads with a default and through the value's
// conversions, since the page is not ours to trust.
struct WorkspaceCommand
{
    explicit WorkspaceCommand (const juce::var& payload);

    const juce::var& payload;
    juce::String action;

    bool has (const char* key) const;
    const juce::var& value (const char* key) const;   // void when absent or null
    juce::String text (const char* key) const;
    bool flag (const char* key, bool whenMissing) const;
    double number (const char* key, double whenMissing) const;
    int integer (const char* key, int whenMissing) const;
    // "version" converts to exactly 1.
    bool isVersionOne() const;
};

class WorkspaceCommandDispatcher;

// How a command is answered: by nothing, by a forced state publish, or by closing its
// edit without a publish.
enum class CommandEnd
{
    none,
    publish,
    quiet
};

// The gates a command passes before its row is looked at, in dispatch order.
enum class CommandGroup
{
    ungated,     // runs signed out too
    signedIn,    // no version check
    versioned,   // returns at once, outside the undoable edit
    scoped       // inside the command's undoable edit
};

// A row's own condition; an action whose condition fails goes on to the later rows.
enum class RouteCondition
{
    none,
    notStandaloneProgram,
    standaloneProgram,
    primaryStandalone,
    pagePresented,
    serviceReachable,
    vocalPreviewHeld,
    processing,
    notRecordingOrArmed
};

// One row of the routing table. A row without a handler belongs to an action family
// built elsewhere and ends as its end says; a handler returns its own end.
struct CommandRoute
{
    using Handler = CommandEnd (WorkspaceCommandDispatcher::*) (const WorkspaceCommand&);

    CommandGroup group;
    juce::StringArray actions;   // exact, case-sensitive names
    juce::String prefix;         // or every action that starts with it
    RouteCondition condition = RouteCondition::none;
    CommandEnd end = CommandEnd::publish;
    Handler handler = nullptr;

    bool matches (const juce::String& action) const;
};

// The routing table, in the order the rows are tried.
const std::vector<CommandRoute>& workspaceCommandRoutes();

// Everything the workspace page asks, and the native Cancel job and record controls,
// comes through here: gates, the undoable edit of clip-settings commands, the row's
// action and the answer. Its state (the notice and the rest) is the editor's; it holds
// only what it works through. Message thread only.
class WorkspaceCommandDispatcher
{
public:
    using PageProvider = std::function<PluginWorkspaceComponent*()>;

    WorkspaceCommandDispatcher (AudioPluginAudioProcessor& processor, WorkspaceCommandEditor& editor, PageProvider page);

    void handleWorkspaceCommand (const juce::var& command);

    //==========================================================================
    // Row handlers.
    CommandEnd stop (const WorkspaceCommand&);
    CommandEnd undoOrRedo (const WorkspaceCommand&);
    CommandEnd removeClip (const WorkspaceCommand&);
    CommandEnd editGesture (const WorkspaceCommand&);
    CommandEnd workspacePresentation (const WorkspaceCommand&);
    CommandEnd locateCloneReference (const WorkspaceCommand&);
    CommandEnd receiveCloneReference (const WorkspaceCommand&);
    CommandEnd cloneProcess (const WorkspaceCommand&);
    CommandEnd receiveAudioImport (const WorkspaceCommand&);
    CommandEnd resolveReplacement (const WorkspaceCommand&);
    CommandEnd selectClip (const WorkspaceCommand&);
    CommandEnd clearClipSelection (const WorkspaceCommand&);
    CommandEnd clipSetupVisibility (const WorkspaceCommand&);
    CommandEnd clipDurationLimit (const WorkspaceCommand&);
    CommandEnd parameter (const WorkspaceCommand&);
    CommandEnd voice (const WorkspaceCommand&);
    CommandEnd configureClip (const WorkspaceCommand&);
    CommandEnd preview (const WorkspaceCommand&);
    CommandEnd cancel (const WorkspaceCommand&);
    CommandEnd openJobClip (const WorkspaceCommand&);
    // Catalogue, support and account actions.
    CommandEnd cachePublicResource (const WorkspaceCommand&);
    CommandEnd support (const WorkspaceCommand&);
    CommandEnd displayModels (const WorkspaceCommand&);
    CommandEnd setModelFavorite (const WorkspaceCommand&);
    CommandEnd releasePreviews (const WorkspaceCommand&);
    CommandEnd refreshCatalog (const WorkspaceCommand&);
    CommandEnd accountLiveConnect (const WorkspaceCommand&);
    CommandEnd accountChanged (const WorkspaceCommand&);
    CommandEnd checkConnection (const WorkspaceCommand&);
    CommandEnd accountTransactions (const WorkspaceCommand&);
    CommandEnd refreshAccount (const WorkspaceCommand&);
    CommandEnd accountProfile (const WorkspaceCommand&);
    CommandEnd audioRecovery (const WorkspaceCommand&);
    CommandEnd accountConnection (const WorkspaceCommand&);
    CommandEnd privateVoices (const WorkspaceCommand&);
    CommandEnd signIn (const WorkspaceCommand&);
    CommandEnd signOut (const WorkspaceCommand&);
    // Preferences, links and the drawer.
    CommandEnd preference (const WorkspaceCommand&);
    CommandEnd utility (const WorkspaceCommand&);
    CommandEnd openAnnouncement (const WorkspaceCommand&);
    CommandEnd openDrawer (const WorkspaceCommand&);
    // Playback, results, portraits, vocal previews and the standalone session.
    CommandEnd standaloneShortcutContext (const WorkspaceCommand&);
    CommandEnd standaloneTransport (const WorkspaceCommand&);
    CommandEnd clipPlayback (const WorkspaceCommand&);
    CommandEnd libraryPreviewThroughDaw (const WorkspaceCommand&);
    CommandEnd masterVolume (const WorkspaceCommand&);
    CommandEnd sessionCommand (const WorkspaceCommand&);
    CommandEnd sessionTempo (const WorkspaceCommand&);
    CommandEnd vocalLane (const WorkspaceCommand&);
    CommandEnd backingTrack (const WorkspaceCommand&);
    CommandEnd sourceTuning (const WorkspaceCommand&);
    CommandEnd sourceTuningOriginal (const WorkspaceCommand&);
    CommandEnd jobResult (const WorkspaceCommand&);
    CommandEnd clipAudition (const WorkspaceCommand&);
    CommandEnd clipPause (const WorkspaceCommand&);
    CommandEnd jobHistory (const WorkspaceCommand&);
    CommandEnd audioSettings (const WorkspaceCommand&);
    CommandEnd openMicrophoneSettings (const WorkspaceCommand&);
    CommandEnd vocalPreviewPlayback (const WorkspaceCommand&);
    CommandEnd vocalPreviewBrowserPlaying (const WorkspaceCommand&);
    CommandEnd resultPortrait (const WorkspaceCommand&);

    // The system's microphone settings link; empty (the default's answer here) opens nothing.
    std::function<juce::String()> microphoneSettingsUrl;

private:
    bool runGroup (CommandGroup group, const WorkspaceCommand& command, CommandEnd& end);
    bool holds (RouteCondition condition) const;
    void publish();
    bool clipMatches (const WorkspaceCommand& command) const;
    bool isArmed() const;
    bool isBusy() const;   // processing, recording or armed
    // Opens the address in the user's browser and shows whether that failed; publishes.
    void openWorkspaceLink (const juce::String& address);
    bool mayOpenAffiliates() const;

    AudioPluginAudioProcessor& processor;
    WorkspaceCommandEditor& editor;
    PageProvider page;
};

// A loaded result portrait reaches the clip card only while the cache still maps the
// name to that url and the name is still the current operation's.
void acceptLoadedResultPortrait (WorkspaceCommandEditor& editor, AudioPluginAudioProcessor& processor,
                                 const juce::String& name, const juce::String& url, const juce::Image& image);

// Voice names the page may set: non-empty, at most 512 characters, on one line.
bool isAcceptableVoiceName (const juce::String& name);
} // namespace qorm
