// What a browser (or anything else on this machine) sends to the loopback listener of
// a browser sign-in: the strict check of the request, against a listener whose port,
// path and state token are fixed here so that an input can name them (the
// dictionary does).
#include "tests/fuzz/FuzzSupport.h"

#include "account/BrowserAuthCallback.h"
#include "account/BrowserTokens.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace qorm;

    static const auto expectation = []
    {
        BrowserAuthCallback::Expectation e;
        e.expectedHost = "127.0.0.1:49152";
        e.callbackPath = "/qorm-auth/PathToken0123456789abcdefghijklmnopqrstuvwxyzA";
        e.stateToken = "StateToken123456789abcdefghijklmnopqrstuvwx";
        e.site = browserSignInSiteFor ("https://qorm.app");
        return e;
    }();

    // The listener reads printable ASCII, tab and line ends only, and refuses the rest.
    for (size_t i = 0; i < size; ++i)
        if ((data[i] < 0x20 || data[i] > 0x7e) && data[i] != '\t' && data[i] != '\n' && data[i] != '\r')
            return 0;

    const auto request = juce::String (reinterpret_cast<const char*> (data), size);
    if (const auto accepted = BrowserAuthCallback::parseCallbackRequest (request, expectation))
        if (! accepted->denied && ! isValidBrowserToken (accepted->code))
            fuzz::fail ("the listener took the code \"" + accepted->code + "\"");
    return 0;
}
