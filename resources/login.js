// The sign-in page: it renders the states the program sends and sends the user's
// actions back over JUCE's page bridge. Credentials travel only over the bridge.
// ASCII only (texts as escapes): the engine reads our scripts without a charset.
(function () {
  "use strict";

  var juce = window.__JUCE__;
  var backend = juce && juce.backend ? juce.backend : null;
  var startValues = (juce && juce.initialisationData) || {};
  var startValue = function (name) {
    var value = startValues[name];
    return Array.isArray(value) ? value[0] : undefined;
  };
  var byId = function (id) { return document.getElementById(id); };
  var all = function (selector) { return Array.prototype.slice.call(document.querySelectorAll(selector)); };

  var NO_BRIDGE = "Open the QORM plugin to sign in.";
  var MIN_PASSWORD = 8;
  var REVEAL_WAIT_MS = 2000;
  var STRENGTH_DELAY_MS = 150;

  var root = document.documentElement;
  var body = document.body;
  var main = document.querySelector("main");
  var footer = document.querySelector("footer");
  var section = document.querySelector("section.sign-in");
  var wordmark = section.querySelector(".wordmark");
  var el = {
    emailBack: byId("email-back"), heading: byId("heading"), intro: byId("intro"),
    loginForm: byId("login-form"), credentials: byId("credentials"),
    usernameField: byId("username-field"), username: byId("username"), usernameLabel: byId("username-label"),
    passwordField: byId("password-field"), password: byId("password"), passwordLabel: byId("password-label"),
    passwordToggle: byId("password-toggle"), nativeTerms: byId("native-account-terms"), nativeAgreed: byId("native-account-agreed"),
    signinSubmit: byId("signin-submit"), feedback: byId("feedback"), divider: byId("divider"), progress: byId("progress"),
    providers: byId("providers"), google: byId("browser-google"), apple: byId("browser-apple"), emailSignin: byId("email-signin"),
    nativeActions: byId("native-account-actions"), nativeMode: byId("native-account-mode"), nativeCancel: byId("native-account-cancel"),
    nativeNote: byId("native-account-note"),
    browserPanel: byId("browser-signin-panel"), browserMessage: byId("browser-signin-message"), browserCancel: byId("browser-signin-cancel"),
    signupForm: byId("signup-form"), signupFields: byId("signup-fields"), signupUsername: byId("signup-username"),
    accountEmail: byId("account-email"), signupPassword: byId("signup-password"), strength: byId("password-strength"),
    strengthMeter: byId("password-strength-meter"), signupConfirm: byId("signup-confirm"), accountAgreed: byId("account-agreed"),
    signupSubmit: byId("signup-submit"),
    resetForm: byId("reset-form"), resetFields: byId("reset-fields"), resetEmail: byId("reset-email"), resetSubmit: byId("reset-submit"),
    complete: byId("account-complete"), completionTitle: byId("completion-title"), completionMessage: byId("completion-message"),
    completionBack: byId("completion-back"), accountFeedback: byId("account-feedback"),
    signinLinks: byId("signin-links"), accountBack: byId("account-back"),
    sessionRestore: byId("session-restore"), version: byId("plugin-version")
  };

  var page = {
    view: "welcome",
    busy: false,
    busyMessage: "Signing in\u2026",
    restoring: false,
    offline: false,
    inline: false,
    hydrated: false,
    browserBusy: false,
    step: false,
    creating: false,
    canCreate: false,
    automaticUsername: false,
    existingEmail: false,
    providerLabel: "",
    offered: { google: false, apple: false },
    browserSupported: startValue("browserSignInSupported") === true,
    requiresState: backend !== null && startValue("qormAuthPresentationVersion") === 1,
    revealStarted: false,
    revealWaitOver: false,
    providersAnswered: false,
    announcePending: false,
    reduceMotion: false
  };

  var systemReducedMotion = window.matchMedia ? window.matchMedia("(prefers-reduced-motion: reduce)") : { matches: false };
  var reducedMotion = function () { return page.reduceMotion || systemReducedMotion.matches; };
  var inSignInViews = function () { return page.view === "welcome" || page.view === "signin"; };
  var creatingAutomatic = function () { return page.step && page.creating && page.automaticUsername; };
  var afterFrames = function (callback) {
    requestAnimationFrame(function () { requestAnimationFrame(callback); });
  };

  var send = function (name, payload) {
    if (!backend)
      return false;
    backend.emitEvent(name, payload);
    return true;
  };

  //==========================================================================
  // Errors.
  var fieldsDescribedBy = function (line) {
    return all("[aria-describedby~='" + line.id + "']");
  };

  var clearError = function (line) {
    line.textContent = "";
    line.hidden = true;
    line.removeAttribute("tabindex");
    fieldsDescribedBy(line).forEach(function (field) {
      field.removeAttribute("aria-invalid");
      var rest = (field.getAttribute("aria-describedby") || "").split(/\s+/).filter(function (id) { return id && id !== line.id; });
      if (rest.length) field.setAttribute("aria-describedby", rest.join(" "));
      else field.removeAttribute("aria-describedby");
    });
  };

  var shake = function (target) {
    if (!target || reducedMotion())
      return;
    target.classList.remove("shake");
    void target.offsetWidth;
    target.classList.add("shake");
  };

  var showError = function (line, text, field) {
    clearError(line);
    line.textContent = text;
    line.hidden = false;
    var slot = line.parentNode;
    slot.scrollTop = 0;
    line.scrollTop = 0;
    if (line.scrollHeight > line.clientHeight) line.tabIndex = 0;
    if (field) {
      field.setAttribute("aria-invalid", "true");
      var described = (field.getAttribute("aria-describedby") || "").split(/\s+/).filter(Boolean);
      if (described.indexOf(line.id) < 0) described.push(line.id);
      field.setAttribute("aria-describedby", described.join(" "));
      field.focus();
    }
    var form = line === el.feedback ? el.loginForm : page.view === "reset" ? el.resetForm : el.signupForm;
    shake(field || form.querySelector("fieldset"));
  };

  var showSignInError = function (text, field) { showError(el.feedback, text, field); };
  var showAccountError = function (text, field) { showError(el.accountFeedback, text, field); };
  var showViewError = function (text) {
    if (inSignInViews()) showSignInError(text);
    else showAccountError(text);
  };

  // Sends, or says why it cannot when the page was opened outside the program.
  var sendOrComplain = function (name, payload) {
    if (send(name, payload))
      return true;
    showViewError(NO_BRIDGE);
    return false;
  };

  //==========================================================================
  // Entrance and input method.
  var endEntrance = function () {
    delete section.dataset.entrance;
    delete body.dataset.entrance;
  };

  var hidePassword = function () {
    el.password.type = "password";
    el.passwordToggle.setAttribute("aria-label", "Show password");
  };

  //==========================================================================
  // Drawing.
  var submitLabel = function () {
    if (page.step && page.creating) return "Create account";
    if (page.step && page.providerLabel) return "Connect " + page.providerLabel;
    if (page.step) return "Connect account";
    return "Sign in";
  };

  var setBusy = function (value, message) {
    page.busyMessage = message || "Signing in\u2026";
    page.busy = !!value || page.browserBusy;
    all("button, input, fieldset").forEach(function (control) { control.disabled = page.busy; });
    el.signupSubmit.textContent = page.busy ? page.busyMessage : "Create account";
    el.signupSubmit.disabled = page.busy || page.offline;
    el.resetSubmit.textContent = page.busy ? page.busyMessage : "Send reset link";
    el.resetSubmit.disabled = page.busy || page.offline;
    el.signinSubmit.textContent = page.busy ? page.busyMessage : submitLabel();
    el.signinSubmit.disabled = page.busy || page.offline;
    el.progress.textContent = page.busy ? page.busyMessage : page.offline ? "Restore connection in Test controls to continue." : "";
    el.google.disabled = el.apple.disabled = page.busy || page.offline;
    el.browserCancel.disabled = !page.browserBusy;
  };

  var renderNativeAccount = function () {
    var welcome = page.view === "welcome";
    var signInViews = inSignInViews();
    el.emailSignin.hidden = !welcome || page.browserBusy;
    el.usernameField.hidden = welcome;
    el.passwordField.hidden = welcome;
    el.emailBack.hidden = page.view !== "signin" || page.step || page.browserBusy;

    var showProvider = function (name) {
      return !page.step && welcome && page.browserSupported && page.offered[name];
    };
    el.google.hidden = !showProvider("google");
    el.apple.hidden = !showProvider("apple");
    el.providers.hidden = el.google.hidden && el.apple.hidden;
    el.divider.hidden = true;

    if (signInViews) {
      var creating = page.step && page.creating;
      el.username.maxLength = creating ? 40 : 320;
      if (creating) el.username.minLength = 3;
      else el.username.removeAttribute("minlength");
      el.password.maxLength = page.step ? 512 : 4096;

      if (page.step)
        el.heading.textContent = creating ? "Create your QORM account"
          : page.existingEmail ? "Connect your existing account" : "Connect your QORM account";
      else
        el.heading.textContent = welcome ? "Sign in to QORM" : "Sign in";

      var intro = "";
      if (page.step && creating)
        intro = page.automaticUsername ? "Finish signing in to start using QORM."
          : "Use at least 3 characters for your username, without an email address.";
      else if (page.step && page.existingEmail && page.providerLabel)
        intro = "This " + page.providerLabel + " email is already registered with QORM. Sign in once to connect "
          + page.providerLabel + " and keep your existing account and credits.";
      else if (page.step)
        intro = "Verify your existing account once to connect it. Next time, continue with Google or Apple.";
      el.intro.textContent = intro;
      el.intro.hidden = intro === "";

      el.usernameLabel.textContent = creating ? "Username" : "Username or email";
      el.passwordLabel.textContent = page.step ? "QORM password" : "Password";
      if (creating && page.automaticUsername) el.usernameField.hidden = true;
      if (creating) el.passwordField.hidden = true;
      el.nativeTerms.hidden = !creating;
      el.nativeAgreed.required = creating;
    }
    else {
      el.nativeTerms.hidden = true;
    }

    el.nativeActions.hidden = !page.step || page.browserBusy;
    el.nativeMode.hidden = !page.canCreate;
    el.nativeMode.textContent = page.creating ? "Use an existing account" : "Create a new account";
    el.nativeNote.hidden = !(page.step && page.view === "signin" && !page.browserBusy);
    el.signinSubmit.textContent = page.busy ? page.busyMessage : submitLabel();
  };

  var viewTexts = {
    welcome: { heading: "Sign in to QORM", intro: "" },
    signin: { heading: "Sign in", intro: "" },
    signup: { heading: "Create your account", intro: "Use the same account in QORM and the mobile app." },
    reset: { heading: "Reset your password", intro: "We\u2019ll email you a link to choose a new password." }
  };

  var setTitle = function () {
    document.title = page.restoring ? "QORM" : viewTexts[page.view].heading;
  };

  var focusView = function () {
    if (page.restoring) return;
    if (!el.complete.hidden) return el.completionBack.focus();
    if (page.view === "welcome") return el.heading.focus();
    if (page.view === "signup") return el.signupUsername.focus();
    if (page.view === "reset") return el.resetEmail.focus();
    if (!el.usernameField.hidden) return el.username.focus();
    if (!el.nativeTerms.hidden) return el.nativeAgreed.focus();
    el.password.focus();
  };

  var saveDraft = function () {
    if (!page.inline || page.busy)
      return;
    send("qormAuthPresentation", {
      view: page.view === "welcome" ? "signin" : page.view,
      username: page.view === "signup" ? el.signupUsername.value : el.username.value,
      email: page.view === "reset" ? el.resetEmail.value : el.accountEmail.value,
      agreed: el.accountAgreed.checked
    });
  };

  var setView = function (view, moveFocus) {
    if (view !== page.view) {
      endEntrance();
      el.password.value = el.signupPassword.value = el.signupConfirm.value = "";
      hidePassword();
    }
    page.view = view;
    body.dataset.view = view;
    section.dataset.view = view;
    delete section.dataset.complete;
    var signInViews = inSignInViews();
    el.loginForm.hidden = !signInViews || page.browserBusy;
    el.signupForm.hidden = view !== "signup";
    el.resetForm.hidden = view !== "reset";
    el.complete.hidden = true;
    el.signinLinks.hidden = !signInViews || page.step || page.browserBusy;
    el.accountBack.hidden = view !== "signup" && view !== "reset";
    el.heading.textContent = viewTexts[view].heading;
    el.intro.textContent = viewTexts[view].intro;
    el.intro.hidden = viewTexts[view].intro === "";
    setTitle();
    renderNativeAccount();
    clearError(el.feedback);
    clearError(el.accountFeedback);
    refreshStrength();
    if (moveFocus) focusView();
    saveDraft();
  };

  //==========================================================================
  // Password strength.
  var estimator = null;
  var strengthCheck = 0;
  var strengthTimer = 0;

  var loadEstimator = function () {
    if (estimator) return estimator;
    estimator = new Promise(function (resolve, reject) {
      var script = document.createElement("script");
      script.src = "password-strength.js";
      script.onload = function () {
        var found = window.QormPasswordStrength;
        if (found && typeof found.passwordStrength === "function") resolve(found);
        else fail();
      };
      var fail = function () {
        script.remove();
        estimator = null;   // tried again next time
        reject(new Error("estimator unavailable"));
      };
      script.onerror = fail;
      document.head.appendChild(script);
    });
    return estimator;
  };

  var showStrength = function (label, score) {
    el.strength.textContent = label;
    el.strengthMeter.value = score === "empty" ? 0 : score;
    el.strengthMeter.setAttribute("aria-valuetext", score === "empty" ? "Not entered" : label);
    el.signupPassword.dataset.strength = String(score);
  };

  var refreshStrength = function () {
    var check = ++strengthCheck;
    clearTimeout(strengthTimer);
    var password = el.signupPassword.value;
    if (page.view !== "signup" || password === "") {
      showStrength("8+ characters", "empty");
      return;
    }
    el.strength.textContent = "Checking\u2026";
    strengthTimer = setTimeout(function () {
      loadEstimator().then(function (found) {
        if (check !== strengthCheck) return;
        var result = found.passwordStrength(password, {
          username: el.signupUsername.value.trim(), email: el.accountEmail.value.trim(), minLength: MIN_PASSWORD });
        if (result) showStrength(result.label, result.score);
        else showStrength("8+ characters", "empty");
      }, function () {
        if (check === strengthCheck) showStrength("Unavailable", "empty");
      });
    }, STRENGTH_DELAY_MS);
  };

  //==========================================================================
  // Reveal and announce.
  var providersArrived = null;
  var releaseProviders = function () {};
  if (page.browserSupported)
    providersArrived = new Promise(function (resolve) { releaseProviders = resolve; });

  var announce = function () {
    if (!backend || page.announcePending || root.dataset.authStartup !== "ready")
      return;
    if (page.requiresState && page.restoring)
      return;
    page.announcePending = true;
    afterFrames(function () {
      page.announcePending = false;
      if (page.requiresState && page.restoring) return;
      send("qormAuthPresented", { version: 1, presentationId: startValue("qormAuthPresentationId") });
    });
  };

  var imageSettled = function (image) {
    if (image.complete) return Promise.resolve();
    return new Promise(function (resolve) {
      image.addEventListener("load", resolve, { once: true });
      image.addEventListener("error", resolve, { once: true });
    });
  };

  var reveal = function () {
    if (page.revealStarted) return announce();
    if (page.requiresState && !page.hydrated) return;
    if (getComputedStyle(root).getPropertyValue("--background").trim() === "") return;
    page.revealStarted = true;

    main.hidden = false;
    footer.hidden = page.restoring;

    var waits = [imageSettled(wordmark)];
    if (providersArrived) waits.push(providersArrived);
    if (document.fonts && document.fonts.load) {
      waits.push(document.fonts.load('400 16px "QORM Inter"'));
      if (page.browserSupported) waits.push(document.fonts.load('500 16px "QORM Google Sans"'));
    }
    var settled = waits.map(function (wait) { return wait.catch(function () {}); });
    var timeout = new Promise(function (resolve) { setTimeout(resolve, REVEAL_WAIT_MS); });
    Promise.race([Promise.all(settled), timeout]).then(function () {
      page.revealWaitOver = true;
      afterFrames(function () {
        root.dataset.authStartup = "ready";
        main.removeAttribute("aria-busy");
        if (!page.busy) focusView();
        announce();
      });
    });
  };

  //==========================================================================
  // Sign-in form.
  var userNameProblem = function (name) {
    var trimmed = name.trim();
    if (trimmed === "") return "Choose a username.";
    if (trimmed.indexOf("@") >= 0) return "Choose a username, not an email address.";
    if (Array.from(trimmed).length < 3) return "Use at least 3 characters for your username.";
    return "";
  };

  el.loginForm.addEventListener("submit", function (event) {
    event.preventDefault();
    if (page.busy || page.view === "welcome") return;
    clearError(el.feedback);
    var creating = page.step && page.creating;
    var automatic = creatingAutomatic();
    if (creating && !automatic) {
      var problem = userNameProblem(el.username.value);
      if (problem) return showSignInError(problem, el.username);
    }
    if (!automatic && el.username.value.trim() === "")
      return showSignInError("Enter your username or email.", el.username);
    if (!creating && el.password.value === "")
      return showSignInError("Enter your password.", el.password);
    if (creating && !el.nativeAgreed.checked)
      return showSignInError("Accept the terms to create your account.", el.nativeAgreed);

    var payload = { username: automatic ? "" : el.username.value.trim(), password: creating ? "" : el.password.value };
    if (page.step) {
      payload.action = creating ? "create" : "link";
      payload.accepted_terms = el.nativeAgreed.checked;
    }
    setBusy(true, "Signing in\u2026");
    if (!sendOrComplain("qormSignIn", payload)) setBusy(false);
  });

  //==========================================================================
  // Sign-up and reset forms.
  var submitAccountForm = function (event) {
    event.preventDefault();
    if (!page.inline || page.busy) return;
    clearError(el.accountFeedback);
    var signup = page.view === "signup";
    var form = signup ? el.signupForm : el.resetForm;
    if (signup) {
      var problem = userNameProblem(el.signupUsername.value);
      if (problem) return showAccountError(problem, el.signupUsername);
    }
    if (!form.reportValidity()) return;
    if (signup && el.signupPassword.value !== el.signupConfirm.value)
      return showAccountError("Passwords do not match. Enter the same password in both fields.", el.signupConfirm);
    saveDraft();
    setBusy(true, signup ? "Creating account\u2026" : "Sending reset link\u2026");
    var sent = sendOrComplain("qormAuthSubmit", {
      action: page.view,
      email: (signup ? el.accountEmail.value : el.resetEmail.value).trim(),
      username: el.signupUsername.value.trim(),
      password: signup ? el.signupPassword.value : "",
      agreed: el.accountAgreed.checked
    });
    if (!sent) setBusy(false);
  };
  el.signupForm.addEventListener("submit", submitAccountForm);
  el.resetForm.addEventListener("submit", submitAccountForm);

  //==========================================================================
  // Buttons.
  var leaveStep = function () {
    var was = page.step;
    page.step = page.creating = page.canCreate = page.automaticUsername = page.existingEmail = false;
    page.providerLabel = "";
    el.nativeAgreed.checked = false;
    return was;
  };

  all("[data-account-action]").forEach(function (button) {
    button.addEventListener("click", function () {
      if (page.busy) return;
      var action = button.getAttribute("data-account-action");
      endEntrance();
      clearError(el.feedback);
      if (page.step && action === "reset") {
        leaveStep();
        if (!sendOrComplain("qormBrowserSignIn", "cancel")) return;
      }
      if (page.inline && (action === "signup" || action === "reset"))
        return setView(action, true);
      if (action === "signup" || action === "reset")
        setBusy(true, action === "signup" ? "Opening sign up\u2026" : "Opening password reset\u2026");
      if (!sendOrComplain("qormAccountAction", action)) setBusy(false);
    });
  });

  [el.google, el.apple].forEach(function (button) {
    button.addEventListener("click", function () {
      if (page.busy || !page.browserSupported || page.offline || button.hidden) return;
      sendOrComplain("qormBrowserSignIn", button.getAttribute("data-provider"));
    });
  });

  el.browserCancel.addEventListener("click", function () {
    if (page.browserBusy) sendOrComplain("qormBrowserSignIn", "cancel");
  });
  el.nativeCancel.addEventListener("click", function () {
    if (!page.busy) sendOrComplain("qormBrowserSignIn", "cancel");
  });
  el.nativeMode.addEventListener("click", function () {
    if (page.busy || !page.step || !page.canCreate) return;
    page.creating = !page.creating;
    el.password.value = "";
    clearError(el.feedback);
    renderNativeAccount();
    setBusy(false);
    if (creatingAutomatic()) el.nativeAgreed.focus();
    else el.username.focus();
  });
  all("[data-view-target]").forEach(function (button) {
    button.addEventListener("click", function () {
      if (!page.busy) setView(button.getAttribute("data-view-target"), true);
    });
  });
  el.accountBack.addEventListener("click", function () {
    if (!page.busy) setView(page.view === "reset" ? "signin" : "welcome", true);
  });
  el.emailSignin.addEventListener("click", function () {
    if (!page.busy) setView("signin", true);
  });
  el.passwordToggle.addEventListener("click", function () {
    var show = el.password.type === "password";
    el.password.type = show ? "text" : "password";
    el.passwordToggle.setAttribute("aria-label", show ? "Hide password" : "Show password");
  });

  //==========================================================================
  // Typing.
  [el.username, el.password].forEach(function (field) {
    field.addEventListener("input", function () { clearError(el.feedback); });
  });
  [el.signupForm, el.resetForm].forEach(function (form) {
    form.addEventListener("input", function () { clearError(el.accountFeedback); });
  });
  [el.signupPassword, el.signupUsername, el.accountEmail].forEach(function (field) {
    field.addEventListener("input", refreshStrength);
  });
  [el.username, el.signupUsername, el.accountEmail, el.resetEmail, el.accountAgreed].forEach(function (field) {
    field.addEventListener(field.type === "checkbox" ? "change" : "input", saveDraft);
  });

  document.addEventListener("keydown", function (event) {
    if (event.key === "Tab" || event.key.indexOf("Arrow") === 0) root.dataset.input = "keyboard";
    endEntrance();
  }, true);
  document.addEventListener("pointerdown", function () {
    root.dataset.input = "pointer";
    endEntrance();
  }, true);
  footer.addEventListener("animationend", endEntrance);
  document.addEventListener("animationend", function (event) {
    event.target.classList.remove("shake");
  });
  document.addEventListener("visibilitychange", function () {
    if (document.visibilityState === "hidden") hidePassword();
    else announce();
  });

  //==========================================================================
  // The program's states.
  var actionMessages = {
    signin: "Signing in\u2026", signup: "Creating account\u2026", reset: "Sending reset link\u2026", checking: "Restoring your session\u2026"
  };

  var onAuthState = function (state) {
    state = state || {};
    if (state.reduceMotion === true) {
      page.reduceMotion = true;
      endEntrance();
      root.dataset.reduceMotion = "true";
    }
    var wasRestoring = page.restoring;
    page.restoring = state.busy === true && state.action === "checking";
    section.hidden = page.restoring;
    footer.hidden = page.restoring;
    el.sessionRestore.hidden = !page.restoring;
    setTitle();
    if (page.restoring && document.activeElement) document.activeElement.blur();
    page.offline = state.offline === true;
    page.inline = state.inline === true;

    if (!page.hydrated) {
      page.hydrated = true;
      var draft = state.draft || {};
      var name = typeof draft.username === "string" ? draft.username : "";
      var email = typeof draft.email === "string" ? draft.email : "";
      el.username.value = el.signupUsername.value = name;
      el.accountEmail.value = el.resetEmail.value = email;
      el.accountAgreed.checked = draft.agreed === true;
      var view = draft.view === "signup" || draft.view === "reset" ? draft.view : name !== "" ? "signin" : "welcome";
      setView(view, state.busy !== true);
    }

    setBusy(state.busy === true, actionMessages[state.action] || "Please wait\u2026");

    var message = typeof state.message === "string" ? state.message : "";
    if (message !== "" && !page.busy) {
      if (state.success === true) {
        el.loginForm.hidden = el.signupForm.hidden = el.resetForm.hidden = true;
        el.signinLinks.hidden = el.accountBack.hidden = true;
        section.dataset.complete = "true";
        el.completionTitle.textContent = state.action === "signup" ? "Account created" : "Check your inbox";
        el.completionMessage.textContent = message;
        el.complete.hidden = false;
        el.password.value = el.signupPassword.value = el.signupConfirm.value = "";
        el.completionBack.focus();
      }
      else if (inSignInViews()) showSignInError(message);
      else showAccountError(message);
    }
    if (wasRestoring && !page.restoring && !page.busy) focusView();
    reveal();
  };

  var onSignInResult = function (result) {
    result = result || {};
    if (result.status === "success") {
      el.password.value = "";
      el.passwordField.hidden = true;
      page.busy = true;
      el.signinSubmit.textContent = "Signed in";
      el.progress.textContent = "Signed in. Opening QORM.";
      return;
    }
    setBusy(false);
    if (result.status === "error") {
      showSignInError(result.message || "Could not sign in. Please try again.");
      if (!el.passwordField.hidden) el.password.focus();
    }
  };

  var onBrowserState = function (state) {
    state = state || {};
    var status = state.status;
    var message = typeof state.message === "string" ? state.message : "";
    endEntrance();
    page.browserBusy = status === "starting" || status === "waiting" || status === "exchanging";

    if (status === "account") {
      page.automaticUsername = state.automatic_username === true;
      if (!page.step) page.creating = state.can_create === true && page.automaticUsername;
      page.step = true;
      page.canCreate = state.can_create === true;
      page.existingEmail = !page.canCreate && state.existing_email === true;
      page.providerLabel = state.provider === "google" ? "Google" : state.provider === "apple" ? "Apple" : "";
      setView("signin", false);
    }
    else if (status === "idle" || status === "error" || status === "starting") {
      if (leaveStep()) setView("welcome", false);
    }

    renderNativeAccount();
    el.browserPanel.hidden = !page.browserBusy;
    el.loginForm.hidden = page.browserBusy || !inSignInViews();
    el.signinLinks.hidden = page.browserBusy || page.step || !inSignInViews();
    el.browserMessage.textContent = status === "starting" ? "Opening browser sign-in\u2026"
      : message || "Finish signing in in your browser. QORM will continue automatically.";
    setBusy(page.browserBusy, "Waiting for browser\u2026");

    var firstProvider = [el.apple, el.google].filter(function (b) { return !b.hidden; }).sort(function (a, b) {
      return a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : 1;
    })[0];
    if (page.browserBusy) {
      el.password.value = "";
      el.browserCancel.focus();
    }
    else if (status === "account") {
      el.password.value = "";
      if (message) showSignInError(message);
      else clearError(el.feedback);
      if (creatingAutomatic()) el.nativeAgreed.focus();
      else el.username.focus();
    }
    else {
      if (status === "error" && message) showSignInError(message);
      (firstProvider || el.signinSubmit).focus();
    }
  };

  var onProviders = function (answer) {
    answer = answer || {};
    if (!page.providersAnswered) {
      page.providersAnswered = true;
      releaseProviders();
      // Shown without provider buttons, the page does not change under the user.
      if (page.revealWaitOver) return;
    }
    page.offered = { google: answer.google === true, apple: answer.apple === true };
    renderNativeAccount();
  };

  //==========================================================================
  // Start-up.
  var platform = startValue("qormAuthPlatform");
  if (typeof platform !== "string" || platform === "")
    platform = /mac/i.test(navigator.platform || "") ? "macos" : "windows";
  section.dataset.platform = platform;
  if (platform === "macos") el.providers.insertBefore(el.apple, el.google);
  if (startValue("browserSignInTest") === true) {
    el.providers.dataset.test = "true";
    el.google.querySelector(".provider-label").textContent = "Test Google handoff";
    el.apple.querySelector(".provider-label").textContent = "Test Apple handoff";
  }
  var version = startValue("pluginVersion");
  if (version !== undefined && version !== null && version !== "") el.version.textContent = "Version " + version;

  root.dataset.input = "pointer";
  section.dataset.entrance = "true";
  body.dataset.entrance = "true";
  setView("welcome", false);
  if (systemReducedMotion.matches) endEntrance();
  el.google.hidden = el.apple.hidden = true;

  if (backend) {
    backend.addEventListener("qormAuthState", onAuthState);
    backend.addEventListener("qormSignInResult", onSignInResult);
    backend.addEventListener("qormBrowserSignInState", onBrowserState);
    backend.addEventListener("qormBrowserSignInProviders", onProviders);
  }
  send("qormAuthReady", {});
  if (!page.requiresState) reveal();
})();
