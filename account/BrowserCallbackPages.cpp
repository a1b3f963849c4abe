/*
 * Builds the complete HTTP response, header and HTML body, that the browser gets at the end of a
 * sign-in attempt. browserCallbackResponse picks the status line and body for the answer, then
 * writes a header whose content policy has to agree with what the page contains. The pages are
 * self-contained, with style and image inlined, because the policy blocks outside resources. The
 * nonce ties the one inline script to that policy.
 */
#include "account/BrowserCallbackPages.h"

#include "account/BrowserTokens.h"
#include "account/SignInWordmark.h"

namespace qorm
{
namespace
{
const char* const notCompletedText = "Return to QORM and try again, or sign in with your password.";

const char* const pageStyle =
    ":root{color-scheme:dark}"
    "*{box-sizing:border-box}"
    "html,body{margin:0;min-height:100%}"
    "body{display:flex;align-items:center;justify-content:center;min-height:100vh;padding:48px 24px;"
    "background:#111317;color:#f4f3f7;font-family:-apple-system,BlinkMacSystemFont,\"Segoe UI\",sans-serif;line-height:1.6}"
    "main{width:100%;max-width:400px}"
    ".brand{margin-bottom:40px}"
    ".wordmark{display:block;width:116px;height:auto}"
    "h1{margin:0;font-size:28px;font-weight:600;line-height:1.25;letter-spacing:-0.035em}"
    "p{margin:12px 0 0;font-size:15px;color:#b4b2bf}"
    "a{color:#c3a4f4}"
    "button{margin-top:24px;padding:10px 18px;border:1px solid #5b5668;border-radius:8px;background:transparent;color:#f4f3f7;font:inherit}"
    "button:hover{border-color:#c3a4f4}"
    ".status{margin-top:16px;padding-top:16px;border-top:1px solid #5b5668;font-size:13px;color:#b4b2bf}"
    ".mark{width:40px;height:40px;margin-bottom:24px;border-radius:50%;border:2px solid #c3a4f4}";

// The ampersand must be replaced first. Done last, it would turn the "&lt;" made from "<" into
// "&amp;lt;", which shows as text.
juce::String escapeHtml (const juce::String& text)
{
    // Attributes are double-quoted, so apostrophes in the texts stay as they are.
    return text.replace ("&", "&amp;").replace ("<", "&lt;").replace (">", "&gt;").replace ("\"", "&quot;");
}

// The body of a plain redirect, seen only if the browser does not follow the Location header; the
// link then leads to the same address.
juce::String linkPage (const juce::String& completionAddress)
{
    return "<!DOCTYPE html><html lang=\"en\"><head><meta name=\"referrer\" content=\"no-referrer\">"
           "<title>Return to QORM</title></head><body><p><a href=\"" + escapeHtml (completionAddress)
           + "\">Return to QORM</a></p></body></html>";
}

juce::String resultPage (const juce::String& heading, const juce::String& text, const juce::String& nonce)
{
    // The image travels inside the page as base64, which matches the policy's "img-src data:"; a
    // separate image request would find no listener once the callback is done.
    const auto png = signInWordmarkPng();

    juce::String page;
    page << "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">\n"
         << "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\"><title>QORM sign-in</title>\n"
         << "<style>" << pageStyle << "</style></head><body><main><div class=\"brand\">"
         << "<img class=\"wordmark\" width=\"116\" height=\"39\" alt=\"QORM\" src=\"data:image/png;base64,"
         << juce::Base64::toBase64 (png.getData(), png.getSize()) << "\"></div>"
         << "<h1>" << escapeHtml (heading) << "</h1><p>" << escapeHtml (text) << "</p>";

    // The nonce goes into the markup unescaped, so it must have the form of a token. The script
    // replaces the current history entry with the bare path, which removes the query with its code
    // and state from the address bar. Without a valid nonce the page is sent without the script
    // and is otherwise the same.
    if (isValidBrowserToken (nonce))
        page << "<script nonce=\"" << nonce << "\">history.replaceState(null,'',location.pathname);</script>";

    page << "</main></body></html>";
    return page;
}
} // namespace

std::string browserCallbackResponse (BrowserCallbackAnswer answer,
                                     const juce::String& completionAddress,
                                     const juce::String& nonce)
{
    juce::String statusLine, body;
    bool redirects = false;

    // Three answers redirect to the same completion address. signedIn carries only a link as its
    // body, while the two account steps carry full instructions in case the redirect is not
    // followed.
    switch (answer)
    {
        case BrowserCallbackAnswer::signedIn:
            statusLine = "HTTP/1.1 303 See Other";
            redirects = true;
            body = linkPage (completionAddress);
            break;
        // 303 makes the browser fetch the new address with GET, and the callback address with its
        // query gives way to the completion address.
        case BrowserCallbackAnswer::accountCreation:
            statusLine = "HTTP/1.1 303 See Other";
            redirects = true;
            body = resultPage ("You're almost there",
                               "Head back to QORM to accept the terms and create your account. You can close this tab.", nonce);
            break;
        case BrowserCallbackAnswer::accountConfirmation:
            statusLine = "HTTP/1.1 303 See Other";
            redirects = true;
            body = resultPage ("You're almost there", "Head back to QORM to confirm your account. You can close this tab.", nonce);
            break;
        case BrowserCallbackAnswer::denied:
            statusLine = "HTTP/1.1 200 OK";
            body = resultPage ("Sign-in canceled", "Return to QORM when you're ready to try again.", nonce);
            break;
        case BrowserCallbackAnswer::notCompleted:
            statusLine = "HTTP/1.1 200 OK";
            body = resultPage ("Sign-in wasn't completed", notCompletedText, nonce);
            break;
        // The page is the same as for notCompleted, so only the 400 status tells that the request
        // itself was refused.
        case BrowserCallbackAnswer::rejected:
            statusLine = "HTTP/1.1 400 Bad Request";
            body = resultPage ("Sign-in wasn't completed", notCompletedText, nonce);
            break;
    }

    // Only a token may stand in the header; a failed random source leaves it empty.
    const auto headerNonce = isValidBrowserToken (nonce) ? nonce : juce::String();

    juce::String head;
    head << statusLine << "\r\n";
    // Here the address stands as it is, since HTML escaping would alter a URL containing "&";
    // linkPage escapes its own copy.
    if (redirects)
        head << "Location: " << completionAddress << "\r\n";
    // The policy starts from 'none' and opens only what the pages use: data images, inline style
    // and the script with this nonce. The header nonce must equal the one in the script tag or the
    // browser won't run it. Content-Length counts UTF-8 bytes, not characters, so a two-byte
    // character adds 2; a smaller figure would cut the page short. The empty line at the end
    // separates header from body.
    head << "Content-Type: text/html; charset=utf-8\r\n"
         << "Cache-Control: no-store\r\n"
         << "Referrer-Policy: no-referrer\r\n"
         << "X-Content-Type-Options: nosniff\r\n"
         << "Content-Security-Policy: default-src 'none'; img-src data:; script-src 'nonce-" << headerNonce
         << "'; style-src 'unsafe-inline'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'\r\n"
         << "Connection: close\r\n"
         << "Content-Length: " << juce::String ((juce::int64) body.getNumBytesAsUTF8()) << "\r\n"
         << "\r\n";

    // toStdString gives UTF-8, the same encoding the length was counted in.
    return (head + body).toStdString();
}
} // namespace qorm
