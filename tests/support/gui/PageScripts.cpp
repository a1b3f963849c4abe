/*
 * Gives test pages a promise-based call into native code. The script goes at the start of the
 * body, ahead of the given markup, whose own scripts can then use callNative.
 */
#include "tests/support/gui/PageScripts.h"

namespace qorm::test
{
// Each call stores its resolver under a fresh id; the completion carrying that id resolves and
// removes it, so an unknown or repeated id does nothing.
const char* const callNativeScript = R"js(
(function () {
  const backend = window.__JUCE__.backend;
  let nextId = 0;
  const pending = new Map();
  backend.addEventListener("__juce__complete", ({ promiseId, result }) => {
    const resolve = pending.get(promiseId);
    pending.delete(promiseId);
    if (resolve) resolve(result);
  });
  window.callNative = (name, ...params) => new Promise((resolve) => {
    const id = nextId++;
    pending.set(id, resolve);
    backend.emitEvent("__juce__invoke", { name: name, params: params, resultId: id });
  });
})();
)js";

std::string pageWithCallNative (const std::string& body)
{
    return std::string ("<!doctype html><html><head><meta charset=\"utf-8\"></head><body><script>") + callNativeScript
         + "</script>" + body + "</body></html>";
}
} // namespace qorm::test
