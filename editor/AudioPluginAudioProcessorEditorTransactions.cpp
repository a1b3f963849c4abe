// The account's payment history, one ledger page at a time, kept by the processor.
#include "editor/AudioPluginAudioProcessorEditor.h"

#include "account/AccountTransactions.h"
#include "core/BackgroundRequestPool.h"
#include "core/JsonValues.h"
#include "editor/EditorResultMessage.h"
#include "processor/AudioPluginAudioProcessor.h"
#include "workspace/PluginWorkspaceComponent.h"

namespace qorm
{
// A filter and cursor that fail isLedgerRequest, an empty token, a signed-out editor or an
// unreachable service ends this silently, with the held history untouched.
void AudioPluginAudioProcessorEditor::requestAccountTransactions (const juce::String& filter, const juce::String& cursor, bool refresh)
{
    const auto token = getAccessToken();
    if (! isLedgerRequest (filter, cursor) || token.isEmpty() || ! isSignedIn() || ! audioProcessor.isServiceReachable())
        return;

    // The history is bound to this token before beginRequest is called on it, so the request is
    // begun under the account it is sent for.
    resetAccountTransactionsForAccount (token);
    auto capture = RequestCapture::of (*this);
    capture.documentGeneration = audioProcessor.getAccountTransactions().beginRequest (filter, cursor, refresh);
    // Zero means the history began no request, so nothing is sent and nothing is published.
    if (capture.documentGeneration == 0)
        return;

    auto body = makeJsonObject ({ { "access_token", token }, { "filter", filter } });
    if (cursor.isNotEmpty())
        body.getDynamicObject()->setProperty ("cursor", cursor);
    requestAccountPaymentsPage (body, [capture] (int status, const juce::var& reply)
    {
        // Parsing happens here in the background task. Any status but 200 leaves the page void,
        // yet the status is still posted, so the history hears of failures too.
        const auto page = status == 200 ? parseAccountTransactionsPage (reply) : juce::var();
        postProcessorResult (capture, resultRows::accountTransactions, [status, page] (AudioPluginAudioProcessor& processor)
        {
            processor.getAccountTransactions().applyResult (status, page);
        });
    });

    // On a refresh the page keeps showing the held items, busy, while the new ones load.
    if (workspace != nullptr)
        workspace->publishWorkspaceState (true);
}

void AudioPluginAudioProcessorEditor::requestAccountPaymentsPage (const juce::var& body,
                                                                  std::function<void (int status, const juce::var& reply)> completion)
{
    // The body becomes text before the launch, so the task owns a plain string instead of sharing
    // the caller's JSON object. The completion runs inside the task.
    launchBackgroundTask ([text = juce::JSON::toString (body), completion = std::move (completion)]
    {
        const auto reply = fetchAccountTransactions (text);
        completion (reply.status, reply.reply);
    });
}

void AudioPluginAudioProcessorEditor::resetAccountTransactionsForAccount (const juce::String& accountKey)
{
    audioProcessor.getAccountTransactions().rebind (accountKey);
}
} // namespace qorm
