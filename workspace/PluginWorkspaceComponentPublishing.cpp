/*
 * Sends the page its session state, catalog, clip selections, utility requests and answers to its
 * own requests. publishWorkspaceState is the centre: it first drops recordings, transfers and slot
 * bytes that no longer fit the session, then sends the state if forced or changed. Selections and
 * utility requests made before the page is presented and showing wait, one of each kind, until a
 * later state has gone out. What was last sent is remembered both as a value and as text, so an
 * unchanged state is usually recognised without writing JSON.
 */
#include "workspace/PluginWorkspaceComponent.h"

#include "core/JsonValues.h"
#include "core/gui/WebViewBridge.h"

#include <cstring>

namespace qorm
{
namespace
{
constexpr const char* modelDisplayError = "Your voice library could not load. Try again when you are connected.";
constexpr double referenceTransferLimitMs = 60000.0;   // a transfer the page left unfinished

// The script form of an event: the payload's JSON text as a quoted string, ASCII only.
juce::String emitScript (const char* event, const juce::String& jsonText)
{
    // Callers pass finished JSON text, and this further pass quotes it: {"open":true} becomes
    // "{\"open\":true}". The event name is inserted as it stands, so it must be a plain name
    // without quotes.
    return juce::String ("window.__JUCE__.backend.emitByBackend('") + event + "'," + webBridge::toAsciiJson (jsonText) + ");";
}

// For comparison only: the layout the page never sees.
juce::String comparisonText (const juce::var& state)
{
    return juce::JSON::toString (state, false, 15);
}

// True only when both values certainly write the same JSON text: the same members in
// the same order, the same kinds and values. Anything less certain is false, and the
// caller compares the texts instead.
bool writeTheSameJson (const juce::var& a, const juce::var& b)
{
    // Kinds are settled before values, because juce::var would otherwise convert: the text "1" and
    // the number 1 must not pass as equal.
    if (a.isString() || b.isString())
        return a.isString() && b.isString() && std::strcmp (a.toString().toRawUTF8(), b.toString().toRawUTF8()) == 0;
    // Both integer widths write the same digits, so an int 5 equals an int64 5. An int 5 and a
    // double 5.0 do not match.
    if ((a.isInt() || a.isInt64()) && (b.isInt() || b.isInt64()))
        return (juce::int64) a == (juce::int64) b;
    // NaN is unequal to itself, so it falls through to the text comparison.
    if (a.isDouble() || b.isDouble())
        return a.isDouble() && b.isDouble() && (double) a == (double) b;
    if (a.isBool() || b.isBool())
        return a.isBool() && b.isBool() && (bool) a == (bool) b;
    if (a.isVoid() || b.isVoid())
        return a.isVoid() && b.isVoid();

    if (const auto* x = a.getArray())
    {
        const auto* y = b.getArray();
        if (y == nullptr || x->size() != y->size())
            return false;
        for (int i = 0; i < x->size(); ++i)
            if (! writeTheSameJson (x->getReference (i), y->getReference (i)))
                return false;
        return true;
    }

    const auto* x = a.getDynamicObject();
    const auto* y = b.getDynamicObject();
    // Kinds not handled above have no dynamic object either, and so count as uncertain.
    if (x == nullptr || y == nullptr || b.isArray())
        return false;
    const auto& xs = x->getProperties();
    const auto& ys = y->getProperties();
    if (xs.size() != ys.size())
        return false;
    // Compared by position, since members are written in their stored order: a, b against b, a is
    // false.
    for (int i = 0; i < xs.size(); ++i)
        if (xs.getName (i) != ys.getName (i) || ! writeTheSameJson (xs.getValueAt (i), ys.getValueAt (i)))
            return false;
    return true;
}

bool isUtilityDestination (const juce::String& destination)
{
    return destination == "tour" || destination == "account" || destination == "support";
}
} // namespace

juce::var PluginWorkspaceComponent::eventObject (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    return makeJsonObject (properties);
}

// Returns void when there is no provider or it gives no object; callers treat that as nothing to
// send.
juce::var PluginWorkspaceComponent::stampedState() const
{
    if (stateProvider == nullptr)
        return {};

    const auto provided = stateProvider();
    if (! isJsonObject (provided))
        return {};

    // Cloned so that the stamp does not reach the provider's own object. Being part of the
    // compared state, the id makes a new presentation count as a change.
    auto state = provided.clone();
    state.getDynamicObject()->setProperty ("presentationId", page.presentationId);
    return state;
}

void PluginWorkspaceComponent::rememberSentState (const juce::var& state, juce::String text)
{
    lastStateJson = std::move (text);
    // Copying a juce::String shares its buffer, so both texts now have one address.
    // isLastSentState relies on this, so the copy must be taken from the member after the move.
    lastSent = { state, lastStateJson };
}

bool PluginWorkspaceComponent::isLastSentState (const juce::var& state) const
{
    // Only while lastStateJson is still the very text recorded with the value.
    return lastStateJson.isNotEmpty() && lastStateJson.getCharPointer() == lastSent.text.getCharPointer()
        && writeTheSameJson (state, lastSent.value);
}

void PluginWorkspaceComponent::publishWorkspaceState (bool force)
{
    // Runs while inactive too: a kept page must not go on recording into a changed session.
    if (referenceRecording.isRecording() && ! referenceRecording.isSessionUnchanged())
        referenceRecording.fail (ReferenceRecordingSession::sessionChangedMessage);

    if (! page.active)
        return;

    // Placed before the visibility test, so a hidden but ready page still receives catalog
    // changes.
    publishCatalog (false);

    if (! page.pageReady || ! isShowing() || stateProvider == nullptr)
        return;

    const auto state = stampedState();
    if (state.isVoid())
        return;

    // Taken from the state about to be sent, so stale bytes are gone before the page learns of the
    // new generation.
    const auto generation = uploadGenerationOf (state);
    if (generation != fileSlotUploadGeneration())
        resetFileDropTransfer();

    const auto marks = referenceTransferMarks();
    // A transfer in progress ends when the generation changes or the limit is passed: started at
    // 1000, it is kept at 61000 and dropped at 61001.
    const auto transferStale = marks.requestId.isNotEmpty()
                            && (generation != marks.uploadGeneration || now() - marks.startedMs > referenceTransferLimitMs);
    // With no transfer running, a prepared reference is kept only while its clip is still the
    // current one.
    const auto referenceStale = marks.requestId.isEmpty() && marks.prepared
                             && marks.preparedClipId != clipIdOf (state);
    if (transferStale || referenceStale)
        resetReferencePreparation();

    // The comparison by value comes first because it needs no text. If it is unsure, the two texts
    // decide.
    if (! force && isLastSentState (state))
        return;
    auto text = comparisonText (state);
    if (! force && text == lastStateJson)
        return;

    channel->emitEvent ("qormWorkspaceState", state, true);
    rememberSentState (state, std::move (text));
    page.stateDeliveredAt (now());

    // Reached only when a state was sent, so the page has the current state before it handles a
    // waiting selection or request.
    if (page.pagePresented)
        flushPendingItems();
}

void PluginWorkspaceComponent::flushPendingItems()
{
    if (pendingClipSelection.set)
    {
        // Emptied before the call, because publishClipSelection may store the selection again if
        // the page cannot take it.
        const auto selection = std::exchange (pendingClipSelection, PendingClipSelection{});
        publishClipSelection (selection.open, selection.reset, selection.historyJobId);
    }

    if (pendingUtility.isNotEmpty())
        requestUtility (std::exchange (pendingUtility, juce::String()));
}

void PluginWorkspaceComponent::publishClipSelection (bool open, bool reset, const juce::String& historyJobId)
{
    if (! page.pagePresented || ! isShowing())
    {
        // A later selection replaces a waiting one, but keeps its reset while both open.
        pendingClipSelection.set = true;
        // An open with reset followed by an open without it still resets. A close drops both the
        // reset and the history job.
        pendingClipSelection.reset = open && (reset || pendingClipSelection.reset);
        pendingClipSelection.open = open;
        pendingClipSelection.historyJobId = open ? historyJobId : juce::String();
        return;
    }

    publishCatalog (false);

    const auto state = stampedState();
    juce::String script;
    if (! state.isVoid())
    {
        // Remembered as sent, so the next unforced publish does not repeat the same state.
        rememberSentState (state, comparisonText (state));
        script = emitScript ("qormWorkspaceState", webBridge::toAsciiJson (state));
    }

    auto selection = eventObject ({ { "clipId", memberValue (memberValue (state, "clip"), "id") }, { "open", open }, { "reset", reset } });
    if (historyJobId.isNotEmpty())
        selection.getDynamicObject()->setProperty ("historyJobId", historyJobId);
    // Joined to the state in one script, so the page has the state before it acts on the
    // selection. Without a state the selection goes alone.
    script += emitScript ("qormClipSelected", webBridge::toAsciiJson (selection));

    channel->runScript (script);
}

void PluginWorkspaceComponent::publishCatalog (bool force)
{
    if (! page.active || ! page.pageReady || page.pageModelDisplay || catalogProvider == nullptr)
        return;

    // The known revision lets the provider tell what is new; -1 asks without one. An answer that
    // is not an object ends the call and leaves revision and text as they were.
    const auto doc = catalogProvider (force ? -1 : catalogRevision);
    if (! isJsonObject (doc))
        return;

    const auto& revision = memberValue (doc, "revision");
    // Stored even if the text proves unchanged, so the next call asks from the newer revision.
    catalogRevision = revision.isVoid() ? -1 : (juce::int64) revision;

    auto text = webBridge::toAsciiJson (doc);
    if (! force && text == lastCatalogJson)
        return;

    lastCatalogJson = std::move (text);
    // Uses the member, since text has just been moved from.
    channel->runScript (emitScript ("qormWorkspaceCatalog", lastCatalogJson));
}

void PluginWorkspaceComponent::requestUtility (const juce::String& destination)
{
    if (! isUtilityDestination (destination))
        return;

    if (! page.pagePresented || ! isShowing())
    {
        // One request waits at most; a later destination replaces it.
        pendingUtility = destination;
        return;
    }

    grabKeyboardFocus();
    channel->emitEvent ("qormUtilityRequested", destination, true);
}

//==============================================================================
void PluginWorkspaceComponent::sendAccountLiveTicket (const juce::String& requestId, const juce::String& documentId,
                                                      const juce::String& ticket)
{
    if (! isPresentedDocument (documentId))
        return;

    channel->emitEvent ("qormAccountLiveTicket",
                        eventObject ({ { "requestId", requestId }, { "documentId", documentId }, { "ticket", ticket } }), true);
}

void PluginWorkspaceComponent::sendSupportResult (const juce::String& requestId, const juce::String& documentId,
                                                  int status, const juce::var& payload)
{
    if (! isPresentedDocument (documentId))
        return;

    channel->emitEvent ("qormSupportResult",
                        eventObject ({ { "requestId", requestId }, { "documentId", documentId }, { "status", status }, { "payload", payload } }),
                        true);
}

// Needs a ready page that uses model display but not a presented one, so models can load before
// the page is shown.
void PluginWorkspaceComponent::notifyModelDisplayChanged (const juce::String& documentId)
{
    if (! isCurrentDocument (documentId))
        return;

    channel->emitEvent ("qormModelDisplayChanged", eventObject ({ { "documentId", documentId } }), true);
}

void PluginWorkspaceComponent::sendModelDisplay (const juce::String& requestId, const juce::String& documentId,
                                                 const juce::var& pageValue)
{
    if (! isCurrentDocument (documentId))
        return;

    auto answer = eventObject ({ { "requestId", requestId }, { "documentId", documentId }, { "page", pageValue } });
    // The answer goes out even without a usable page value, with an error added, so the request
    // does not stay open.
    if (! isJsonObject (pageValue))
        answer.getDynamicObject()->setProperty ("error", modelDisplayError);
    channel->runScript (emitScript ("qormModelDisplay", webBridge::toAsciiJson (answer)));
}

bool PluginWorkspaceComponent::isCurrentDocument (const juce::String& id) const
{
    return page.pageReady && page.pageModelDisplay && id == page.documentId;
}

// Stricter than isCurrentDocument: account and support answers are dropped unless the document
// that asked is still the presented one.
bool PluginWorkspaceComponent::isPresentedDocument (const juce::String& id) const
{
    return page.pagePresented && id == page.documentId;
}
} // namespace qorm
