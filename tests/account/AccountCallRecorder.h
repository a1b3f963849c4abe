/*
 * Turns the asynchronous callbacks of an account request into text that a test can compare. The
 * callback makers hand out lambdas that all write to one mutex-guarded State. A test passes them
 * to a request, waits with waitForEnd, and then reads the summary, the number of endings or the
 * thread name. Use a new recorder for each request, since nothing resets the State.
 */
#pragma once

#include "account/AccountApi.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qorm::test
{
// Collects the callbacks of one account request, in the order they ran, as short
// texts: "token=t id=u models=[A,B]", "balance=5 models=[]", "limits={...}",
// "failure=<text>". Thread-safe: the requests call back on pool threads.
class AccountCallRecorder
{
public:
    LoginSuccess loginSuccess()
    {
        return [state = state] (const juce::String& token, const juce::String& id, const juce::StringArray& models)
        {
            state->add ("token=" + token.toStdString() + " id=" + id.toStdString() + " models=" + list (models), true);
        };
    }

    AccountInfoSuccess infoSuccess()
    {
        return [state = state] (std::uint64_t balance, const juce::StringArray& models)
        {
            state->add ("balance=" + std::to_string (balance) + " models=" + list (models), true);
        };
    }

    AccountLimits limits()
    {
        return [state = state] (const juce::var& document)
        {
            // Passes false because limits only accompany a result: they must not wake waitForEnd
            // as finished or raise the count of endings.
            state->add ("limits=" + (document.isVoid() ? std::string ("void") : juce::JSON::toString (document, true).toStdString()), false);
        };
    }

    AccountFailure failure()
    {
        return [state = state] (const juce::String& message) { state->add ("failure=" + message.toStdString(), true); };
    }

    // True once a success or failure callback has run.
    bool waitForEnd (int timeoutMs = 15000)
    {
        std::unique_lock<std::mutex> lock (state->mutex);
        // The predicate covers an ending that came before the wait began, as well as spurious
        // wake-ups. Returns false on a time-out.
        return state->changed.wait_for (lock, std::chrono::milliseconds (timeoutMs), [this] { return state->endCount > 0; });
    }

    std::string summary() const
    {
        const std::lock_guard<std::mutex> lock (state->mutex);
        std::string text;
        // Joined with "; " in order of arrival, which lets tests check that limits come before the
        // balance. Empty when nothing was called.
        for (auto& e : state->events)
            text += (text.empty() ? "" : "; ") + e;
        return text;
    }

    int endings() const
    {
        const std::lock_guard<std::mutex> lock (state->mutex);
        return state->endCount;
    }

    std::string threadName() const
    {
        const std::lock_guard<std::mutex> lock (state->mutex);
        return state->lastThread;
    }

private:
    static std::string list (const juce::StringArray& items)
    {
        return "[" + items.joinIntoString (",").toStdString() + "]";
    }

    // Shared with the callbacks, so a late callback after a failed wait finds it.
    struct State
    {
        void add (const std::string& event, bool ends)
        {
            {
                const std::lock_guard<std::mutex> lock (mutex);
                events.push_back (event);
                // Null on threads that JUCE did not start, hence the replacement text.
                auto* thread = juce::Thread::getCurrentThread();
                lastThread = thread != nullptr ? thread->getThreadName().toStdString() : std::string ("(not a juce::Thread)");
                if (ends)
                    ++endCount;
            }
            // Called after the lock is released, so a woken waiter can take the mutex at once.
            changed.notify_all();
        }

        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::string> events;
        std::string lastThread;
        int endCount = 0;
    };

    // The lambdas copy this pointer, not the recorder, so the State lives as long as its last
    // callback.
    std::shared_ptr<State> state = std::make_shared<State>();
};
} // namespace qorm::test
