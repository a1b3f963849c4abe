/*
 * Works out the API and site addresses independently on each request: the built-in default first,
 * then the settings file, then the environment, where a later source replaces an address only if
 * it has an http or https scheme and a domain. Addresses given to setServiceAddresses bypass all
 * of this until they are reset. One mutex guards both that override and the remembered file
 * reading, so calls may come from several threads.
 */
#include "core/ServiceAddresses.h"

#include "core/JsonValues.h"

#include "platform/AppFolders.h"

#include <mutex>
#include <optional>

namespace qorm
{
namespace
{
std::mutex addressMutex;
std::optional<ServiceAddresses> overridden;

// The settings file is read again only when it changes, not on every request.
struct FileReading
{
    juce::String path;
    juce::Time modified;
    juce::int64 size = -1;
    juce::String api, site;
};
FileReading lastReading;

// apiUrl joins base and path as plain text, so a slash left on the base would double the one that
// starts the path.
juce::String withoutTrailingSlash (juce::String s)
{
    s = s.trim();
    while (s.endsWithChar ('/'))
        s = s.dropLastCharacters (1);
    return s;
}

bool isUsableBase (const juce::String& s)
{
    const juce::URL url (s);
    const auto scheme = url.getScheme().toLowerCase();
    return (scheme == "https" || scheme == "http") && url.getDomain().isNotEmpty();
}
} // namespace

ServiceAddresses defaultServiceAddresses()
{
    return { "https://api.qorm.app", defaultSiteAddress };
}

ServiceAddresses serviceAddresses()
{
    auto result = defaultServiceAddresses();
    const auto file = platform::userDataFolder().getChildFile ("service-addresses.json");
    {
        const std::lock_guard<std::mutex> guard (addressMutex);
        // The override is returned as it was set, without the isUsableBase test, so an empty
        // address stays empty.
        if (overridden)
            return *overridden;

        if (file.existsAsFile())
        {
            const auto modified = file.getLastModificationTime();
            const auto size = file.getSize();
            if (lastReading.path != file.getFullPathName() || lastReading.modified != modified || lastReading.size != size)
            {
                const auto doc = parseJsonDocument (file.loadFileAsString());
                // Stored whatever the document holds, so a file without usable addresses is also
                // parsed once per change.
                lastReading = { file.getFullPathName(), modified, size,
                                withoutTrailingSlash (doc.getProperty ("api", {}).toString()),
                                withoutTrailingSlash (doc.getProperty ("site", {}).toString()) };
            }
            if (isUsableBase (lastReading.api))  result.api = lastReading.api;
            if (isUsableBase (lastReading.site)) result.site = lastReading.site;
        }
    }

    // Read outside the lock, since nothing shared is touched from here on.
    const auto envApi = withoutTrailingSlash (juce::SystemStats::getEnvironmentVariable ("QORM_API_BASE", {}));
    const auto envSite = withoutTrailingSlash (juce::SystemStats::getEnvironmentVariable ("QORM_SITE_BASE", {}));
    if (isUsableBase (envApi))  result.api = envApi;
    if (isUsableBase (envSite)) result.site = envSite;

    return result;
}

void setServiceAddresses (const ServiceAddresses& a)
{
    const std::lock_guard<std::mutex> guard (addressMutex);
    overridden = ServiceAddresses { withoutTrailingSlash (a.api), withoutTrailingSlash (a.site) };
}

void resetServiceAddresses()
{
    const std::lock_guard<std::mutex> guard (addressMutex);
    overridden.reset();
}

juce::URL apiUrl (const juce::String& path)
{
    return juce::URL (serviceAddresses().api + path);
}
} // namespace qorm
