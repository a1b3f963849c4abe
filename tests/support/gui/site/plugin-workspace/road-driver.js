// Drives the stand-in workspace page from a test in another process: the page asks
// its site for instructions ("GET /road/next", held until there are some) and posts
// everything the program tells it, and the outcome of each instruction, to
// "POST /road/report". It reaches the program only through window.__JUCE__ (events
// and native functions), as the service's page does. The road harness serves it
// after workspace.html's own script (tests/standalone/UserRoad.h).
(function () {
  "use strict";
  const juce = window.__JUCE__;
  const standIn = window.qormStandIn;
  const pageId = standIn.documentId;

  // One report at a time, in order, so the test reads them as the page saw them.
  let reporting = Promise.resolve();
  const report = (entry) => {
    entry.documentId = pageId;
    entry.at = Date.now();
    const body = JSON.stringify(entry);
    reporting = reporting.then(() => fetch("/road/report", { method: "POST", body: body }).catch(() => {}));
  };

  const events = ["qormWorkspaceState", "qormClipSelected", "qormWorkspaceCatalog", "qormWorkspaceViewport",
                  "qormUtilityRequested", "qormAccountLiveTicket", "qormSupportResult", "qormModelDisplayChanged",
                  "qormModelDisplay", "qormWorkspaceActive", "qormWorkspaceFileDrag", "qormWorkspaceFileDrop",
                  "qormWorkspaceFileDropReadResult", "qormWorkspaceReferencePrepared",
                  "qormWorkspaceReferencePreviewState", "qormWorkspaceReferenceRecorded",
                  "qormWorkspaceLibraryPreviewState"];
  for (const name of events)
    juce.backend.addEventListener(name, (payload) => report({ kind: "event", name: name, payload: payload }));

  let nextPromise = 1000000;
  const pending = new Map();
  juce.backend.addEventListener("__juce__complete", (answer) => {
    const resolve = pending.get(answer.promiseId);
    if (resolve) {
      pending.delete(answer.promiseId);
      resolve(answer.result);
    }
  });
  const callNative = (name, args) => new Promise((resolve) => {
    const id = nextPromise++;
    pending.set(id, resolve);
    juce.backend.emitEvent("__juce__invoke", { name: name, params: args || [], resultId: id });
  });

  const run = async (step) => {
    switch (step.kind) {
      case "command":
        return standIn.sendCommand(step.action, step.fields || {});
      case "emit":
        juce.backend.emitEvent(step.name, step.payload);
        return true;
      case "call":
        return await callNative(step.name, step.args);
      case "import": {
        const response = await fetch(step.url);
        if (!response.ok)
          throw new Error("the site answered " + response.status + " for " + step.url);
        return standIn.importAudio(step.name, new Uint8Array(await response.arrayBuffer()));
      }
      case "loadAudio":
        return await standIn.loadAudio(step.path);
      default:
        throw new Error("unknown instruction " + step.kind);
    }
  };

  const follow = async () => {
    for (;;) {
      let steps = [];
      try {
        const response = await fetch("/road/next?page=" + encodeURIComponent(pageId), { cache: "no-store" });
        if (response.ok)
          steps = await response.json();
      } catch (error) {
        await new Promise((resolve) => setTimeout(resolve, 200));
        continue;
      }
      for (const step of steps) {
        try {
          report({ kind: "result", id: step.id, value: await run(step) });
        } catch (error) {
          report({ kind: "result", id: step.id, error: String(error) });
        }
      }
    }
  };

  report({ kind: "loaded", init: standIn.init });
  follow();
})();
