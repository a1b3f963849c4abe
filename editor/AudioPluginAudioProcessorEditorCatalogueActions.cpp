/*
 * Sends the page's requests for model lists, favourites, release previews and support to the
 * network and brings the answers back to the page. A request first takes a RequestCapture of the
 * editor; its answer is posted through postEditorResult, or postProcessorResult for a favourite,
 * and looks up the page only on delivery. The page's request and document ids travel along
 * unchanged, so that it can match an answer to its question. Support requests are checked before
 * they are sent, and a refused one is answered at once with a status.
 */
#include "editor/AudioPluginAudioProcessorEditor.h"

#include "catalog/ReleasePreviews.h"
#include "catalog/SupportRequests.h"
#include "core/BackgroundRequestPool.h"
#include "core/JsonValues.h"
#include "editor/EditorResultMessage.h"
#include "workspace/PluginWorkspaceComponent.h"
#include "workspace/WorkspaceStateBuilder.h"

namespace qorm
{
void AudioPluginAudioProcessorEditor::requestModelDisplay (bool personal, const juce::String& requestId,
                                                           const juce::String& documentId, const juce::var& query, bool refresh)
{
    const auto capture = RequestCapture::of (*this);
    // An empty token stands for a signed-out request.
    const auto token = isSignedIn() ? getAccessToken() : juce::String();
    // Answers go to this editor's page only while it holds the account it asked for.
    const auto stillAsked = [token] (AudioPluginAudioProcessorEditor& editor) -> PluginWorkspaceComponent* {
        // Asked with token A, the answer is dropped if the editor is now signed out or holds token
        // B. A request made without a token skips this test, so signing in meanwhile does not
        // discard it.
        if (token.isNotEmpty() && ! (editor.isSignedIn() && editor.getAccessToken() == token))
            return nullptr;
        return editor.getWorkspace();
    };

    auto answer = [capture, stillAsked, requestId, documentId] (const juce::var& page) {
        postEditorResult (capture, resultRows::pageAnswer, [stillAsked, requestId, documentId, page] (AudioPluginAudioProcessorEditor& editor) {
            // The account is compared here, on delivery, because it can change between the fetch's
            // end and the posted call.
            if (auto* view = stillAsked (editor))
                view->sendModelDisplay (requestId, documentId, page);
        });
    };
    auto changed = [capture, stillAsked, documentId] (const juce::var& change) {
        // A value that is not an object carries no change to report. Of a real change just the
        // document id is passed on, not its content.
        if (! isJsonObject (change))
            return;
        postEditorResult (capture, resultRows::pageAnswer, [stillAsked, documentId] (AudioPluginAudioProcessorEditor& editor) {
            if (auto* view = stillAsked (editor))
                view->notifyModelDisplayChanged (documentId);
        });
    };

    // While a take is under way a stale cached page is better than a fetch.
    const bool busy = audioProcessor.isRecording() || audioProcessor.isCaptureArmed() || audioProcessor.isMicrophonePending();
    // The personal library and the general catalogue have separate caches, and the later arguments
    // must agree with the one chosen here.
    auto& display = personal ? audioProcessor.getLibraryModelDisplay() : audioProcessor.getModelDisplay();
    display.request (query, token, std::move (answer), refresh, withDefaultFetch ({}), ! personal, busy, std::move (changed),
                     juce::Time::currentTimeMillis());
}

void AudioPluginAudioProcessorEditor::requestModelFavorite (const juce::String& requestId, const juce::String& documentId,
                                                            juce::int64 modelId, bool favorite)
{
    const auto capture = RequestCapture::of (*this);
    audioProcessor.getModelDisplay().setFavorite (
        juce::String (modelId), favorite, capture.token,
        [capture, requestId, documentId] (int, const juce::var& reply) {
            // Keyed on the processor: the saved favourite counts even when the page that
            // asked has gone.
            postProcessorResult (capture, resultRows::favoriteSaved, [capture, requestId, documentId, reply] (AudioPluginAudioProcessor& processor) {
                // Looked up on delivery through the handle, and null once the asking editor has
                // gone; the steps below must work without it.
                auto* requester = capture.editor.editor();
                if (isJsonObject (reply))
                {
                    // Both caches may hold a page that shows this model with its old favourite
                    // mark, so both are dropped before a page is told to refresh.
                    processor.getModelDisplay().invalidate();
                    processor.getLibraryModelDisplay().invalidate();
                    processor.noteFavoriteSaved (requestId);
                    // The editor open now need not be the one that asked. It is sent the new state
                    // if it is another editor, or the same one whose page has since loaded another
                    // document. The page that asked, still on its document, gets the reply below
                    // instead.
                    auto* active = EditorHandle::forEditor (processor.getOpenEditor()).editor();
                    if (active != nullptr && active->getWorkspace() != nullptr
                        && (active != requester || ! active->getWorkspace()->isCurrentDocument (documentId)))
                        active->getWorkspace()->publishWorkspaceState (true);
                }
                // Sent for a failed save too, when the reply is not an object, so that the page's
                // request does not stay unanswered.
                if (requester != nullptr && requester->getWorkspace() != nullptr && requester->isSignedIn())
                    requester->getWorkspace()->sendModelDisplay (requestId, documentId, reply);
            });
        },
        withDefaultFetch ({}));
}

void AudioPluginAudioProcessorEditor::requestReleasePreviews (const juce::String& requestId, const juce::String& documentId,
                                                              const juce::var& showPreviews)
{
    const auto capture = RequestCapture::of (*this);
    // The qualifier is needed: inside the class the plain name finds this method, which hides the
    // free function.
    qorm::requestReleasePreviews (
        capture.token, showPreviews,
        [capture, requestId, documentId] (const juce::var& document) {
            postEditorResult (capture, resultRows::releasePreviews, [requestId, documentId, document] (AudioPluginAudioProcessorEditor& editor) {
                if (auto* view = editor.getWorkspace())
                    view->sendModelDisplay (requestId, documentId, document);
            });
        },
        withDefaultFetch ({}));
}

bool AudioPluginAudioProcessorEditor::isAccountRefreshRunning() const
{
    return audioProcessor.getAccountRecord().refreshPending;
}

// Answers the page exactly once per path: a failed check or a refused launch answers immediately,
// otherwise the posted result does. The checks run from sign-in through reachability to payload
// and size, and the first that fails decides the status.
void AudioPluginAudioProcessorEditor::requestSupport (bool session, const juce::String& requestId,
                                                      const juce::String& documentId, const juce::var& payload)
{
    // Holds the ids by reference, so it may be called just while this method runs; the background
    // job below copies them instead.
    const auto answerNow = [this, &requestId, &documentId] (int status) {
        if (workspace != nullptr)
            workspace->sendSupportResult (requestId, documentId, status, {});
    };

    const auto capture = RequestCapture::of (*this);
    // Kept beside the token, so that the answer can be matched against both the token and the
    // account id.
    const auto userId = getEditorAccountId();
    if (! isSignedIn() || capture.token.isEmpty() || userId.isEmpty())
        return answerNow (supportStatus::notSignedIn);
    if (! audioProcessor.isServiceReachable())
        return answerNow (supportStatus::unreachable);
    // A session request has a fixed body and needs no payload, so only an actual support request
    // is refused here.
    if (! session && ! isJsonObject (payload))
        return answerNow (supportStatus::noRequest);

    // The session's body is the empty object as the service reads it: "{}", on one line.
    const auto body = session ? juce::String ("{}")
                              : makeSupportRequestBody (payload, capture.token,
                                                        makeSupportContext (audioProcessor.isStandaloneWrapper(),
                                                                            juce::AudioProcessor::getWrapperTypeDescription (audioProcessor.wrapperType),
                                                                            WorkspaceStateBuilder (audioProcessor, *this).dawName()));
    // The limit is in bytes of UTF-8, not characters: "é" is one character but two bytes.
    if (body.getNumBytesAsUTF8() > (size_t) maxSupportBodyBytes)
        return answerNow (supportStatus::tooLarge);

    const auto* endpoint = session ? supportEndpoints::session : supportEndpoints::request;
    const bool launched = launchBackgroundTask ([capture, userId, requestId, documentId, body, endpoint] {
        // Waits for the reply on the pool's thread; the editor and its page are touched only in
        // the function posted afterwards.
        const auto reply = sendSupportRequest (endpoint, body);
        postEditorResult (capture, resultRows::pageAnswer,
                          [capture, userId, requestId, documentId, reply] (AudioPluginAudioProcessorEditor& editor) {
                              auto* page = editor.getWorkspace();
                              if (page == nullptr)
                                  return;
                              // An answer for an account that has since gone is not shown to the next one.
                              const bool sameAccount = editor.getAccessToken() == capture.token && editor.getEditorAccountId() == userId;
                              // After a change of account the page still gets an answer, so its
                              // request ends, but with the signed-out status and no payload.
                              page->sendSupportResult (requestId, documentId, sameAccount ? reply.status : supportStatus::notSignedIn,
                                                       sameAccount ? reply.payload : juce::var());
                          });
    });
    // The pool took no job, so no result will be posted; status 0 tells the page that the request
    // has ended.
    if (! launched)
        answerNow (0);
}
} // namespace qorm
