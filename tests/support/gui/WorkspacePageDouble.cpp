/*
 * Plays the page's part towards a view, in both directions. From the page's side, call, emit and
 * fetch use the listeners, functions and resource provider found in the options that the hooks
 * hold. From the view's side, navigate, runScript and emitEvent append to one log and, in tap
 * mode, pass the message on to the browser; events and the other queries read that log back. The
 * double is the view's channel from its construction to its destruction.
 */
#include "tests/support/gui/WorkspacePageDouble.h"

#include "core/gui/WebViewBridge.h"

namespace qorm::test
{
namespace
{
constexpr const char* callEvent = "__juce__invoke";

// The page's side of the pipe-safe form: a marked value stands for its ASCII JSON text.
juce::var unwrap (const juce::var& value)
{
    // Only an object whose single property is the marker is unwrapped; one with a further property
    // is returned as it is.
    if (auto* object = value.getDynamicObject())
        if (object->getProperties().size() == 1 && object->hasProperty (webBridge::asciiJsonMarker))
            return juce::JSON::fromString (object->getProperty (webBridge::asciiJsonMarker).toString());
    return value;
}

// A JavaScript string literal at pos (either quote), decoded; pos moves past it.
std::optional<juce::String> readStringLiteral (const juce::String& text, int& pos)
{
    while (pos < text.length() && juce::CharacterFunctions::isWhitespace (text[pos]))
        ++pos;
    // Anything but a quote, such as a variable name, is no literal; pos has then moved past the
    // white space only.
    if (pos >= text.length() || (text[pos] != '\'' && text[pos] != '"'))
        return std::nullopt;

    const auto quote = text[pos++];
    juce::String out;
    while (pos < text.length())
    {
        const auto c = text[pos++];
        if (c == quote)
            return out;
        if (c != '\\')
        {
            out += c;
            continue;
        }
        // A backslash as the last character leaves the literal unfinished, so the result is
        // nothing.
        if (pos >= text.length())
            break;
        const auto e = text[pos++];
        switch (e)
        {
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'u':
            case 'x':
            {
                const auto digits = e == 'u' ? 4 : 2;
                out += (juce::juce_wchar) text.substring (pos, pos + digits).getHexValue32();
                pos += digits;
                break;
            }
            // Other escapes stand for the character itself, which covers quotes, the backslash and
            // the slash.
            default: out += e; break;
        }
    }
    return std::nullopt;
}
} // namespace

WorkspacePageDouble::WorkspacePageDouble (ViewHooks hooks, Mode modeIn)
    : view (std::move (hooks)), mode (modeIn)
{
    view.setChannel (this);
}

WorkspacePageDouble::~WorkspacePageDouble()
{
    // The view holds a plain pointer to this object, which must be withdrawn before it dangles. If
    // the view went first, the hook from ViewHooks::of does nothing.
    view.setChannel (nullptr);
}

const juce::WebBrowserComponent::Options& WorkspacePageDouble::options() const
{
    return view.options;
}

WorkspacePageChannel* WorkspacePageDouble::tappedBrowser() const
{
    // Null when replacing the browser and also once the view is gone, so the senders need just one
    // check.
    return mode == Mode::tapBrowser ? view.browser() : nullptr;
}

//==============================================================================
juce::StringArray WorkspacePageDouble::nativeFunctionNames() const
{
    juce::StringArray names;
    for (const auto& [name, function] : options().getNativeFunctions())
        names.add (name.toString());
    return names;
}

juce::StringArray WorkspacePageDouble::eventListenerNames() const
{
    juce::StringArray names;
    for (const auto& [name, listener] : options().getEventListeners())
        if (name.toString() != callEvent)
            names.add (name.toString());
    return names;
}

std::vector<std::pair<juce::String, juce::var>> WorkspacePageDouble::initialisationData() const
{
    std::vector<std::pair<juce::String, juce::var>> data;
    // Values are unwrapped so that tests see them as the page would.
    for (const auto& [name, value] : options().getInitialisationData())
        data.emplace_back (name, unwrap (value));
    return data;
}

juce::var WorkspacePageDouble::initialisationValue (const juce::String& name) const
{
    // The first entry of that name wins; an unknown name gives a void var.
    for (const auto& [key, value] : initialisationData())
        if (key == name)
            return value;
    return {};
}

std::optional<juce::var> WorkspacePageDouble::call (const juce::String& function, const juce::Array<juce::var>& args)
{
    // Shared because the completion may run after this method has returned. Such a late answer is
    // stored but no longer seen by the caller.
    auto answer = std::make_shared<std::optional<juce::var>>();
    call (function, args, [answer] (const juce::var& result) { *answer = result; });
    return *answer;
}

bool WorkspacePageDouble::call (const juce::String& function, const juce::Array<juce::var>& args,
                                std::function<void (const juce::var& answer)> completion)
{
    auto invocation = std::make_unique<juce::DynamicObject>();
    invocation->setProperty ("name", function);
    invocation->setProperty ("params", args);
    // The id can be constant, since the answer comes back through the completion below and is not
    // matched by id.
    invocation->setProperty ("resultId", (juce::int64) 0);
    // The var takes over the released object. Listeners receive a reference to that same object,
    // so whatever they change in it is visible in the checks that follow.
    const juce::var payload (invocation.release());

    for (const auto& [name, listener] : options().getEventListeners())
        if (name.toString() == callEvent)
            listener (payload);

    // A call that the guard emptied is dropped, as JUCE drops it.
    if (! payload["params"].isArray())
        return false;

    const auto& functions = options().getNativeFunctions();
    // The name is read back from the payload, not from the function argument, so a listener's
    // change to it counts too.
    const auto found = functions.find (payload["name"].toString());
    if (found == functions.end())
        return false;

    found->second (*payload["params"].getArray(), [completion = std::move (completion)] (const juce::var& result)
    {
        // A null completion is allowed: the function still runs and its answer is discarded.
        if (completion != nullptr)
            completion (unwrap (result));
    });
    return true;
}

int WorkspacePageDouble::emit (const juce::String& event, const juce::var& payload)
{
    int reached = 0;
    for (const auto& [name, listener] : options().getEventListeners())
    {
        if (name.toString() == event)
        {
            listener (payload);
            ++reached;
        }
    }
    return reached;
}

std::optional<juce::WebBrowserComponent::Resource> WorkspacePageDouble::fetch (const juce::String& path) const
{
    const auto provider = options().getResourceProvider();
    // A view without a provider gives the same result as a provider that has nothing for the path.
    return provider != nullptr ? provider (path) : std::nullopt;
}

//==============================================================================
std::vector<WorkspacePageDouble::Event> WorkspacePageDouble::events() const
{
    std::vector<Event> result;
    for (const auto& sent : log)
    {
        // A script is expanded at its own place in the log, so one entry may yield no event or
        // several. Events sent by script are marked delivered, as they do not depend on the view
        // being visible.
        if (sent.kind == Sent::Kind::event)
            result.push_back (sent.event);
        else if (sent.kind == Sent::Kind::script)
            for (const auto& [name, payload] : eventsInScript (sent.text))
                result.push_back ({ name, payload, Form::script, true });
    }
    return result;
}

std::vector<WorkspacePageDouble::Event> WorkspacePageDouble::eventsNamed (const juce::String& name) const
{
    std::vector<Event> result;
    for (const auto& event : events())
        if (event.name == name)
            result.push_back (event);
    return result;
}

juce::StringArray WorkspacePageDouble::textsSent (Sent::Kind kind) const
{
    juce::StringArray result;
    for (const auto& sent : log)
        if (sent.kind == kind)
            result.add (sent.text);
    return result;
}

juce::StringArray WorkspacePageDouble::navigations() const { return textsSent (Sent::Kind::navigation); }

juce::StringArray WorkspacePageDouble::scripts() const { return textsSent (Sent::Kind::script); }

void WorkspacePageDouble::clear()
{
    log.clear();
    inbound.clear();
}

std::vector<std::pair<juce::String, juce::var>> WorkspacePageDouble::eventsInScript (const juce::String& script)
{
    std::vector<std::pair<juce::String, juce::var>> found;
    static const juce::String call ("emitByBackend(");
    // Searching on from just past the last match means that a call which cannot be read does not
    // hide later ones. For example, emitByBackend("ready", "{\"a\":1}") yields the name ready and
    // the text {"a":1}, which is parsed into an object.
    for (auto at = script.indexOf (call); at >= 0; at = script.indexOf (at + 1, call))
    {
        auto pos = at + call.length();
        const auto name = readStringLiteral (script, pos);
        if (! name.has_value())
            continue;
        while (pos < script.length() && (juce::CharacterFunctions::isWhitespace (script[pos]) || script[pos] == ','))
            ++pos;
        // A call whose second argument is not a string literal is left out.
        if (const auto text = readStringLiteral (script, pos))
            found.emplace_back (*name, juce::JSON::fromString (*text));
    }
    return found;
}

//==============================================================================
void WorkspacePageDouble::navigate (const juce::String& url)
{
    // Logged before it is passed on, so anything the browser sends back during the call is
    // recorded after it. The other two senders keep the same order.
    log.push_back ({ Sent::Kind::navigation, url, {} });
    if (auto* browser = tappedBrowser())
        browser->navigate (url);
}

void WorkspacePageDouble::runScript (const juce::String& script)
{
    log.push_back ({ Sent::Kind::script, script, {} });
    if (auto* browser = tappedBrowser())
        browser->runScript (script);
}

void WorkspacePageDouble::emitEvent (const juce::Identifier& name, const juce::var& payload, bool onlyWhenShowing)
{
    // A visible-only event for a hidden or vanished view is logged as not delivered, yet tap mode
    // still passes it on with the flag, leaving the browser side to decide.
    const auto delivered = ! onlyWhenShowing || (view.component != nullptr && view.component->isShowing());
    log.push_back ({ Sent::Kind::event, name.toString(),
                     { name.toString(), payload, onlyWhenShowing ? Form::visibleOnly : Form::script, delivered } });
    if (auto* browser = tappedBrowser())
        browser->emitEvent (name, payload, onlyWhenShowing);
}

void WorkspacePageDouble::pageMessage (const juce::String& name, const juce::Array<juce::var>& arguments)
{
    // Messages from the page go into a list of their own, so their order relative to what the view
    // sent is not kept.
    inbound.push_back ({ name, arguments });
}
} // namespace qorm::test
