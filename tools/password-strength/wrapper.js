// The page's password-strength estimator: zxcvbn-ts with the common and English
// dictionaries, exposed as the global QormPasswordStrength.
import { ZxcvbnFactory } from "@zxcvbn-ts/core";
import * as common from "@zxcvbn-ts/language-common";
import * as en from "@zxcvbn-ts/language-en";

const labels = ["Very weak", "Weak", "Fair", "Good", "Strong"];

const zxcvbn = new ZxcvbnFactory({
  dictionary: { ...common.dictionary, ...en.dictionary },
  graphs: common.adjacencyGraphs,
  translations: {
    ...en.translations,
    warnings: { ...en.translations.warnings, userInputs: "Avoid using your username or email in your password." },
  },
  maxLength: 128,
});

function userInputs(userName, email) {
  const inputs = [userName, email].filter(Boolean);
  if (email)
    inputs.push(...email.split(/[@._+-]/).filter(Boolean));
  return inputs;
}

function passwordStrength(password, options) {
  const opts = options || {};
  const minimum = opts.minLength || 8;
  if (!password)
    return null;
  if ([...password].length < minimum)
    return { score: 0, label: "Too short", guidance: "Use at least " + minimum + " characters." };

  const result = zxcvbn.check(password, userInputs(opts.username || "", opts.email || ""));
  const guidance = result.feedback.warning || result.feedback.suggestions[0] || "Use this password only for your QORM account.";
  return { score: result.score, label: labels[result.score], guidance };
}

globalThis.QormPasswordStrength = { passwordStrength };
