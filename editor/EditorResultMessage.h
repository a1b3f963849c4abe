#pragma once

#include "editor/EditorHandle.h"
#include "processor/AudioPluginAudioProcessor.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace qorm
{
class AudioPluginAudioProcessorEditor;

// How the editor's background requests hand their outcomes back to the message thread.
//
//   1. On the message thread, as the request starts: a request for a processor-cached
//      document bumps the document's generation and sets its busy flag; then take
//      `RequestCapture::of (editor)` (and note the new generation in it).
//   2. The pool job or the service callback uses nothing but its captures and the
//      reply. A callback that must not even post for a stale request (the account
//      refresh) tests `countersUnchanged()` and `editor.isAlive()` first.
//   3. It posts the outcome with postEditorResult or postProcessorResult and its
//      request's row of `resultRows`. The effect runs on the message thread only when
//      the key still resolves and the row's checks hold; otherwise the effect and its
//      captures (continuations among them) are released unrun, and nobody is told.
//
//       auto capture = RequestCapture::of (*this);
//       capture.documentGeneration = ++record.generation;   // with record.busy = true
//       launchBackgroundTask ([capture, ...]
//       {
//           const auto page = fetch (capture.token, ...);
//           postProcessorResult (capture, resultRows::someDocument,
//                                [page] (AudioPluginAudioProcessor& p) { page.apply (p); });
//       });
//
// A row is one line of the result table: its checks and, for processor-cached
// documents, how to read the document's owner and generation. A new kind of result
// adds its row below rather than checking by hand.

// What a request was started under, copied into every callback and result of it.
struct RequestCapture
{
    EditorHandle editor;                                     // the key of editor-keyed results
    juce::WeakReference<AudioPluginAudioProcessor> processor; // the key of processor-keyed results
    std::shared_ptr<const AccountGenerations> generations;   // the processor's counters, for pool threads
    juce::String token;                                      // the editor's access token; also the document owner
    std::int64_t signInGeneration = 0;
    std::uint64_t refreshSequence = 0;
    juce::uint64 documentGeneration = 0;                     // set by document requests

    // Message thread: the editor and its processor as they stand now.
    static RequestCapture of (AudioPluginAudioProcessorEditor& editor);

    // Any thread: the processor still exists and neither its sign-in generation nor
    // its account-refresh sequence moved since the capture.
    bool countersUnchanged() const noexcept;   // test seam
};

// The identity values a row compares, in this order, before its effect.
namespace resultChecks
{
inline constexpr unsigned token = 1u << 0;     // the current access token (the editor's, or the processor's) is the captured one
inline constexpr unsigned signIn = 1u << 1;    // the processor's sign-in generation is the captured one
inline constexpr unsigned refresh = 1u << 2;   // the processor's account-refresh sequence is the captured one
inline constexpr unsigned signedIn = 1u << 3;  // editor key: the editor is signed in
inline constexpr unsigned stateToken = 1u << 4; // the token whose account state the processor holds is the captured one
} // namespace resultChecks

// Whose a processor-cached document is (an access token) and which request is current.
struct DocumentMark
{
    juce::String owner;
    juce::uint64 generation = 0;
};

struct ResultRow
{
    unsigned checks = 0;
    // Processor key: the document the result belongs to; its owner must be the captured
    // token and its generation the captured one. Empty: no document.
    std::function<DocumentMark (AudioPluginAudioProcessor&)> document;
    // Processor key: after the effect, publish through the editor open now (with force).
    bool publishes = false;
};

namespace resultRows
{
extern const ResultRow jobHistory;       // requestJobHistory: token, history owner and generation
extern const ResultRow signInPage;       // the sign-in page's sign-in and forms: sign-in generation
extern const ResultRow audioRecovery;    // requestAudioRecovery: both tokens, recovery owner and generation
extern const ResultRow accountProfile;   // requestAccountProfile: state token, profile owner and generation
extern const ResultRow privateVoices;    // requestPrivateVoices: state token, private voices owner and generation
extern const ResultRow accountTransactions; // requestAccountTransactions: state token, ledger owner and generation
extern const ResultRow personalModels;   // refreshWorkspaceCatalog: token, signed in (the effect checks the catalogue generation)
extern const ResultRow processingAccess; // refreshProcessingAccess: token, access owner and generation
extern const ResultRow cloneAccess;      // refreshCloneAccess: token, access account and generation
extern const ResultRow cloneReferenceUpload; // upload: token and the upload generation
extern const ResultRow savedReferenceUpload; // re-upload: as the upload; publishes through the requesting editor itself
extern const ResultRow referenceLocate;  // locate check: the upload generation alone (captured with no token)
extern const ResultRow jobDownload;      // result download: token, the account scope's generation
extern const ResultRow vocalPreview;     // preview job: token, the preview generation (the effect checks the clip)
extern const ResultRow recordingStart;   // device start of a take: the effect checks its generation and clip
extern const ResultRow monitoringStart;  // device start of monitoring: the monitoring generation (captured with no token)
extern const ResultRow favoriteSaved;    // setModelFavorite: the processor's token
extern const ResultRow releasePreviews;  // releasePreviews: the editor's token, signed in
extern const ResultRow pageAnswer;       // catalogue and support answers: the editor alone (the effect checks the account)
extern const ResultRow preferenceSave;   // automatic updates: the editor alone (the effect checks the save serial)
} // namespace resultRows

// Any thread. True when the message was queued; false when no message loop runs, and
// the effect is then destroyed unrun on this thread.
bool postEditorResult (RequestCapture capture, ResultRow row, std::function<void (AudioPluginAudioProcessorEditor&)> effect);
// The effect clears the document's busy flag and stores the outcome, in one update.
bool postProcessorResult (RequestCapture capture, ResultRow row, std::function<void (AudioPluginAudioProcessor&)> effect);

// Message thread: the state document to the page of the editor open now, even when its
// text did not change.
void publishThroughOpenEditor (AudioPluginAudioProcessor& processor);

//==============================================================================
namespace detail
{
template <typename Signature>
struct GuardedEditorCall;

template <typename Result, typename... Args>
struct GuardedEditorCall<Result (Args...)>
{
    template <typename Body>
    static std::function<Result (Args...)> wrap (EditorHandle handle, Body body)
    {
        return [handle = std::move (handle), body = std::move (body)] (Args... args) -> Result
        {
            if (auto* editor = handle.editor())
                return body (*editor, std::forward<Args> (args)...);
            return Result();
        };
    }
};
} // namespace detail

// A callback the editor gives to something that calls it later on the message thread
// (the login page, the connections object, a reachability check). It reaches the
// editor only while the handle resolves; after that it returns a default value (void,
// false, a void var) and the arguments it was given, continuations among them, are
// released uncalled.
//
//     page.checkConnection = editorCallback<void (std::function<void()>, std::function<void (juce::String)>)> (
//         EditorHandle::forEditor (this),
//         [] (AudioPluginAudioProcessorEditor& editor, std::function<void()> yes, std::function<void (juce::String)> no) { ... });
template <typename Signature, typename Body>
std::function<Signature> editorCallback (EditorHandle handle, Body body)
{
    return detail::GuardedEditorCall<Signature>::wrap (std::move (handle), std::move (body));
}
} // namespace qorm
