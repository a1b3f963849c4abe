// Loaded after workspace.html's own script, for a road that processes the clip the
// program shows: once the clip's source is there, and the clip has no result yet, it
// chooses the voice named by the page address's "voice" (default "Aria"), then presses
// Process, once. Every state document it receives is posted to the site at
// "/road/state" for the test to read.
(function () {
  "use strict";
  const standIn = window.qormStandIn;
  const voice = new URLSearchParams(location.search).get("voice") || "Aria";
  let voiceSent = false, processSent = false;

  window.__JUCE__.backend.addEventListener("qormWorkspaceState", (state) => {
    fetch("/road/state", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(state) })
      .catch(() => {});
    if (!state || !standIn.presentationId || !state.sourceAvailable || state.processing || processSent
        || (state.clip && state.clip.result === "processed"))
      return;
    if (!voiceSent) {
      voiceSent = true;
      standIn.sendCommand("voice", { voice: voice });
    } else if (state.clip && state.clip.voice === voice) {
      processSent = true;
      standIn.sendCommand("preview", {});
    }
  });
})();
