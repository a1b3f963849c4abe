/*
 * Checks an untrusted-shape query and rebuilds it from known members alone, so a member not named
 * here is dropped rather than passed on. One bad member makes the whole result void; absent ones
 * get a default or are left out.
 */
#include "catalog/CatalogQuery.h"

#include "core/JsonValues.h"

namespace qorm
{
namespace
{
// The length is counted in characters, not in UTF-8 bytes.
bool isTextUpTo (const juce::var& value, int maxLength)
{
    return value.isString() && value.toString().length() <= maxLength;
}

// A list of short texts; void when any element is not one.
juce::var readTextList (const juce::var& value)
{
    const auto* list = value.getArray();
    // An empty list passes and comes back as an empty array, which the caller can tell from void.
    if (list == nullptr || list->size() > CatalogQueryLimits::maxFilterValues)
        return {};
    juce::Array<juce::var> texts;
    for (const auto& element : *list)
    {
        if (! isTextUpTo (element, CatalogQueryLimits::maxFilterLength))
            return {};
        texts.add (element.toString());
    }
    return texts;
}
} // namespace

juce::var parseCatalogQuery (const juce::var& query)
{
    if (! isJsonObject (query))
        return {};

    auto* parsed = new juce::DynamicObject();
    // The var takes ownership at once, so each early return below frees the object.
    juce::var result (parsed);

    const auto& page = memberValue (query, "page");
    // Out of range is refused, not clamped: page 0 voids the query, while no page means 1.
    if (page.isVoid())
        parsed->setProperty ("page", 1);
    else if (isIntegerInRange (page, 1, CatalogQueryLimits::maxPage))
        parsed->setProperty ("page", (int) page);
    else
        return {};

    const auto& pageSize = memberValue (query, "pageSize");
    if (pageSize.isVoid())
        parsed->setProperty ("pageSize", CatalogQueryLimits::defaultPageSize);
    else if (isIntegerInRange (pageSize, 1, CatalogQueryLimits::maxPageSize))
        parsed->setProperty ("pageSize", (int) pageSize);
    else
        return {};

    const auto& search = memberValue (query, "search");
    if (search.isVoid())
        parsed->setProperty ("search", juce::String());
    else if (isTextUpTo (search, CatalogQueryLimits::maxSearchLength))
        parsed->setProperty ("search", search.toString());
    else
        return {};

    for (const auto* flag : { "featured", "favorites" })
    {
        const auto& value = memberValue (query, flag);
        // An absent flag stays absent, whereas a given false is sent on as false.
        if (value.isVoid())
            continue;
        if (! value.isBool())
            return {};
        parsed->setProperty (flag, (bool) value);
    }

    for (const auto* text : { "sort", "modelName" })
    {
        const auto& value = memberValue (query, text);
        if (value.isVoid())
            continue;
        if (! isTextUpTo (value, CatalogQueryLimits::maxFilterLength))
            return {};
        parsed->setProperty (text, value.toString());
    }

    for (const auto* listName : { "tags", "mics" })
    {
        const auto& value = memberValue (query, listName);
        if (value.isVoid())
            continue;
        // Void here means a bad element or too many of them, since an absent list was skipped
        // above.
        auto list = readTextList (value);
        if (list.isVoid())
            return {};
        parsed->setProperty (listName, list);
    }
    return result;
}
} // namespace qorm
