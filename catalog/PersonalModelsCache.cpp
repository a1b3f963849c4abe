/*
 * Turns the cache into a JSON object in which models is always an array; the owner is left out.
 */
#include "catalog/PersonalModelsCache.h"

#include "core/JsonValues.h"

namespace qorm
{
juce::var PersonalModelsCache::toJson() const
{
    auto result = new juce::DynamicObject();
    result->setProperty ("models", models.isArray() ? cloneJsonValue (models) : juce::var (juce::Array<juce::var>()));
    result->setProperty ("loading", loading);
    result->setProperty ("error", error);
    return juce::var (result);
}
} // namespace qorm
