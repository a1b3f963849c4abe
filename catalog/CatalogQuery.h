#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
// The page's catalogue query, checked member by member: {page, pageSize, search} and
// the filters that were given (featured, sort, modelName, tags, mics, favorites).
// Void when the query is not an object or any member is out of range or of the
// wrong type; the object is the "query" a model display request sends.
struct CatalogQueryLimits
{
    static constexpr int maxPage = 1000000;
    static constexpr int maxPageSize = 100;
    static constexpr int defaultPageSize = 24;
    static constexpr int maxSearchLength = 256;
    static constexpr int maxFilterLength = 100;
    static constexpr int maxFilterValues = 50;
};

juce::var parseCatalogQuery (const juce::var& query);
} // namespace qorm
