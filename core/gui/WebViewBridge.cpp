/*
 * Carries values between the program and a web page as ASCII text. Towards the page, escapeScript
 * and toAsciiJson prepare what is evaluated, while native results and initialisation data holding
 * other characters travel inside a marked object that the page script unwraps. Towards the
 * program, the same script escapes the page's messages and drops those too long or too deeply
 * nested, and dropMalformedCall empties ill-typed calls before JUCE's dispatcher reads them. Both
 * evaluation functions, and emitEvent through one of them, end in evaluateValue, which always
 * hands JUCE a callback.
 */
#include "core/gui/WebViewBridge.h"

#include "core/JsonValues.h"
#include "core/gui/PageResourceChannel.h"
#include "core/gui/WebViewProcesses.h"

#include <algorithm>

namespace qorm::webBridge
{
namespace
{
// Every process that shows a web view of ours carries this file, its browser child
// included: there the site data is made private before WebKit starts.
[[maybe_unused]] const bool browserChildSiteDataProtected = protectBrowserChildSiteData();
// These constants exist for the calls that initialise them. Within one source file that happens in
// the order written, so the scheme is opened here before the takeover below is tried.
[[maybe_unused]] const bool resourceSchemeOpened = openResourceSchemeToPages();
[[maybe_unused]] const bool browserChildExitsOnTerminate = exitOnTerminateInBrowserChild();
[[maybe_unused]] const bool pageMessagesGuarded = guardPageMessagesInBrowserChild();
// Before JUCE's child registers the resource scheme (its main has not run yet).
[[maybe_unused]] const bool resourceSchemeTaken = takeResourceSchemeInBrowserChild();

// The event under which page calls arrive; withNativeFunction looks for it among the listeners to
// see whether the guard is already there.
constexpr const char* pageCallEvent = "__juce__invoke";

// Empty text counts as ASCII.
bool isAscii (const juce::String& text)
{
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p > 0x7f)
            return false;
    return true;
}

const juce::String& pageScript()
{
    // The page's messages are JSON text from JSON.stringify, so escaping their
    // non-ASCII characters changes no value. JUCE's own scripts define
    // window.__JUCE__ and its backend before user scripts run.
    static const juce::String script = juce::String (R"js(
(function () {
  var juce = window.__JUCE__;
  if (!juce || juce.__qormPipeSafe) return;
  juce.__qormPipeSafe = true;
  var marker = "__qormAsciiJson";
  var toAscii = function (text) {
    return text.replace(/[\u0080-\uffff]/g, function (c) {
      return "\\u" + ("0000" + c.charCodeAt(0).toString(16)).slice(-4);
    });
  };
  var unwrap = function (value) {
    if (value !== null && typeof value === "object" && !Array.isArray(value)) {
      var keys = Object.keys(value);
      if (keys.length === 1 && keys[0] === marker && typeof value[marker] === "string")
        return JSON.parse(value[marker]);
    }
    return value;
  };
  // The program parses every message before any check of ours can run, recursing
  // once per level: a message nested deeper than any of ours never leaves.
  var maxNesting = MAX_NESTING;
  var tooDeep = function (text) {
    var depth = 0, inString = false;
    for (var i = 0; i < text.length; ++i) {
      var c = text.charCodeAt(i);
      if (inString) { if (c === 92) ++i; else if (c === 34) inString = false; }
      else if (c === 34) inString = true;
      else if (c === 91 || c === 123) { if (++depth > maxNesting) return true; }
      else if (c === 93 || c === 125) --depth;
    }
    return false;
  };
  // What is not a string is sent as its text, which the checks then see. A message too
  // long for any of ours is dropped too. (The browser child drops such messages from
  // any frame, however they are posted; this keeps them off the pipe.)
  var maxLength = MAX_LENGTH;
  var post = juce.postMessage;
  juce.postMessage = function (message) {
    var text = typeof message === "string" ? message : String(message);
    if (text.length > maxLength || tooDeep(text)) return;
    var ascii = toAscii(text);
    if (ascii.length > maxLength) return;
    return post.call(juce, ascii);
  };
  var data = juce.initialisationData;
  if (data)
    Object.keys(data).forEach(function (key) {
      if (Array.isArray(data[key])) data[key] = data[key].map(unwrap);
    });
  var backend = juce.backend;
  if (backend && typeof backend.emitByBackend === "function") {
    var emitByBackend = backend.emitByBackend;
    backend.emitByBackend = function (eventId, text) {
      var payload = JSON.parse(text);
      if (eventId === "__juce__complete" && payload !== null && typeof payload === "object")
        payload.result = unwrap(payload.result);
      else
        payload = unwrap(payload);
      return emitByBackend.call(backend, eventId, JSON.stringify(payload === undefined ? null : payload));
    };
  }
})();
)js").replace ("MAX_NESTING", juce::String (maxJsonNesting))
                                    .replace ("MAX_LENGTH", juce::String (maxPageMessageBytes));
    return script;
}

// Runs the expression (ASCII) in the page and hands its value back as JSON carries it.
void evaluateValue (juce::WebBrowserComponent& browser, const juce::String& valueExpression, ScriptCallback callback)
{
    // The value comes back as ASCII JSON text made in the page, so the reply crosses
    // the pipe whole.
    const auto wrapped = "(function () { var r = " + valueExpression
                       + "; if (r === undefined) return undefined; var t = JSON.stringify(r);"
                         " return t === undefined ? undefined : t.replace(/[\\u0080-\\uffff]/g, function (c) {"
                         " return \"\\\\u\" + (\"0000\" + c.charCodeAt(0).toString(16)).slice(-4); }); })()";

    // The lambda is passed even when the caller gave no callback, so the reply to this evaluation
    // is consumed here and can't reach a later caller.
    browser.evaluateJavascript (wrapped, [callback = std::move (callback)] (juce::WebBrowserComponent::EvaluationResult result)
    {
        if (callback == nullptr)
            return;

        if (const auto* error = result.getError())
        {
            // The error text is how a caller tells failure from an undefined value, so an empty
            // message is replaced by a fixed one.
            callback ({}, error->message.isNotEmpty() ? error->message : juce::String ("The script failed."));
            return;
        }

        const auto* value = result.getResult();
        // The wrapper returns either a string or undefined, so anything else means there is no
        // value: the caller gets void and an empty error.
        if (value == nullptr || ! value->isString())
        {
            callback ({}, {});
            return;
        }

        // Any JSON value, scalars included (JUCE's parse takes only objects and arrays),
        // with the nesting bounded as for every text from outside.
        const auto text = value->toString();
        // Text nested beyond the limit is reported as void with no error, just like undefined, and
        // is never given to the recursive parser.
        callback (jsonNestingDepth (text) > maxJsonNesting ? juce::var() : juce::JSON::fromString (text), {});
    });
}
} // namespace

const juce::String& pipeSafetyUserScript() { return pageScript(); }

juce::String toAsciiJson (const juce::var& value)
{
    // A string's own line breaks are escaped by JSON, so with no spacing the text holds none and
    // can stand inside a script literal.
    return juce::JSON::toString (value, juce::JSON::FormatOptions{}.withSpacing (juce::JSON::Spacing::none)
                                                                   .withEncoding (juce::JSON::Encoding::ascii));
}

juce::var pipeSafe (const juce::var& value)
{
    // This text serves as a test and is then discarded. A value that passes goes on in its own
    // form, with no marker for the page to undo.
    const auto text = juce::JSON::toString (value, juce::JSON::FormatOptions{}.withSpacing (juce::JSON::Spacing::none));
    if (isAscii (text))
        return value;

    auto marked = std::make_unique<juce::DynamicObject>();
    marked->setProperty (asciiJsonMarker, toAsciiJson (value));
    // The var takes over the object through its reference count, hence the release.
    return juce::var (marked.release());
}

juce::String escapeScript (const juce::String& script)
{
    if (isAscii (script))
        return script;

    juce::String out;
    // A starting size, not a limit: a two-byte é takes six bytes once escaped, and the string
    // grows as needed.
    out.preallocateBytes (script.getNumBytesAsUTF8() + 16);

    for (auto p = script.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = (juce::uint32) *p;
        if (c <= 0x7f)
        {
            out += (juce::juce_wchar) c;
            continue;
        }

        // The escape needs exactly four hex digits, so 0xe9 is padded to 00e9.
        const auto unit = [&out] (juce::uint32 u) { out << "\\u" << juce::String::toHexString ((int) u).paddedLeft ('0', 4); };
        if (c >= 0x10000)
        {
            // Code points above 0xffff don't fit four digits and are split into a surrogate pair.
            // For U+1F600, v is 0xf600: its upper bits give 0x3d and so d83d, its low ten bits
            // give 0x200 and so de00.
            const auto v = c - 0x10000;
            unit (0xd800 + (v >> 10));
            unit (0xdc00 + (v & 0x3ff));
        }
        else
        {
            unit (c);
        }
    }
    return out;
}

juce::WebBrowserComponent::NativeFunction pipeSafeFunction (juce::WebBrowserComponent::NativeFunction function)
{
    // The completion is moved into the inner lambda, so the function may keep it and answer after
    // this call has returned.
    return [function = std::move (function)] (const juce::Array<juce::var>& args,
                                               juce::WebBrowserComponent::NativeFunctionCompletion completion)
    {
        function (args, [completion = std::move (completion)] (const juce::var& result)
        {
            completion (pipeSafe (result));
        });
    };
}

juce::WebBrowserComponent::Options withNativeFunction (juce::WebBrowserComponent::Options options,
                                                       const juce::Identifier& name,
                                                       juce::WebBrowserComponent::NativeFunction function)
{
    const auto& listeners = options.getEventListeners();
    const auto guarded = std::any_of (listeners.begin(), listeners.end(),
                                      [] (const auto& listener) { return listener.first.toString() == pageCallEvent; });
    // The guard has to be registered before the native function, and looking it up by event name
    // keeps it to one however many functions are added.
    if (! guarded)
        options = options.withEventListener (pageCallEvent, &dropMalformedCall);

    return options.withNativeFunction (name, pipeSafeFunction (std::move (function)));
}

juce::WebBrowserComponent::Options withInitialisationData (juce::WebBrowserComponent::Options options,
                                                           const juce::String& name, const juce::var& value)
{
    // The page script unwraps each element of the arrays in initialisationData, so a marked value
    // is restored before the page's own code reads it.
    return options.withInitialisationData (name, pipeSafe (value));
}

void dropMalformedCall (const juce::var& call)
{
    auto* object = call.getDynamicObject();
    if (object == nullptr)
        return;   // not an object: JUCE's own reading refuses it

    // A missing property reads as void and fails these type tests. A resultId of 3.5 or "7" is
    // refused too, as is a call whose params is an object. The reference points into the object,
    // so it must not be read after clear().
    const auto& resultId = object->getProperty ("resultId");
    const auto wellFormed = object->getProperty ("name").isString() && object->getProperty ("params").isArray()
                         && (resultId.isInt() || resultId.isInt64());
    // The var is const but shares its object with the listeners that follow, so emptying it here
    // changes what JUCE's dispatcher sees.
    if (! wellFormed)
        object->clear();
}

void emitEvent (juce::WebBrowserComponent& browser, const juce::Identifier& eventId,
                const juce::var& payload, bool onlyWhenShowing)
{
    if (onlyWhenShowing && ! browser.isShowing())
        return;

    // As JUCE's own emitter: the JSON goes into a single-quoted script literal.
    const auto escaped = toAsciiJson (payload).replace ("\\", "\\\\").replace ("'", "\\'");
    // Backslashes were doubled before the single quotes were escaped: it's becomes it\'s. In the
    // other order the new backslash would be doubled as well and the quote would end the literal
    // early. The payload needs no marker, being ASCII JSON text already, which the page's
    // emitByBackend parses.
    evaluateExpression (browser, "window.__JUCE__.backend.emitByBackend(" + escapeScript (eventId.toString()).quoted()
                                     + ", " + escaped.quoted ('\'') + ")");
}

// JSON text of a string is also a script string literal, so quotes and line breaks in the script
// survive. The value is that of the last statement: "var a = 1; a + 1" gives 2.
void evaluate (juce::WebBrowserComponent& browser, const juce::String& script, ScriptCallback callback)
{
    // Indirect eval keeps the script's own (global) scope.
    evaluateValue (browser, "(0, eval)(" + toAsciiJson (script) + ")", std::move (callback));
}

void evaluateExpression (juce::WebBrowserComponent& browser, const juce::String& expression, ScriptCallback callback)
{
    // The parentheses keep the text a single operand of the assignment in evaluateValue: "1, 2"
    // gives 2, where without them it would be a syntax error. Statements don't fit here and go
    // through evaluate.
    evaluateValue (browser, "(" + escapeScript (expression) + ")", std::move (callback));
}
} // namespace qorm::webBridge
