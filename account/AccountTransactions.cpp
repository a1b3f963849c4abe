/*
 * Holds one page of payment history for the account in use, and checks what the service sends
 * before any of it is kept. A request starts with beginRequest, which hands out a generation
 * number; the reply goes through parseAccountTransactionsPage and then applyResult, and pageView
 * builds the object for the page. applyResult does not compare generations itself, so its caller
 * must first drop replies whose number is no longer current. rebind clears everything when the
 * account changes.
 */
#include "account/AccountTransactions.h"

#include "account/CursorText.h"
#include "core/JsonValues.h"

#include <cmath>

namespace qorm
{
namespace
{
constexpr const char* liveSource = "live";
constexpr int maxItems = 20;
constexpr int longestCursor = 2048;
constexpr int longestId = 256;
constexpr int longestDate = 40;
constexpr juce::int64 largestReply = 131072;

bool isLedgerDate (const juce::String& date)
{
    // An empty date is accepted. fromISO8601 gives a default Time when it can't parse, so
    // comparing with juce::Time() detects the failure; the length is tested first to keep long
    // text from the parser.
    return date.isEmpty() || (date.length() <= longestDate && juce::Time::fromISO8601 (date) != juce::Time());
}

// A whole number of credits in the 32-bit range, however the service wrote it.
bool isCredits (const juce::var& value)
{
    // The range is tested before the value is floored: 25.0 passes, 25.5 fails because its floor
    // is 25, and 2147483648 is out of range.
    return isFiniteNumberInRange (value, -2147483648.0, 2147483647.0) && std::floor ((double) value) == (double) value;
}

juce::var ledgerItem (const juce::var& item)
{
    static const juce::StringArray providers { "stripe", "apple", "google", "qorm" };
    const auto id = readAsText (memberValue (item, "id"));
    const auto date = readAsText (memberValue (item, "date"));
    const auto description = readAsText (memberValue (item, "description"));
    const auto provider = readAsText (memberValue (item, "provider"));
    const auto category = readAsText (memberValue (item, "category"));
    const auto& credits = memberValue (item, "credits");
    // The checks are exact matches, so an item with another description, provider or category
    // gives void, as a malformed one does. Only the six checked fields are copied; further members
    // of the item are dropped.
    if (! isJsonObject (item) || id.isEmpty() || id.length() > longestId || ! isLedgerDate (date)
        || description != "Credit purchase" || ! providers.contains (provider) || category != "payment" || ! isCredits (credits))
        return {};
    return makeJsonObject ({ { "id", id }, { "date", date }, { "description", description }, { "provider", provider },
                             { "category", category }, { "credits", (juce::int64) (double) credits } });
}
} // namespace

void AccountTransactionsState::rebind (const juce::String& token)
{
    // The source is empty until the first bind, so a first call with an empty token gets past this
    // test although the owner is empty too.
    if (transactionsOwner == token && transactionsSource == liveSource)
        return;
    transactionsOwner = token;
    transactionsSource = liveSource;
    transactionsPage = juce::var();
    transactionsPreview = false;
    transactionsBusy = false;
    transactionsMessage.clear();
    transactionsCursor.clear();
    transactionsFilter = paymentsFilter;
    // The counter is moved on, not reset, so a number given out for the old account can't come up
    // again for the new one.
    ++transactionsGeneration;
}

juce::uint64 AccountTransactionsState::beginRequest (const juce::String& filter, const juce::String& cursor, bool refresh)
{
    // For the page already selected, a request in flight blocks even a refresh, and a held page
    // blocks anything but a refresh. A refresh leaves the old page in place while it runs;
    // choosing another filter or cursor drops it at once, so the old rows never appear under the
    // new cursor.
    if (filter == transactionsFilter && cursor == transactionsCursor)
    {
        if (transactionsBusy || (! refresh && isJsonObject (transactionsPage)))
            return 0;
    }
    else
    {
        transactionsPage = juce::var();
    }
    transactionsFilter = filter;
    transactionsCursor = cursor;
    transactionsMessage.clear();
    transactionsPreview = false;
    transactionsBusy = true;
    // Incremented before it is returned: the first request gets 1, which leaves 0 free to mean
    // that nothing started.
    return ++transactionsGeneration;
}

void AccountTransactionsState::applyResult (int status, const juce::var& page)
{
    transactionsBusy = false;
    // The status matters only when there is no page. A void page leaves the held one untouched, so
    // a failed refresh shows its message alongside the earlier rows.
    if (isJsonObject (page))
    {
        transactionsPage = page;
        transactionsMessage.clear();
        return;
    }
    transactionsMessage = status == 404 || status == 405 ? "Transaction history is not available on this server yet."
                        : status == 401                  ? "Sign in again to view your transactions."
                                                         : "Could not load your transactions. Try again.";
}

juce::var AccountTransactionsState::pageView() const
{
    const bool loaded = isJsonObject (transactionsPage);
    // A var holding an object shares it by reference, so the page is cloned; otherwise the
    // properties set below would be written into the held page.
    auto view = loaded ? cloneJsonValue (transactionsPage) : juce::var (new juce::DynamicObject());
    auto& object = *view.getDynamicObject();
    object.setProperty ("loaded", loaded);
    object.setProperty ("busy", transactionsBusy);
    object.setProperty ("filter", transactionsFilter);
    object.setProperty ("cursor", transactionsCursor);
    object.setProperty ("message", transactionsMessage);
    object.setProperty ("preview", transactionsPreview);
    object.setProperty ("source", transactionsSource);
    return view;
}

bool isLedgerRequest (const juce::String& filter, const juce::String& cursor)
{
    return filter == AccountTransactionsState::paymentsFilter && isCursorText (cursor, longestCursor);
}

juce::var parseAccountTransactionsPage (const juce::var& reply)
{
    const auto* items = memberValue (reply, "items").getArray();
    const auto nextCursor = readAsText (memberValue (reply, "next_cursor"));
    // A missing or non-array "items" gives a null pointer here and is refused, while an empty
    // array is a valid page with no payments.
    if (readAsText (memberValue (reply, "status")) != "success" || items == nullptr || items->size() > maxItems
        || ! isCursorText (nextCursor, longestCursor))
        return {};

    juce::Array<juce::var> page;
    for (const auto& item : *items)
    {
        // One bad item refuses the whole page, so a payment is never left out silently.
        auto copy = ledgerItem (item);
        if (copy.isVoid())
            return {};
        page.add (copy);
    }
    return makeJsonObject ({ { "items", page }, { "nextCursor", nextCursor } });
}

AccountDocumentReply fetchAccountTransactions (const juce::String& body)
{
    AccountDocumentRequest request;
    request.method = "POST";
    request.path = "/user/transactions";
    request.extraHeaders = "Content-Type: application/json\r\n";
    request.body = body;
    request.maxReplyBytes = largestReply;
    return fetchAccountDocument (request);
}
} // namespace qorm
