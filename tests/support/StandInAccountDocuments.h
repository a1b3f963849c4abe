#pragma once

#include "tests/support/StandInService.h"

#include <memory>
#include <string>
#include <vector>

namespace qorm::test
{
// The account documents of one account on a stand-in service (usually the account
// stand-in's http()):
//   GET and PATCH "/v1/account/audio-recovery", with the bearer token;
//   POST "/user/profile", "/user/profile/save" and "/user/previews", with the token
//   in the JSON body and no Authorization header.
// Every request is checked: method, JSON content type, the headers each endpoint asks
// for, and the body's keys and kinds. A wrong request is answered 400 (405 for the
// method) and noted in violations(); a wrong token gets 401 with the service's
// refusal. Scripted one-shot replies (http().enqueue) go before all that.
class StandInAccountDocuments
{
public:
    static constexpr const char* recoveryPath = "/v1/account/audio-recovery";
    static constexpr const char* profilePath = "/user/profile";
    static constexpr const char* profileSavePath = "/user/profile/save";
    static constexpr const char* previewsPath = "/user/previews";

    StandInAccountDocuments (StandInService& http, std::string accessToken);
    ~StandInAccountDocuments();

    // The "audio_recovery" object as JSON text. A PATCH whose "expected_revision" is
    // its "revision" sets "enabled" and raises the revision; another revision is
    // answered 409.
    void setAudioRecovery (const std::string& json);
    std::string audioRecovery() const;

    struct Profile
    {
        std::string artistName = "Ada Lovelace";
        std::string photo;                 // empty or a PNG data URL
        std::string generatedUsername;     // "true", "false", or empty: not sent
    };
    // A save stores the artist name and photo as sent.
    void setProfile (const Profile& profile);
    Profile profile() const;

    struct Access
    {
        bool discover = true, voices = true, showPreviews = false;
        std::string featuresJson = R"(["early-voices"])";
        std::string discoverDocumentJson = R"({"sections": []})";
    };
    // A request with "show_previews" stores the choice.
    void setAccess (const Access& access);
    Access access() const;

    // While held, answers wait until the service's releaseStalls() (at most a minute);
    // a change is already stored when its answer starts to wait.
    void holdReplies (bool hold);

    std::vector<std::string> violations() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace qorm::test
