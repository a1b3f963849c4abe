#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>

namespace qorm::webBridge
{
// JUCE's Linux web view talks to its browser process over a pipe that measures
// UTF-8 text in characters and reads the bytes back as ASCII, so any message with
// non-ASCII text is cut and silently dropped; and a script evaluated without a
// callback still gets a reply, which the next caller's callback receives. Every
// message of ours therefore crosses as ASCII, and every evaluation has a callback.
// On other platforms these are harmless. Every view also calls keepWebEngineLoaded
// (core/gui/WebViewProcesses.h) once it is constructed.

// Marks a value whose JSON text holds non-ASCII characters: the page-side script
// below replaces it by the value its ASCII JSON text describes.
inline constexpr const char* asciiJsonMarker = "__qormAsciiJson";

// The user script that takes the browser's context menu away from our views.
inline constexpr const char* noContextMenuScript = "document.addEventListener('contextmenu', event => event.preventDefault(), true);";

// The document-start script every view of ours carries (add it last, with
// Options::withUserScript): it escapes the page's messages to ASCII and unwraps
// the marked values in initialisation data, events and native-function results.
const juce::String& pipeSafetyUserScript();

// The JSON text of a value on one line, every non-ASCII character escaped.
juce::String toAsciiJson (const juce::var& value);

// The value itself when its JSON text is ASCII, else a marked object carrying the
// ASCII JSON text.
juce::var pipeSafe (const juce::var& value);

// Every non-ASCII UTF-16 unit of a script escaped as \uXXXX (same meaning inside
// string literals and identifiers).
juce::String escapeScript (const juce::String& script);

// A native function whose results reach the page intact.
juce::WebBrowserComponent::NativeFunction pipeSafeFunction (juce::WebBrowserComponent::NativeFunction function);

// Options registrations that keep to the rule above. The first native function also
// registers dropMalformedCall ahead of JUCE's own dispatcher of page calls.
juce::WebBrowserComponent::Options withNativeFunction (juce::WebBrowserComponent::Options options,
                                                       const juce::Identifier& name,
                                                       juce::WebBrowserComponent::NativeFunction function);
juce::WebBrowserComponent::Options withInitialisationData (juce::WebBrowserComponent::Options options,
                                                           const juce::String& name, const juce::var& value);

// JUCE's dispatcher of page calls ("__juce__invoke") takes "params" for an array
// without looking, so one malformed call from a page would take the program down. This
// listener sees every call first (listeners run in the order they were registered and
// JUCE registers its own last) and empties a malformed one, which JUCE then drops.
void dropMalformedCall (const juce::var& call);

// Sends an event to the page's listeners (JUCE's "emitByBackend" form). With
// onlyWhenShowing, nothing is sent while the view is hidden. Message thread.
void emitEvent (juce::WebBrowserComponent& browser, const juce::Identifier& eventId,
                const juce::var& payload, bool onlyWhenShowing = false);

// Runs a script in the page. The callback, when given, gets the script's value as
// JSON carries it (void for undefined) or an error text, on the message thread.
// A script runs through the page's eval, which a page whose security policy allows no
// eval refuses (our sign-in page); one expression needs none.
using ScriptCallback = std::function<void (const juce::var& result, const juce::String& error)>;
void evaluate (juce::WebBrowserComponent& browser, const juce::String& script, ScriptCallback callback = {});
void evaluateExpression (juce::WebBrowserComponent& browser, const juce::String& expression, ScriptCallback callback = {});
} // namespace qorm::webBridge
