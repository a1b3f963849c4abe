/*
 * Works out the editor's window sizes, the rectangles of its parts, the state saved for the next
 * editor and whether a kept page may be reused. Sizes and layouts follow from the instance flags,
 * the primary standalone instance getting a taller strip and minimum height. No component is
 * touched and no changing state is held, so callers may use the functions in any order and apply
 * the results themselves.
 */
#include "editor/EditorShellRules.h"

#include "core/JobErrorTexts.h"
#include "core/JsonValues.h"

#include <algorithm>

namespace qorm::editorShell
{
namespace
{
constexpr int minimumWidth = 829, maximumWidth = 1365;
constexpr int savedMaximumWidth = 2400, savedMaximumHeight = 1800;
// The primary standalone instance's taller timeline strip.
constexpr int standaloneExtraHeight = 80;
constexpr int stripInset = 20;

const juce::StringArray& noticesNotShownAgain()
{
    // The lookup compares whole strings, so a notice reworded where it is raised must be reworded
    // here too, or the next editor shows it again.
    static const juce::StringArray notices {
        "Your QORM page opened in your browser.",
        bluetoothMonitoringNotice,
    };
    return notices;
}
} // namespace

const std::array<ScaleOption, 4>& scaleOptions()
{
    static const std::array<ScaleOption, 4> options { {
        { 1, "85%", 829, 701 },
        { 2, "100%", 975, 825 },
        { 3, "120%", 1170, 990 },
        { 4, "140%", 1365, 1155 },
    } };
    return options;
}

ScaleOption scaleOptionFor (int id, bool primaryStandalone)
{
    // Copies the row, so the extra height never reaches the shared table. Id 4 gives index 3; 0, 5
    // or a negative id gives index 1.
    auto option = scaleOptions()[(size_t) (id >= 1 && id <= 4 ? id - 1 : 1)];
    if (primaryStandalone)
        option.height += standaloneExtraHeight;
    return option;
}

int minimumEditorHeight (bool primaryStandalone)
{
    return primaryStandalone ? 832 : 752;
}

int sizeIdFromPreference (const juce::var& stored, bool audioUnitV3)
{
    // Read as JUCE converts a value to a number: "3" is 3, 2.5 is 2.
    const auto id = readAsInt32 (stored, 2);
    return audioUnitV3 || id < 1 || id > 4 ? 2 : id;
}

SizeLimits sizeLimitsFor (bool primaryStandalone)
{
    SizeLimits limits;
    limits.minWidth = minimumWidth;
    limits.minHeight = minimumEditorHeight (primaryStandalone);
    // With the present constants std::max alters nothing: heights run from 752 to 1155, or 832 to
    // 1235 in the primary standalone instance. It keeps the limits ordered if a minimum grows.
    limits.maxWidth = std::max (maximumWidth, limits.minWidth);
    limits.maxHeight = std::max (scaleOptions()[3].height + (primaryStandalone ? standaloneExtraHeight : 0), limits.minHeight);
    return limits;
}

juce::Point<int> windowSizeFor (int sizeId, bool primaryStandalone)
{
    const auto option = scaleOptionFor (sizeId, primaryStandalone);
    // Id 1 lies below the minimum height: its 701 opens at 752, and its 781 in the primary
    // standalone instance at 832.
    return { option.width, std::max (option.height, minimumEditorHeight (primaryStandalone)) };
}

int timelineHeight (const EditorInstance& instance)
{
    if (instance.primaryStandalone)
        return 232;
    return instance.boundToAra || instance.capturesInput ? 190 : 152;
}

juce::Rectangle<int> workspaceViewportBounds (int width, int height, bool stripShown, int stripHeight)
{
    // A strip taller than the editor leaves height 0, not a negative one.
    return { 0, 0, width, height - (stripShown ? std::min (height, stripHeight) : 0) };
}

int recordGroupHeight (const EditorInstance& instance)
{
    if (instance.primaryStandalone)
        return 122;
    return instance.capturesInput && ! instance.boundToAra ? 88 : 48;
}

WorkspaceLayout computeWorkspaceLayout (const WorkspaceLayoutInput& in)
{
    const auto w = in.width, h = in.height;
    const auto t = timelineHeight (in.instance);
    const auto stripTop = h - t + 12;
    const auto stripHeight = std::max (0, std::max (0, t) - 24);
    const auto innerWidth = std::max (0, w - 2 * stripInset);
    // The page yields the height passed in, not t, so it can fill the window while the strip's
    // rectangles are still computed.
    const auto pageHeight = in.timelineStripHeight > 0 ? h - std::min (h, in.timelineStripHeight) : h;

    int recordWidth = 0, visualizerX = stripInset, visualizerWidth = innerWidth;
    if (! in.instance.boundToAra)
    {
        // The record column is served first, then the gap, and the visualizer gets the rest, so no
        // width goes negative. At width 975 the inner 935 splits into 100, 16 and 819.
        recordWidth = std::min (innerWidth, 100);
        const auto gap = std::min (16, innerWidth - recordWidth);
        visualizerX = stripInset + recordWidth + gap;
        visualizerWidth = innerWidth - recordWidth - gap;
    }

    WorkspaceLayout layout;
    layout.workspace = { 0, 0, w, pageHeight };
    layout.overlayTarget = in.overlayLeavesStrip ? juce::Rectangle<int> (0, 0, w, pageHeight) : juce::Rectangle<int> (0, 0, w, h);
    layout.visualizer = { visualizerX, stripTop, visualizerWidth, stripHeight };

    if (recordWidth > 0 && stripHeight > 0)
    {
        const auto groupHeight = recordGroupHeight (in.instance);
        layout.recordGroup = { stripInset, stripTop + (stripHeight - groupHeight) / 2, recordWidth, groupHeight };
        // The label starts 8 px below the centred group. With a strip of 208 and a group of 122,
        // the group spans 43 to 165 and the label starts at 173, 35 high.
        const auto labelTop = stripTop + 8 + (stripHeight + groupHeight) / 2;
        layout.statusLabel = { stripInset, labelTop, recordWidth, std::max (0, stripTop + stripHeight - labelTop) };
    }

    layout.fullWindow = { 0, 0, w, h };
    return layout;
}

ClassicLayout computeClassicLayout (int width, int height)
{
    ClassicLayout layout;
    // The top panel is served first, then the bottom, then the middle: height 200 gives 100, 100
    // and 0.
    const auto top = std::min (height, 100);
    const auto bottom = std::min (height - top, 160);
    layout.topPanel = { 0, 0, width, top };
    layout.bottomPanel = { 0, height - bottom, width, bottom };
    layout.middle = { 0, top, width, height - top - bottom };
    layout.fullWindow = { 0, 0, width, height };
    return layout;
}

RestoredEditorState readSavedEditorState (const juce::var& saved, bool primaryStandalone)
{
    RestoredEditorState state;
    if (isJsonObject (saved))
    {
        state.hasSize = true;
        // The upper limits here are wider than those of sizeLimitsFor: a saved width of 2000
        // stays, while 100 becomes 829.
        state.width = juce::jlimit (minimumWidth, savedMaximumWidth, readAsInt32 (saved["width"]));
        state.height = juce::jlimit (minimumEditorHeight (primaryStandalone), savedMaximumHeight, readAsInt32 (saved["height"]));
        state.drawer = cloneJsonValue (saved["drawer"]);
    }

    const auto notice = isJsonObject (saved) ? readAsText (saved["notice"]) : juce::String();
    if (! isFileTooLongMessage (notice) && ! noticesNotShownAgain().contains (notice))
        state.notice = notice;
    return state;
}

juce::var makeSavedEditorState (int width, int height, const juce::String& notice, bool audioImportRunning,
                                const juce::var& drawerState)
{
    auto state = std::make_unique<juce::DynamicObject>();
    state->setProperty ("width", width);
    state->setProperty ("height", height);
    // A running import takes precedence over whatever notice is on show.
    state->setProperty ("notice", audioImportRunning ? juce::String (interruptedImportNotice)
                                                     : (isFileTooLongMessage (notice) ? juce::String() : notice));
    state->setProperty ("drawer", cloneJsonValue (drawerState));
    return juce::var (state.release());
}

bool mayTakeOverKeptPage (const KeptPage& kept, const EditorSession& now)
{
    // Token, user name and state generation must all match, so a page kept for one account or
    // generation is not taken over by another.
    return now.signedIn
        && kept.exists
        && kept.accessToken == now.accessToken
        && kept.userName == now.userName
        && kept.stateGeneration == now.stateGeneration
        && ! kept.loadsLocalPage;
}

bool isKeptPageUnchanged (const KeptPage& kept, const EditorSession& now)
{
    return mayTakeOverKeptPage (kept, now) && kept.presented && kept.snapshot == now.snapshot;
}

bool mayHandBackPage (const HandBackInputs& in)
{
    return in.hasPage && in.signedIn && in.pagePresented && in.pageAnnouncedReuse && in.workspaceRevealed
        && ! in.audioImportRunning && ! in.referenceTransferRunning;
}
} // namespace qorm::editorShell
