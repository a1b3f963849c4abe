#include "tests/support/MessageLoop.h"
#include "tests/support/gui/BrowserChild.h"
#include "tests/support/gui/WorkspaceBrowserPage.h"

#include <gtest/gtest.h>

namespace qorm
{
namespace
{
using test::WorkspaceBrowserPage;

// JUCE parses every message of the page before any code of ours sees it, recursing once
// per level: a message nested a few hundred thousand deep would take the host down. The
// browser's raw channel stays in every frame, so whatever a frame posts, on whichever
// channel and in whatever form, is checked in the browser child before it goes on.
TEST (HostileInput, DeepLongOrStrangeMessagesOfAnyFrameNeverReachTheProgram)
{
    QORM_SKIP_WITHOUT_BROWSER();
    WorkspaceBrowserPage page ({ test::pageWithCallNative (R"js(<script>
const deep = "[".repeat(300000);
const call = (params, resultId) => JSON.stringify({ eventId: "__juce__invoke",
  payload: { name: "qormWorkspaceFileDropPolicy", params: params, resultId: resultId } });
const raw = window.webkit.messageHandlers.__JUCE__;
const frame = document.createElement("iframe");
document.body.appendChild(frame);
const frameRaw = frame.contentWindow.webkit.messageHandlers.__JUCE__;
raw.postMessage(deep);
frameRaw.postMessage(deep);
raw.postMessage({ toString: () => deep });
raw.postMessage(["[[[", deep]);
raw.postMessage(call(["x".repeat(17 * 1024 * 1024)], 1));
window.__JUCE__.postMessage({ toString: () => deep });
frameRaw.postMessage(call(["from the frame"], 2));
window.callNative("qormWorkspaceFileDropPolicy", "after").then(() => { window.survived = true; });
window.pageStarted = true;
</script>)js") });

    ASSERT_TRUE (page.waitForPage());
    ASSERT_TRUE (page.waitForPageCondition ("window.survived === true"));
    juce::StringArray reached;
    for (const auto& message : page.tap->received())
        reached.add (message.arguments[0].toString());
    reached.sort (false);
    EXPECT_EQ (reached, juce::StringArray ("after", "from the frame")) << "only the well-formed calls reached their handler";
}

} // namespace
} // namespace qorm
