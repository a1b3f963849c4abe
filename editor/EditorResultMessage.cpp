/*
 * Brings the results of requests back to the message thread and applies them only while they still
 * belong to the account and document they were asked for. A capture holds the token and counters
 * of the moment of asking, and a row says which of them must still match. Posting queues a
 * message, and the comparison runs inside it, right before the effect; a stale result is dropped
 * silently. Processor results can be applied with no editor open and may then refresh the page,
 * while editor results need a living editor.
 */
#include "editor/EditorResultMessage.h"

#include "editor/AudioPluginAudioProcessorEditor.h"
#include "workspace/PluginWorkspaceComponent.h"

namespace qorm
{
namespace
{
// Compares just the values whose bits are set in checks, so 0 passes at once. The caller supplies
// the current token because the editor and the processor are each asked for their own. The
// signedIn bit is not tested here but in resolveEditor.
bool identityHolds (const RequestCapture& capture, unsigned checks, const juce::String& currentToken,
                    AudioPluginAudioProcessor& processor)
{
    if ((checks & resultChecks::token) != 0 && currentToken != capture.token)
        return false;
    if ((checks & resultChecks::signIn) != 0 && processor.getSignInGeneration() != capture.signInGeneration)
        return false;
    if ((checks & resultChecks::stateToken) != 0 && processor.getAccountRecord().getStateToken() != capture.token)
        return false;
    return (checks & resultChecks::refresh) == 0 || processor.getAccountRefreshSequence() == capture.refreshSequence;
}

// Does not look at row.document, so an editor result is held back by its check bits alone.
AudioPluginAudioProcessorEditor* resolveEditor (const RequestCapture& capture, const ResultRow& row)
{
    auto* editor = capture.editor.editor();
    if (editor == nullptr || ! identityHolds (capture, row.checks, editor->getAccessToken(), editor->getProcessor()))
        return nullptr;
    if ((row.checks & resultChecks::signedIn) != 0 && ! editor->isSignedIn())
        return nullptr;
    return editor;
}

AudioPluginAudioProcessor* resolveProcessor (const RequestCapture& capture, const ResultRow& row)
{
    auto* processor = capture.processor.get();
    if (processor == nullptr || ! identityHolds (capture, row.checks, processor->getAccessToken(), *processor))
        return nullptr;
    // The document must still have the captured owner and generation: a result captured at
    // generation 5 is dropped once the document is at 6. RequestCapture::of does not set
    // documentGeneration, so a capture used with such a row needs it filled in separately.
    if (row.document != nullptr)
    {
        const auto mark = row.document (*processor);
        if (mark.owner != capture.token || mark.generation != capture.documentGeneration)
            return nullptr;
    }
    return processor;
}
} // namespace

RequestCapture RequestCapture::of (AudioPluginAudioProcessorEditor& editor)
{
    auto& processor = editor.getProcessor();
    RequestCapture capture;
    capture.editor = EditorHandle::forEditor (&editor);
    capture.processor = &processor;
    capture.generations = processor.getAccountGenerations();
    capture.token = editor.getAccessToken();
    capture.signInGeneration = processor.getSignInGeneration();
    capture.refreshSequence = processor.getAccountRefreshSequence();
    return capture;
}

// Reads the atomics in generations and does not touch the processor itself. The token and the
// document are not compared, so true here does not replace the checks made when the result is
// applied.
bool RequestCapture::countersUnchanged() const noexcept
{
    return generations != nullptr && generations->processorAlive.load()
           && generations->signIn.load() == signInGeneration && generations->refresh.load() == refreshSequence;
}

// A row gives the check bits, then how to read the document's present mark, then whether the page
// is published after the effect.
const ResultRow resultRows::jobHistory {
    resultChecks::token,
    [] (AudioPluginAudioProcessor& processor)
    {
        const auto history = processor.getJobHistory().read();
        return DocumentMark { history.user, history.generation };
    },
    true
};

const ResultRow resultRows::signInPage { resultChecks::signIn, {}, false };
// With no bits and no document, it is enough that the editor or processor the result is for still
// exists.
const ResultRow resultRows::pageAnswer { 0, {}, false };
const ResultRow resultRows::preferenceSave { 0, {}, false };
const ResultRow resultRows::releasePreviews { resultChecks::token | resultChecks::signedIn, {}, false };
const ResultRow resultRows::favoriteSaved { resultChecks::token, {}, false };

// The captured token has to match twice, against the current access token and against the one in
// the account record.
const ResultRow resultRows::audioRecovery {
    resultChecks::token | resultChecks::stateToken,
    [] (AudioPluginAudioProcessor& processor)
    {
        const auto state = processor.getAudioRecoveryState();
        return DocumentMark { state.audioRecoveryOwner, state.audioRecoveryGeneration };
    },
    true
};

// The owner is tested through the account record's token, not through the current access token.
const ResultRow resultRows::accountProfile {
    resultChecks::stateToken,
    [] (AudioPluginAudioProcessor& processor)
    {
        const auto& profile = processor.getAccountProfile();
        return DocumentMark { profile.ownerToken, profile.generation };
    },
    true
};

const ResultRow resultRows::privateVoices {
    resultChecks::stateToken,
    [] (AudioPluginAudioProcessor& processor)
    {
        const auto& state = processor.getPrivateVoices();
        return DocumentMark { state.privateVoicesOwner, state.privateVoicesGeneration };
    },
    true
};

const ResultRow resultRows::accountTransactions {
    resultChecks::stateToken,
    [] (AudioPluginAudioProcessor& processor)
    {
        const auto& state = processor.getAccountTransactions();
        return DocumentMark { state.transactionsOwner, state.transactionsGeneration };
    },
    true
};

const ResultRow resultRows::personalModels { resultChecks::token | resultChecks::signedIn, {}, false };

const ResultRow resultRows::processingAccess {
    resultChecks::token,
    [] (AudioPluginAudioProcessor& processor)
    {
        const auto& access = processor.getProcessingAccess();
        return DocumentMark { access.owner, access.generation };
    },
    true
};

const ResultRow resultRows::cloneAccess {
    resultChecks::token,
    [] (AudioPluginAudioProcessor& processor)
    {
        const auto& access = processor.getCloneAccess();
        return DocumentMark { access.account, (juce::uint64) access.accessGeneration };
    },
    true
};

// Upload, locate and re-upload share one generation; the token check stands for the owner.
static DocumentMark referenceUploadMark (AudioPluginAudioProcessor& processor, bool withToken)
{
    return { withToken ? processor.getAccessToken() : juce::String(), (juce::uint64) processor.getCloneReferenceUpload().generation };
}

// The mark's owner is the current token, which the token check has already compared, so the
// generation is what decides here.
const ResultRow resultRows::cloneReferenceUpload {
    resultChecks::token, [] (AudioPluginAudioProcessor& p) { return referenceUploadMark (p, true); }, true
};

const ResultRow resultRows::savedReferenceUpload {
    resultChecks::token, [] (AudioPluginAudioProcessor& p) { return referenceUploadMark (p, true); }, false
};

const ResultRow resultRows::referenceLocate {
    0, [] (AudioPluginAudioProcessor& p) { return referenceUploadMark (p, false); }, true
};

const ResultRow resultRows::jobDownload {
    resultChecks::token,
    [] (AudioPluginAudioProcessor& p) { return DocumentMark { p.getAccessToken(), p.getAccountRequestScope().generation() }; },
    true
};

const ResultRow resultRows::vocalPreview {
    resultChecks::token,
    [] (AudioPluginAudioProcessor& p) { return DocumentMark { p.getAccessToken(), (juce::uint64) p.getVocalPreviewGeneration() }; },
    true
};

// The row itself asks for nothing beyond a living processor; RecordingStartResult::apply compares
// the request's generation and the clip on its own.
const ResultRow resultRows::recordingStart { 0, {}, true };

const ResultRow resultRows::monitoringStart {
    0, [] (AudioPluginAudioProcessor& p) { return DocumentMark { {}, (juce::uint64) p.getMonitoringGeneration() }; }, true
};

// The returned bool tells whether the message was queued, not whether the effect will run.
bool postEditorResult (RequestCapture capture, ResultRow row, std::function<void (AudioPluginAudioProcessorEditor&)> effect)
{
    return juce::MessageManager::callAsync ([capture = std::move (capture), row = std::move (row), effect = std::move (effect)]
    {
        if (auto* editor = resolveEditor (capture, row))
            effect (*editor);
    });
}

bool postProcessorResult (RequestCapture capture, ResultRow row, std::function<void (AudioPluginAudioProcessor&)> effect)
{
    return juce::MessageManager::callAsync ([capture = std::move (capture), row = std::move (row), effect = std::move (effect)]
    {
        // Resolved here rather than when posting, since the account, the document or the processor
        // can change while the message waits.
        auto* processor = resolveProcessor (capture, row);
        if (processor == nullptr)
            return;
        effect (*processor);
        // Comes after the effect so that the page receives the changed state; a dropped result
        // publishes nothing.
        if (row.publishes)
            publishThroughOpenEditor (*processor);
    });
}

// Does nothing without an open editor or its page; what the effect changed in the processor stands
// regardless.
void publishThroughOpenEditor (AudioPluginAudioProcessor& processor)
{
    if (auto* editor = EditorHandle::forEditor (processor.getOpenEditor()).editor())
        if (auto* page = editor->getWorkspace())
            page->publishWorkspaceState (true);
}
} // namespace qorm
