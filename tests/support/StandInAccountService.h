#pragma once

#include "tests/support/StandInService.h"

#include <memory>
#include <string>
#include <vector>

namespace qorm::test
{
// The account requests: POST "/login", "/info", "/register" (sign-up) and
// "/forgot-password" (password reset).
enum class AccountEndpoint { login, info, signUp, passwordReset };

// One way "/login" or "/info" lets a request down.
struct AccountFault
{
    enum class Kind
    {
        refusedWithJson,   // 401 with a JSON refusal ({"status": "error", "message": ...})
        refusedWithHtml,   // 401 with an HTML page, as a proxy in front would send
        status,            // the status with a small JSON body
        sized,             // 200 with a JSON object of exactly `bytes` bytes
        truncatedBody,     // the whole body announced, half of it sent, then a reset
        dropped            // the connection closes before a status line
    };

    Kind kind = Kind::status;
    int status = 503;
    size_t bytes = 0;
    std::string message = "invalid username or password";   // for refusedWithJson

    static AccountFault refusedWithJson (std::string message = "invalid username or password");
    static AccountFault refusedWithHtml();
    static AccountFault withStatus (int status);
    static AccountFault ofSize (size_t bytes);                // 1048577: one byte over the client's cap
    static AccountFault truncated();
    static AccountFault droppedConnection();
};

// The one account the stand-in knows.
struct StandInAccount
{
    std::string userName = "singer";
    std::string password = "correct horse battery";
    std::string accessToken = "tok-7f3a9c1e55d04b2b";
    std::string uid = "acct-1001";
    std::vector<std::string> models { "Aria", "Baritone One" };
    long long balance = 120;
    std::string processingPolicyJson = R"({"max_seconds": 90})";   // empty: the reply has none
};

// The service's account requests on the loopback stand-in: "/login" checks the
// user name and password of its JSON body and answers with the token, "/info"
// checks user name and token and answers with balance, models and the processing
// policy; a wrong pair is refused with 401 and the service's message. "/register"
// and "/forgot-password" answer a JSON object body with {"status": "success"} (the
// service tells nobody whether an address has an account). Scripted replies and
// faults go before that, in order. A test tool only.
class StandInAccountService
{
public:
    StandInAccountService();
    ~StandInAccountService();

    StandInService& http() noexcept;
    std::string baseUrl() const;

    StandInAccount account() const;
    // The service's record changes, as when it renews the token: requests carrying
    // the old one are refused from now on.
    void setAccount (const StandInAccount& account);

    void failNext (AccountEndpoint endpoint, const AccountFault& fault, int times = 1);
    void replyNext (AccountEndpoint endpoint, int status, std::string body, std::string contentType = "application/json");

    std::vector<RecordedRequest> requests (AccountEndpoint endpoint) const;

    // A JSON object text of exactly `bytes` bytes: the members given (without
    // braces, may be empty) and a padding member.
    static std::string jsonObjectOfSize (size_t bytes, const std::string& members);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace qorm::test
