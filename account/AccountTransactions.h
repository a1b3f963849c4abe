#pragma once

#include "account/AccountDocumentRequest.h"

#include <juce_core/juce_core.h>

namespace qorm
{
// The account's payment history as the processor keeps it for the page: one ledger
// page at a time, bound to one account's access token. Message thread only.
struct AccountTransactionsState
{
    static constexpr const char* paymentsFilter = "payments";

    juce::String transactionsOwner;
    juce::String transactionsSource;      // "live" once bound
    juce::var transactionsPage;           // the last accepted page, or void
    juce::String transactionsFilter { paymentsFilter };
    juce::String transactionsCursor;      // empty: the first page
    juce::String transactionsMessage;     // of the last failed request
    bool transactionsBusy = false;
    bool transactionsPreview = false;
    juce::uint64 transactionsGeneration = 0;

    // The first call always binds, even to the empty token; later ones only for
    // another token. A reply still on its way carries an older generation.
    void rebind (const juce::String& token);
    // Starts a request for the page unless it is in flight, or already held and no
    // refresh is asked; a request for another page supersedes the one in flight.
    // Gives the new generation, 0 when nothing starts.
    juce::uint64 beginRequest (const juce::String& filter, const juce::String& cursor, bool refresh);
    // A current reply: the page document, void when the reply was refused.
    void applyResult (int status, const juce::var& page);
    // The page's "accountTransactions".
    juce::var pageView() const;
};

// The filter and cursor a page may be asked for: "payments", and at most 2048
// cursor-alphabet characters.
bool isLedgerRequest (const juce::String& filter, const juce::String& cursor);

// {"items", "nextCursor"} of a "success" reply with at most 20 valid payments and a
// valid next cursor; void otherwise.
juce::var parseAccountTransactionsPage (const juce::var& reply);

// Pool thread: POSTs the body to "/user/transactions"; a reply over 131072 bytes
// counts as none.
AccountDocumentReply fetchAccountTransactions (const juce::String& body);
} // namespace qorm
