#pragma once

#include "core/gui/PageResourceChannel.h"
#include "workspace/BridgeFileTransfer.h"
#include "workspace/LibraryPreviewBridge.h"
#include "workspace/ReferenceRecordingSession.h"
#include "workspace/WorkspacePageChannel.h"
#include "workspace/WorkspacePageLifecycle.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <optional>

namespace qorm
{
// The workspace page of the service's web site inside the editor, on JUCE's web
// browser with its native integration. It owns one page session at a time: it loads
// the page, refuses every other address, watches that the page announces itself and
// confirms the state it was sent, and reloads with a growing back-off when it fails.
// The processor may keep it, loaded but inactive, while no editor window is open.
// Message thread only.
class PluginWorkspaceComponent : public juce::WebBrowserComponent,
                                 public juce::Timer
{
public:
    using StateProvider = std::function<juce::var()>;
    using CommandHandler = std::function<void (const juce::var& command)>;
    using ResourceProvider = std::function<std::optional<juce::WebBrowserComponent::Resource> (const juce::String& path)>;
    using CatalogProvider = std::function<juce::var (juce::int64 sinceRevision)>;
    using Clock = std::function<double()>;

    static constexpr juce::uint32 backgroundColour = 0xff111317;
    static constexpr int timerIntervalMs = 100;

    PluginWorkspaceComponent (StateProvider stateProvider,
                              CommandHandler commandHandler,
                              const juce::String& webView2LoaderPath,
                              ResourceProvider resourceProvider,
                              CatalogProvider catalogProvider,
                              const juce::var& publicResources,
                              bool captureBusy);
    ~PluginWorkspaceComponent() override;

    // The browser options: page settings, the bridge's initialisation data, native
    // functions, event listeners and resource route. The registrations hold only the
    // owner pointer and reach its handlers when the page uses them.
    static juce::WebBrowserComponent::Options makeOptions (PluginWorkspaceComponent* owner,
                                                           const juce::String& webView2LoaderPath,
                                                           bool catalogProviderSet,
                                                           const juce::var& publicResources,
                                                           bool captureBusy);
    const juce::WebBrowserComponent::Options& getOptions() const noexcept { return options; }   // test seam
    // The browser child takes the page's audio through the channel, not JUCE's road.
    bool servesResourcesThroughChannel() const { return resourceRoute != nullptr && resourceRoute->isTakenByBrowserChild(); }   // test seam

    //==========================================================================
    // Page session.
    void loadPage();
    void invalidatePage();
    void scheduleReload();
    void resetPageSession();

    void activate (StateProvider stateProvider, CommandHandler commandHandler,
                   ResourceProvider resourceProvider, CatalogProvider catalogProvider);
    void deactivate();

    bool isPageReady() const noexcept { return page.pageReady; }
    bool isPagePresented() const noexcept { return page.pagePresented; }
    bool isActive() const noexcept { return page.active; }   // test seam
    WorkspacePageLifecycle& pageLifecycle() noexcept { return page; }
    const WorkspacePageLifecycle& pageLifecycle() const noexcept { return page; }   // test seam

    //==========================================================================
    // Where messages to the page leave; tests put a page double here (nullptr: the
    // browser again). The clock gives the time in milliseconds.
    void setPageChannel (WorkspacePageChannel* channel) noexcept;   // test seam
    WorkspacePageChannel& pageChannel() noexcept { return *channel; }
    WorkspacePageChannel& browserChannel() noexcept { return browser; }   // test seam
    void setClock (Clock clock);   // test seam
    double now() const { return clock(); }

    //==========================================================================
    // juce::WebBrowserComponent and juce::Timer.
    void parentHierarchyChanged() override;
    void resized() override;
    void paint (juce::Graphics&) override;
    bool pageAboutToLoad (const juce::String& url) override;
    bool pageLoadHadNetworkError (const juce::String& errorInfo) override;
    void timerCallback() override;

    //==========================================================================
    // Sending to the page. The state goes only when its text changed (or forced) and
    // the page is ready and shown; a clip selection and a utility wait for the page's
    // presentation; answers for one page document are dropped for any other.
    void publishWorkspaceState (bool force);
    void publishClipSelection (bool open, bool reset, const juce::String& historyJobId);
    void openClipSelection (bool reset, const juce::String& historyJobId) { publishClipSelection (true, reset, historyJobId); }
    void publishCatalog (bool force);
    void requestUtility (const juce::String& destination);
    void sendAccountLiveTicket (const juce::String& requestId, const juce::String& documentId, const juce::String& ticket);
    void sendSupportResult (const juce::String& requestId, const juce::String& documentId, int status, const juce::var& payload);
    void notifyModelDisplayChanged (const juce::String& documentId);
    void sendModelDisplay (const juce::String& requestId, const juce::String& documentId, const juce::var& page);

    // Which page document the dispatcher is answering.
    bool usesModelDisplay() const noexcept { return page.pageModelDisplay; }
    bool isCurrentDocument (const juce::String& id) const;
    bool isPresentedDocument (const juce::String& id) const;
    const juce::StringArray& portraitRoots() const noexcept { return pagePortraitRoots; }

    // What the window's peer reports for this view: its scale factor and the area it
    // covers for the view. Nothing without a peer. Tests set their own.
    struct PeerArea
    {
        double scale = 1.0;
        juce::Rectangle<int> area;
    };
    using PeerAreaReader = std::function<std::optional<PeerArea>()>;
    void setPeerAreaReader (PeerAreaReader reader);   // test seam

    // Bridge handlers: the native functions and event listeners of the page.
    using Completion = juce::WebBrowserComponent::NativeFunctionCompletion;
    void cachePublicResource (const juce::Array<juce::var>& args, Completion completion);
    void receiveReferenceRecording (const juce::Array<juce::var>& args, Completion completion);
    void receiveReferencePreparation (const juce::Array<juce::var>& args, Completion completion);
    void previewReference (const juce::Array<juce::var>& args, Completion completion);
    void receiveLibraryPreview (const juce::Array<juce::var>& args, Completion completion);
    void setFileDropPolicy (const juce::Array<juce::var>& args, Completion completion);
    void readDroppedFile (const juce::Array<juce::var>& args, Completion completion);
    void onWorkspaceReady (const juce::var& payload);
    void onWorkspacePresented (const juce::var& payload);
    void onWorkspaceCommand (const juce::var& payload);
    void onViewportReady (const juce::var& payload);
    std::optional<juce::WebBrowserComponent::Resource> provideAudioResource (const juce::String& path) const;
    webBridge::ResourceRead prepareAudioResource (const juce::String& path) const;

    // The native file slot: one file, dropped on the window or recorded, that the page
    // reads back in parts or hands to the reference transfer by its token. The hooks
    // are what a native window layer would install for drops; none is installed (the
    // page is told "qormNativeFileDrop" false), so recordings alone fill the slot.
    struct FileDropHooks
    {
        std::function<bool()> isInterested;
        std::function<void (const juce::StringArray& paths, const juce::String& hookError)> filesDropped;
        std::function<void (bool active)> drag;
    };
    FileDropHooks makeFileDropHooks();
    void onFilesDropped (const juce::StringArray& paths, const juce::String& hookError);
    void onFileDrag (bool active);
    const juce::String& fileSlotToken() const noexcept { return fileSlot.token; }   // test seam
    const juce::MemoryBlock& fileSlotBytes() const noexcept { return fileSlot.bytes; }   // test seam
    bool isFileDropEnabled() const noexcept { return fileDropEnabled; }   // test seam
    juce::Rectangle<float> getFileDropBounds() const noexcept { return fileDropBounds; }   // test seam

    // The reference recording bridge's callbacks to its session.
    juce::var recordingSessionState() const;
    void emitReferenceRecorded (const juce::var& payload);
    juce::String storeRecordedReference (juce::MemoryBlock bytes);

    // What belongs to a page session besides the page's own state.
    void resetReferencePreparation();
    void emitReferencePrepared (juce::var payload, const juce::String& requestId);
    void emitReferencePreviewState (const juce::String& error);
    void publishLibraryPreviewState (const juce::String& error);
    void cancelLibraryPreview();
    void attachFileDrop();
    void resetFileDropTransfer();
    void disableFileDropPolicy();

    // What publishing checks to drop a stale native file slot or reference transfer.
    juce::int64 fileSlotUploadGeneration() const;
    struct ReferenceTransferMarks
    {
        juce::String requestId;                 // empty: no transfer under way
        juce::int64 uploadGeneration = -1;      // the state's when the transfer began
        double startedMs = 0.0;
        bool prepared = false;                  // a prepared reference is held
        juce::String preparedClipId;
    };
    ReferenceTransferMarks referenceTransferMarks() const;

    juce::ThreadPool& getLibraryPreviewPool() noexcept { return previewPool; }
    juce::ThreadPool& getReferenceDecodingPool() noexcept { return referencePool; }   // test seam
    ReferenceRecordingSession& getReferenceRecordingSession() noexcept { return referenceRecording; }   // test seam

    //==========================================================================
    // The editor's callbacks. The first four come with the constructor or activate;
    // the editor assigns the other thirteen. Any may be empty; deactivate empties all.
    StateProvider stateProvider;
    CommandHandler commandHandler;
    ResourceProvider resourceProvider;
    CatalogProvider catalogProvider;
    // The resource provider's deferred form, where the page's audio comes through the
    // channel: decides on the message thread, reads on the channel's. Empty: the
    // resource provider serves.
    webBridge::DeferredResourceProvider resourceReader;
    std::function<void()> pageStateChanged;
    std::function<juce::Rectangle<int>()> viewportBounds;
    std::function<void (bool quickFade)> viewportSettled;
    std::function<bool (juce::AudioBuffer<float>, double sampleRate)> playReference;
    std::function<void()> stopReference;
    std::function<juce::var()> readAuditionStatus;
    std::function<juce::var (const juce::String& id)> findSavedReference;
    std::function<void()> markSavedReferenceUnavailable;
    std::function<void (std::function<bool()>, std::function<void (juce::Result, juce::AudioDeviceManager*)>)> requestReferenceInput;
    std::function<void (bool)> setReferenceRecording;
    std::function<bool (juce::AudioBuffer<float>, double sampleRate, const juce::String& key, double, bool)> playLibraryPreview;
    std::function<void (const juce::String& key)> stopLibraryPreview;
    std::function<void (const juce::String& key, double)> seekLibraryPreview;

    //==========================================================================
    // Page session members that publishing and the handshake keep.
    juce::String lastStateJson, lastCatalogJson;
    juce::int64 catalogRevision = -1;
    juce::StringArray pagePortraitRoots, pageMediaBaseUrls;
    int pendingViewportRequest = 0;
    juce::var pendingViewportValue;
    struct PendingClipSelection
    {
        bool set = false, open = true, reset = false;
        juce::String historyJobId;
    };
    PendingClipSelection pendingClipSelection;
    juce::String pendingUtility;
    LibraryPreviewState libraryPreview;

private:
    class BrowserChannel final : public WorkspacePageChannel
    {
    public:
        explicit BrowserChannel (PluginWorkspaceComponent& ownerIn) : owner (ownerIn) {}
        void navigate (const juce::String& url) override;
        void runScript (const juce::String& script) override;
        void emitEvent (const juce::Identifier& name, const juce::var& payload, bool onlyWhenShowing) override;

    private:
        PluginWorkspaceComponent& owner;
    };

    struct Construction
    {
        juce::WebBrowserComponent::Options options;
        StateProvider stateProvider;
        CommandHandler commandHandler;
        ResourceProvider resourceProvider;
        CatalogProvider catalogProvider;
        std::unique_ptr<webBridge::PageResourceRoute> resourceRoute;   // made before the view
    };
    explicit PluginWorkspaceComponent (Construction&&);

    void notifyPageStateChanged();
    // The state's clone.uploadGeneration; -1 when it has none, or there is no state.
    static juce::int64 uploadGenerationOf (const juce::var& state);
    static juce::String clipIdOf (const juce::var& state);   // "" when it has none
    juce::int64 currentUploadGeneration() const;
    juce::String putInFileSlot (juce::MemoryBlock bytes);
    void emitFileDropReadResult (juce::var payload, const juce::String& requestId);
    // A fresh event object, its properties in the given order.
    static juce::var eventObject (std::initializer_list<std::pair<const char*, juce::var>> properties);
    juce::var stampedState() const;
    void rememberSentState (const juce::var& state, juce::String text);
    bool isLastSentState (const juce::var& state) const;
    bool isCurrentSession (const juce::var& payload) const;   // version, document and presentation match
    bool isCurrentPage (const juce::var& payload) const;      // document and presentation match
    void flushPendingItems();
    void answerViewportRequest (int request, const juce::var& value);
    std::optional<PeerArea> readPeerArea() const;
    void notePageMessage (const char* name, const juce::Array<juce::var>& arguments);
    class ReferencePreparationJob;
    struct ReferencePreparationResult;
    void startReferencePreparation (bool isRecall, const juce::var& savedReference);
    void applyReferencePreparation (ReferencePreparationResult& result);
    juce::String playReferenceSection (double startSeconds, double seconds);
    void emptyCallbacks();

    const juce::WebBrowserComponent::Options options;
    // The route of the page's audio off the message thread, where there is one.
    std::unique_ptr<webBridge::PageResourceRoute> resourceRoute;
    WorkspacePageLifecycle page;
    BrowserChannel browser { *this };
    WorkspacePageChannel* channel = &browser;
    Clock clock;
    PeerAreaReader peerAreaReader;
    // The state whose text lastStateJson holds, while it still does: an unchanged state
    // is recognised by its structure, without writing its text.
    struct SentState
    {
        juce::var value;
        juce::String text;
    };
    SentState lastSent;
    struct NativeFileSlot
    {
        juce::MemoryBlock bytes;
        juce::String token;                  // a fresh dashed UUID per file; empty: no file
        juce::int64 uploadGeneration = -1;   // the state's when the file arrived
    };
    NativeFileSlot fileSlot;
    bool fileDropEnabled = false;
    juce::Rectangle<float> fileDropBounds;   // kept for a native drop layer
    ReferenceRecordingSession referenceRecording;
    // The clone reference on its way from the page, and the prepared reference it leaves.
    struct ReferenceTransfer : BridgeFileTransfer
    {
        juce::int64 uploadGeneration = -1;     // the state's when it began
        double startedMs = 0.0;
    };
    ReferenceTransfer referenceTransfer;
    juce::uint64 preparationCounter = 0;       // a decode result counts only while it is unchanged
    struct PreparedReference
    {
        juce::MemoryBlock bytes;
        juce::String requestId, clipId;        // empty id: none held
    };
    PreparedReference preparedReference;
    juce::String lastPreviewStateJson;
    juce::ThreadPool previewPool, referencePool;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginWorkspaceComponent)
};
} // namespace qorm
