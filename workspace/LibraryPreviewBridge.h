#pragma once

#include "core/JsonValues.h"
#include "core/PortraitSources.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <functional>
#include <optional>

namespace qorm
{
// What the page's voice library plays through the host (the "DAW preview"): the demo
// of one request, downloaded once and kept while that request is current, so that play,
// pause and seek never download again. Message thread.
struct LibraryPreviewState
{
    juce::String requestId;             // empty: no preview
    juce::String url;
    juce::String lastState;             // JSON of the last state computed for the page
    juce::AudioBuffer<float> audio;     // the decoded demo; no samples while loading
    double sampleRate = 44100.0;
    juce::int64 generation = 0;         // a download result counts only while it is unchanged
};

namespace libraryDemo
{
inline constexpr const char* unavailableMessage = "This demo is unavailable. Try another voice.";
inline constexpr const char* openMessage = "Could not open this demo.";
inline constexpr const char* incompleteMessage = "Could not read this demo completely.";
inline constexpr const char* unreadableMessage = "Could not read this demo.";
inline constexpr const char* refusedMessage = "The DAW preview is unavailable. Stop capture and try again.";
inline constexpr const char* auditionPrefix = "library-demo:";
inline constexpr const char* stateEvent = "qormWorkspaceLibraryPreviewState";

inline constexpr double maxPositionSeconds = 120.0;
inline constexpr int maxUrlLength = 4096;
inline constexpr juce::int64 maxDownloadBytes = 20971520;
inline constexpr int maxDownloadMs = 30000;
inline constexpr int connectTimeoutMs = 5000;
inline constexpr double maxDemoSeconds = 120.0;
inline constexpr juce::int64 maxDemoSamples = 33554432;   // channels times length
inline constexpr double minRate = 8000.0, maxRate = 192000.0;

struct Decoded
{
    juce::AudioBuffer<float> audio;
    double sampleRate = 44100.0;
    juce::String error;   // empty on success
};

// The demo's audio from the file's bytes, read by the format its address's extension
// names (one of .wav .aif .aiff .flac .ogg .opus .mp3), within the limits above.
Decoded decode (const juce::MemoryBlock& bytes, const juce::String& url);

// Downloads and decodes the demo; nothing when asked to stop. Blocking: pool thread.
std::optional<Decoded> load (const juce::String& url, const std::function<bool()>& shouldStop);
} // namespace libraryDemo

// The page's requests for the DAW preview ("qormWorkspaceLibraryPreview") and the state
// it is sent back. A template on the view, so that a view double without a browser can
// stand in for PluginWorkspaceComponent: the view is a juce::Component with the page's
// lifecycle, its media roots, the editor's callbacks, a one-thread pool, a page channel
// and a LibraryPreviewState named libraryPreview. Message thread, except the download.
template <typename View>
struct LibraryPreviewBridge
{
    struct LibraryDemoRequest
    {
        juce::Component::SafePointer<View> view;
        juce::String url;
        juce::int64 generation = 0;
        juce::String documentId, presentationId, requestId;
        double position = 0.0;
        bool playing = true;
    };

    struct LibraryDemoResult
    {
        LibraryDemoRequest request;
        libraryDemo::Decoded demo;
    };

    static void receiveLibraryPreview (View& view, const juce::var& request)
    {
        auto& preview = view.libraryPreview;
        const auto requestId = readAsText (memberValue (request, "requestId"));
        const auto& page = view.pageLifecycle();

        if (! page.pageReady || ! page.pagePresented || ! view.isShowing() || requestId.length() != 36
            || juce::Uuid (requestId).isNull() || readAsText (memberValue (request, "documentId")) != page.documentId
            || readAsText (memberValue (request, "presentationId")) != page.presentationId)
            return;

        const auto action = readAsText (memberValue (request, "action"));
        if (action == "pause" || action == "close")
        {
            if (requestId != preview.requestId)
                return;
            stopDownloads (view);
            if (view.stopLibraryPreview != nullptr)
                view.stopLibraryPreview (requestId);
            publishLibraryPreviewState (view, {});
            if (action == "close")
                resetLibraryPreview (view);
            return;
        }

        if (! routeIsOn (view))
            return;

        const auto position = readAsDouble (memberValue (request, "position"), 0.0);
        if (! std::isfinite (position) || position < 0.0 || position > libraryDemo::maxPositionSeconds)
            return;

        if (action == "seek")
        {
            if (requestId == preview.requestId && view.seekLibraryPreview != nullptr)
                view.seekLibraryPreview (requestId, position);
            publishLibraryPreviewState (view, {});
            return;
        }

        if (action != "play")
            return;

        const auto url = readAsText (memberValue (request, "url"));
        if (url.length() > libraryDemo::maxUrlLength || ! isAllowedPortraitUrl (url, view.pageMediaBaseUrls))
            return;

        const auto& playingValue = memberValue (request, "playing");
        const auto playing = playingValue.isVoid() || (bool) playingValue;

        if (requestId == preview.requestId && url == preview.url && preview.audio.getNumSamples() > 0)
            return play (view, position, playing);

        resetLibraryPreview (view);
        preview.requestId = requestId;
        preview.url = url;
        view.getLibraryPreviewPool().addJob (new DownloadJob ({ juce::Component::SafePointer<View> (&view), url,
                                                                preview.generation, page.documentId, page.presentationId,
                                                                requestId, position, playing }),
                                             true);
    }

    // Sends the page the preview's state when it changed since the last one computed.
    static void publishLibraryPreviewState (View& view, const juce::String& error)
    {
        auto& preview = view.libraryPreview;
        if (preview.requestId.isEmpty())
            return;

        const auto status = view.readAuditionStatus != nullptr ? view.readAuditionStatus() : juce::var();
        const auto ours = readAsText (memberValue (status, "id")) == libraryDemo::auditionPrefix + preview.requestId;
        const auto& page = view.pageLifecycle();
        const auto state = makeJsonObject ({ { "requestId", preview.requestId },
                                             { "documentId", page.documentId },
                                             { "presentationId", page.presentationId },
                                             { "playing", ours && (bool) memberValue (status, "playing") },
                                             { "position", ours ? readAsNumber (memberValue (status, "positionSeconds")) : 0.0 },
                                             { "duration", ours ? readAsNumber (memberValue (status, "durationSeconds")) : 0.0 },
                                             { "error", error } });

        auto text = juce::JSON::toString (state, true);
        if (text == preview.lastState)
            return;
        preview.lastState = std::move (text);
        view.pageChannel().emitEvent (libraryDemo::stateEvent, state, true);
    }

    // Ends the current preview: its download is stale, its playback stops, its demo goes.
    static void resetLibraryPreview (View& view)
    {
        auto& preview = view.libraryPreview;
        stopDownloads (view);
        if (view.stopLibraryPreview != nullptr && preview.requestId.isNotEmpty())
            view.stopLibraryPreview (preview.requestId);
        preview.requestId = {};
        preview.url = {};
        preview.audio.setSize (0, 0);
        preview.lastState = {};
    }

private:
    class DownloadJob final : public juce::ThreadPoolJob
    {
    public:
        explicit DownloadJob (LibraryDemoRequest r) : juce::ThreadPoolJob ("QORM library demo"), request (std::move (r)) {}

        JobStatus runJob() override
        {
            auto demo = libraryDemo::load (request.url, [this] { return shouldExit(); });
            if (! demo.has_value() || shouldExit())
                return jobHasFinished;

            juce::MessageManager::callAsync ([result = std::make_shared<LibraryDemoResult> (
                                                  LibraryDemoResult { std::move (request), std::move (*demo) })]
                                             { deliverLibraryDemo (std::move (*result)); });
            return jobHasFinished;
        }

    private:
        LibraryDemoRequest request;
    };

    static void deliverLibraryDemo (LibraryDemoResult result)
    {
        auto* view = result.request.view.getComponent();
        if (view == nullptr)
            return;
        auto& preview = view->libraryPreview;
        const auto& page = view->pageLifecycle();
        if (preview.generation != result.request.generation || preview.requestId != result.request.requestId
            || page.documentId != result.request.documentId || page.presentationId != result.request.presentationId
            || ! page.pagePresented || ! view->isShowing())
            return;

        if (result.demo.error.isNotEmpty())
            return publishLibraryPreviewState (*view, result.demo.error);

        preview.audio = std::move (result.demo.audio);
        preview.sampleRate = result.demo.sampleRate;
        play (*view, result.request.position, result.request.playing);
    }

    static void play (View& view, double position, bool playing)
    {
        auto& preview = view.libraryPreview;
        const auto played = view.playLibraryPreview != nullptr
                         && view.playLibraryPreview (preview.audio, preview.sampleRate, preview.requestId, position, playing);
        publishLibraryPreviewState (view, played ? juce::String() : juce::String (libraryDemo::refusedMessage));
    }

    // Running downloads are asked to stop, not waited for; their results are stale.
    static void stopDownloads (View& view)
    {
        ++view.libraryPreview.generation;
        view.getLibraryPreviewPool().removeAllJobs (true, 0);
    }

    static bool routeIsOn (View& view)
    {
        const auto state = view.stateProvider != nullptr ? view.stateProvider() : juce::var();
        const auto isOn = [&state] (const char* key)
        {
            const auto& value = memberValue (state, key);
            return value.isBool() && (bool) value;
        };
        return isOn ("nativeLibraryPreviewRouting") && isOn ("libraryPreviewThroughDaw");
    }
};
} // namespace qorm
