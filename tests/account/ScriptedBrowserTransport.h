/*
 * Stands in for the transport a browser sign-in uses: the callable from function() stores each
 * request in sent, and answer() later replies to one of them. The reply runs on a thread of its
 * own that is joined before answer() returns, so the callback's direct effects can be checked at
 * once. The callable keeps a pointer to this object, which must therefore outlive it.
 */
#pragma once

#include "account/BrowserSignIn.h"
#include "core/JsonValues.h"

#include <algorithm>
#include <thread>
#include <vector>

namespace qorm::test
{
// Records every request; the test answers them, from a worker thread as the pool would.
class ScriptedTransport
{
public:
    struct Sent
    {
        juce::String operation;
        juce::var body;
        BrowserSignIn::ReplyCallback onReply;
        bool answered = false;
    };

    BrowserSignIn::Transport function()
    {
        return [this] (const juce::String& operation, const juce::var& body, BrowserSignIn::ReplyCallback onReply)
        {
            sent.push_back ({ operation, cloneJsonValue (body), std::move (onReply) });
        };
    }

    // Answers the oldest unanswered request of the operation.
    bool answer (const juce::String& operation, const juce::var& reply)
    {
        for (auto& s : sent)
            if (s.operation == operation && ! s.answered)
            {
                // Marked, and the callback copied, before the thread starts: a callback that sends
                // another request appends to sent, which may move its elements and leave s
                // dangling.
                s.answered = true;
                auto onReply = s.onReply;
                auto copy = cloneJsonValue (reply);
                std::thread ([onReply, copy] { onReply (copy); }).join();
                return true;
            }
        return false;
    }

    int count (const juce::String& operation) const
    {
        return (int) std::count_if (sent.begin(), sent.end(), [&] (auto& s) { return s.operation == operation; });
    }

    // Void when the operation was not sent.
    juce::var latestBody (const juce::String& operation) const
    {
        for (auto it = sent.rbegin(); it != sent.rend(); ++it)
            if (it->operation == operation)
                return it->body;
        return {};
    }

    std::vector<Sent> sent;
};
} // namespace qorm::test
