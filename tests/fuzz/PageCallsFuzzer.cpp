// What the workspace page sends on its message channel, one message a line, read as
// the host reads it: passed on as the browser child passes messages on, parsed as the
// web view parses them, its event or native call picked out as the web view and our
// call guard pick it, and its arguments through every reading that needs no window:
// the command's fields through the normalisers and the clip record the dispatcher
// writes them to, and the reference transfer (a file in Base64 parts) through the
// transfer and the decoder that prepares the reference.
//
// An id the program takes for a request becomes a file name (a clone reference's
// upload, a reference recording): an id the id check lets through that is no plain
// file name is a finding.
#include "tests/fuzz/FuzzSupport.h"

#include "catalog/CatalogQuery.h"
#include "catalog/PublicResourceStore.h"
#include "catalog/SupportRequests.h"
#include "core/ChoirSettings.h"
#include "core/CleanupSettings.h"
#include "core/GroupRates.h"
#include "core/GroupSettings.h"
#include "core/HarmonyStackSettings.h"
#include "core/JsonValues.h"
#include "core/ProcessingSelection.h"
#include "core/ReferenceVoice.h"
#include "core/UuidText.h"
#include "core/WorkspaceClipState.h"
#include "core/gui/WebViewProcesses.h"
#include "workspace/BridgeFileTransfer.h"
#include "workspace/ReferencePreparation.h"
#include "workspace/WorkspacePageFields.h"

namespace
{
using namespace qorm;

// What the page's messages reach and keep from one message to the next.
struct HostSide
{
    WorkspaceClipState clip;
    juce::var publicResources { new juce::DynamicObject() };
    BridgeFileTransfer referenceTransfer;
};

juce::String requestIdOf (const juce::var& request)
{
    const auto id = readAsText (memberValue (request, "requestId"));
    if (isNonNilUuidText (id))
        fuzz::expectPlainFileName (id, "the request id");
    return id;
}

void readCommand (HostSide& host, const juce::var& payload)
{
    const auto field = [&payload] (const char* key) -> const juce::var& { return memberValue (payload, key); };
    juce::ignoreUnused (requestIdOf (payload), readAsText (field ("action")));

    auto& clip = host.clip;
    clip.setPresentation (field ("value"));
    clip.setModelReference (field ("modelReference"));
    clip.setQuality (payload);
    clip.setHarmonyStack (field ("harmonyStack"));
    clip.setCleanup (field ("cleanup"));
    clip.setSourceCleanup (field ("sourceCleanup"), isCleanOnlyMode (payload));
    clip.setGroup (field ("group"));
    clip.setChoir (field ("choir"));
    clip.setRecordedVocalQuote (field ("modeQuote"));

    const auto clone = normaliseReferenceVoice (field ("clone"));
    for (const auto* key : { "id", "localId" })
        if (hasMember (clone, key))
            fuzz::expectPlainFileName (readAsText (memberValue (clone, key)), "a reference id");
    clip.setClone (mergeReferenceVoiceIds (clone, clip.clone()));

    juce::ignoreUnused (normaliseChoirSettings (field ("choir")), normaliseGroupSettings (field ("group")),
                        normaliseHarmonyStackSettings (field ("harmonyStack")), normaliseCleanupSettings (field ("cleanup")),
                        normaliseSourceCleanup (field ("sourceCleanup")), normaliseModelReference (field ("modelReference")));
    juce::ignoreUnused (groupTakeCount (field ("group"), field ("harmonyStack")), readTranspose (payload, 0.0),
                        hasCurrentCloneConsent (payload), matchesUploadGeneration (payload, 0));
    juce::ignoreUnused (parseCatalogQuery (field ("query")));
    storePublicResource (host.publicResources, readAsText (field ("key")), field ("value"));
    juce::ignoreUnused (isSupportRequestId (readAsText (field ("requestId"))),
                        makeSupportRequestBody (field ("payload"), "token", makeSupportContext (true, "Standalone", {})));
    juce::ignoreUnused (clip.toJson(), clip.toJsonWithLocalHistory());
}

// A reference the page hands over in parts: begin (name, size), chunks (offset, Base64
// data), end; then the preparation, as the view's worker runs it.
void readReferencePreparation (HostSide& host, const juce::var& request)
{
    const auto requestId = requestIdOf (request);
    if (! isNonNilUuidText (requestId))
        return;

    auto& transfer = host.referenceTransfer;
    const auto action = readAsText (memberValue (request, "action"));
    if (action == "begin")
    {
        transfer.begin (requestId, readAsText (memberValue (request, "name")), int64Field (request, "size", 0));
    }
    else if (requestId == transfer.requestId && action == "chunk")
    {
        if (! transfer.append (int64Field (request, "offset", -1), readAsText (memberValue (request, "data"))))
            transfer = {};
    }
    else if (requestId == transfer.requestId && action == "end" && transfer.isComplete())
    {
        const auto name = transfer.name;
        juce::ignoreUnused (prepareReferenceAudio (transfer.takeBytes(), name, false, {}, [] { return true; }));
        transfer = {};
    }
}

void readNativeCall (HostSide& host, const juce::String& name, const juce::Array<juce::var>& args)
{
    const auto& request = args[0];
    if (name == "qormWorkspaceReferencePrepare")
        readReferencePreparation (host, request);
    else if (name == "qormWorkspacePublicResource")
        storePublicResource (host.publicResources, readAsText (memberValue (request, "key")), memberValue (request, "value"));
    else if (name == "qormWorkspaceReferencePreview")
        juce::ignoreUnused (doubleField (request, "start", -1.0), doubleField (request, "seconds", -1.0));
    else
        juce::ignoreUnused (requestIdOf (request), int64Field (request, "uploadGeneration", -2));
}

void readMessage (HostSide& host, const juce::String& text)
{
    // As the browser child passes the page's messages on, and the web view reads them.
    if (text.getNumBytesAsUTF8() > (size_t) webBridge::maxPageMessageBytes || jsonNestingDepth (text) > maxJsonNesting)
        return;
    const auto message = juce::JSON::fromString (text);
    const auto& eventId = memberValue (message, "eventId");
    const auto& payload = memberValue (message, "payload");
    if (! eventId.isString())
        return;

    if (eventId.toString() == "__juce__invoke")
    {
        // The call guard's rule, then the web view's own.
        const auto& name = memberValue (payload, "name");
        const auto& resultId = memberValue (payload, "resultId");
        const auto* args = memberValue (payload, "params").getArray();
        if (name.isString() && args != nullptr && (resultId.isInt() || resultId.isInt64()))
            readNativeCall (host, name.toString(), *args);
        return;
    }
    if (eventId.toString() == "qormWorkspaceCommand")
        readCommand (host, payload);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    HostSide host;
    for (const auto& line : qorm::fuzz::splitParts (data, size, "\n"))
        readMessage (host, qorm::fuzz::utf8Text (static_cast<const uint8_t*> (line.getData()), line.getSize()));
    return 0;
}
