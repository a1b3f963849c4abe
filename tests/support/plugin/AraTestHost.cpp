/*
 * Takes over a plug-in source, logs a violation for each required factory text that is null or
 * empty, and then hands out documents and unbound instances that refer back to this host, with
 * null standing for a failure.
 */
#include "tests/support/plugin/AraTestHost.h"

#include "tests/support/plugin/AraHostDocument.h"

#include <utility>

namespace qorm::test
{
// The factory is read through the member because source has already been moved from; this relies
// on plugIn being declared before factory.
AraTestHost::AraTestHost (std::unique_ptr<AraPlugInSource> source)
    : plugIn (std::move (source)), factory (plugIn->getFactory())
{
    // The ARA API requires these texts; hosts that validate the API stop at an empty one.
    if (const auto* record = factory.get())
        for (const auto& [field, text] : { std::pair { "plugInName", record->plugInName }, std::pair { "manufacturerName", record->manufacturerName },
                                           std::pair { "informationURL", record->informationURL }, std::pair { "version", record->version } })
            if (text == nullptr || *text == 0)
                log.violation (juce::String ("the factory's ") + field + " is empty");
}

AraTestHost::~AraTestHost() = default;

std::unique_ptr<AraHostDocument> AraTestHost::createDocument (const juce::String& name)
{
    auto document = std::make_unique<AraHostDocument> (*this, name);
    // A document that did not open is destroyed here, so callers only need to test for null.
    if (! document->isOpen())
        return nullptr;
    return document;
}

std::unique_ptr<AraHostInstance> AraTestHost::createUnboundInstance (const juce::String& name)
{
    auto processor = plugIn->createInstance (48000.0, 512);
    if (processor == nullptr)
        return nullptr;
    return std::make_unique<AraHostInstance> (*this, std::move (processor), nullptr, name);
}
} // namespace qorm::test
