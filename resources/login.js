// Placeholder page until the sign-in page content issue: it renders what the program sends and sends the user's actions back.
(function () {
  "use strict";
  var juce = window.__JUCE__;
  if (!juce || !juce.backend) return;

  var data = juce.initialisationData || {};
  var first = function (name) { return Array.isArray(data[name]) ? data[name][0] : undefined; };
  var send = function (name, payload) { juce.backend.emitEvent(name, payload); };
  var byId = function (id) { return document.getElementById(id); };

  var page = window.qormSignIn = {
    platform: first("qormAuthPlatform"),
    result: null, authState: null, browserState: null, providers: { google: false, apple: false }
  };

  var render = function () {
    var state = page.authState || {};
    var browser = page.browserState || {};
    var busy = state.busy === true || ["starting", "waiting", "exchanging"].indexOf(browser.status) >= 0;
    var message = (page.result && page.result.message) || state.message || "";
    byId("feedback").textContent = message;
    byId("browser-signin-message").textContent = browser.message || "";
    byId("session-restore").hidden = !(state.busy === true && state.action === "checking");
    byId("browser-google").hidden = !page.providers.google;
    byId("browser-apple").hidden = !page.providers.apple;
    document.querySelectorAll("button").forEach(function (b) { b.disabled = busy; });
  };

  juce.backend.addEventListener("qormSignInResult", function (r) { page.result = r; render(); });
  juce.backend.addEventListener("qormAuthState", function (s) { page.authState = s; render(); });
  juce.backend.addEventListener("qormBrowserSignInState", function (s) { page.browserState = s; render(); });
  juce.backend.addEventListener("qormBrowserSignInProviders", function (p) { page.providers = p; render(); });

  byId("login-form").addEventListener("submit", function (event) {
    event.preventDefault();
    send("qormSignIn", { username: byId("username").value, password: byId("password").value });
  });
  byId("browser-google").addEventListener("click", function () { send("qormBrowserSignIn", "google"); });
  byId("browser-apple").addEventListener("click", function () { send("qormBrowserSignIn", "apple"); });
  document.querySelectorAll("[data-account-action]").forEach(function (b) {
    b.addEventListener("click", function () { send("qormAccountAction", b.getAttribute("data-account-action")); });
  });

  send("qormAuthReady", {});
  render();

  // Shown only once painted; the program is told so it can take its cover away.
  requestAnimationFrame(function () {
    requestAnimationFrame(function () {
      var main = document.querySelector("main");
      main.hidden = false;
      main.removeAttribute("aria-busy");
      document.documentElement.dataset.authStartup = "ready";
      send("qormAuthPresented", { version: first("qormAuthPresentationVersion"),
                                  presentationId: first("qormAuthPresentationId") });
    });
  });
})();
