/*
 * Exercises a byte cache that is bounded both by entry count and by total bytes. The tests store
 * blocks under string keys with a finished sample count, then read them back through lookup, which
 * also marks the key as used. That use order decides which key is evicted, so the order of stores
 * and lookups within a test is part of what it checks. Sizes, entry counts and the use counter
 * show what each call changed. The last test shares one cache between four threads and reads the
 * totals after they have joined.
 */
#include "timeline/TimelineWaveformCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace qorm
{
namespace
{
// Follows the cache's own budget. The quarter-block test needs it divisible by four to fill the
// cache exactly.
constexpr int64_t mib16 = TimelineWaveformCache::byteBudget;

juce::MemoryBlock bytesOf (size_t size, char fill)
{
    juce::MemoryBlock block (size);
    block.fillWith ((uint8_t) fill);
    return block;
}

juce::String keyOf (int i) { return "clip-" + juce::String (i).paddedLeft ('0', 3); }

TEST (WaveformCache, StoresThatCannotBeKeptChangeNothing)
{
    struct Case
    {
        const char* what;
        juce::String key;
        size_t size;
        int64_t samples;
    };
    const Case cases[] = {
        { "empty key", "", 10, 100 },
        { "empty block", "a", 0, 100 },
        { "block over the budget", "a", (size_t) mib16 + 1, 100 },
        { "no samples finished", "a", 10, 0 },
        { "negative samples", "a", 10, -5 },
    };
    for (const auto& c : cases)
    {
        // A fresh cache per case, so the counter of 1 can come only from storing "kept"; a refused
        // store must not count as a use.
        TimelineWaveformCache cache;
        cache.store ("kept", bytesOf (8, 'k'), 10);
        cache.store (c.key, bytesOf (c.size, 'x'), c.samples);
        EXPECT_EQ (cache.getNumEntries(), 1u) << c.what;
        EXPECT_EQ (cache.getTotalBytes(), 8) << c.what;
        EXPECT_EQ (cache.getUseCounter(), 1) << c.what;
        EXPECT_FALSE (cache.contains (c.key)) << c.what;
    }
}

TEST (WaveformCache, OnlyAnOverviewOfMoreSamplesReplacesTheStoredOne)
{
    TimelineWaveformCache cache;
    cache.store ("a", bytesOf (100, 'a'), 1000);
    cache.store ("b", bytesOf (50, 'b'), 1000);

    // An equal count and a lower one both leave the 100 bytes of "a" in place, so the total stays
    // 100 + 50.
    for (const int64_t samples : { 1000, 999 })
    {
        cache.store ("a", bytesOf (10, 'z'), samples);
        EXPECT_EQ (cache.lookup ("a"), bytesOf (100, 'a')) << samples;
        EXPECT_EQ (cache.getTotalBytes(), 150);
    }

    // One sample more is enough, even with a smaller block: 150 - 100 + 30 = 80 bytes.
    cache.store ("a", bytesOf (30, 'n'), 1001);
    EXPECT_EQ (cache.lookup ("a"), bytesOf (30, 'n'));
    EXPECT_EQ (cache.getTotalBytes(), 80);
    EXPECT_EQ (cache.getNumEntries(), 2u);
}

TEST (WaveformCache, TheLeastUsedKeyGoesWhenTheEntriesOverflow)
{
    TimelineWaveformCache cache;
    for (int i = 0; i < TimelineWaveformCache::maxEntries; ++i)
        cache.store (keyOf (i), bytesOf (4, 'x'), 10);

    // Touching keeps a key: 0 by a store that keeps its data, 1 by a lookup.
    cache.store (keyOf (0), bytesOf (4, 'y'), 5);
    EXPECT_FALSE (cache.lookup (keyOf (1)).isEmpty());

    // After the two touches the order from least used is 2, 3, ... 63, 0, 1, so the 65th key
    // pushes out 2.
    cache.store (keyOf (64), bytesOf (4, 'n'), 10);
    EXPECT_EQ (cache.getNumEntries(), 64u);
    EXPECT_TRUE (cache.contains (keyOf (0)));
    EXPECT_TRUE (cache.contains (keyOf (1)));
    EXPECT_FALSE (cache.contains (keyOf (2)));
    EXPECT_TRUE (cache.contains (keyOf (64)));
    EXPECT_EQ (cache.getTotalBytes(), 64 * 4);

    cache.store (keyOf (65), bytesOf (4, 'n'), 10);
    EXPECT_FALSE (cache.contains (keyOf (3)));
    EXPECT_TRUE (cache.contains (keyOf (64)));
}

TEST (WaveformCache, TheByteBudgetEvictsOldestFirstAndAcceptsOneFullBlock)
{
    TimelineWaveformCache cache;
    const auto quarter = (size_t) mib16 / 4;
    for (int i = 0; i < 4; ++i)
        cache.store (keyOf (i), bytesOf (quarter, 'q'), 10);
    EXPECT_EQ (cache.getTotalBytes(), mib16);

    // Dropping key 0 still leaves the total one byte over the budget, so key 1 goes too.
    cache.store (keyOf (4), bytesOf (quarter + 1, 'o'), 10);
    EXPECT_FALSE (cache.contains (keyOf (0)));
    EXPECT_FALSE (cache.contains (keyOf (1)));
    EXPECT_TRUE (cache.contains (keyOf (2)));
    EXPECT_EQ (cache.getTotalBytes(), 2 * (int64_t) quarter + (int64_t) quarter + 1);

    cache.store ("whole", bytesOf ((size_t) mib16, 'w'), 10);
    EXPECT_EQ (cache.getNumEntries(), 1u);
    EXPECT_TRUE (cache.contains ("whole"));
    EXPECT_EQ (cache.getTotalBytes(), mib16);
}

TEST (WaveformCache, LookupGivesACopyAndCountsOnlyHits)
{
    TimelineWaveformCache cache;
    cache.store ("a", bytesOf (16, 'a'), 10);
    const auto counter = cache.getUseCounter();

    EXPECT_TRUE (cache.lookup ("absent").isEmpty());
    EXPECT_TRUE (cache.lookup ("A").isEmpty()) << "keys match byte for byte";
    EXPECT_EQ (cache.getUseCounter(), counter);

    const auto copy = cache.lookup ("a");
    EXPECT_EQ (cache.getUseCounter(), counter + 1);
    // Replaces the entry while the earlier lookup's result is still held; 20 samples beat 10.
    cache.store ("a", bytesOf (16, 'b'), 20);
    EXPECT_EQ (copy, bytesOf (16, 'a'));
    EXPECT_EQ (cache.lookup ("a"), bytesOf (16, 'b'));
}

// Views of several instances may share one cache from different threads.
TEST (WaveformCache, StoresAndLookupsFromFourThreads)
{
    TimelineWaveformCache cache;
    std::atomic<bool> wrongBytes { false };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back ([&, t] {
            for (int i = 0; i < 400; ++i)
            {
                // 7 and 80 share no factor, so each thread visits all 80 keys five times in 400
                // rounds. That exceeds the 64 entries and forces evictions during the run.
                const auto key = keyOf ((i * 7 + t) % 80);
                // Every block of a key holds one byte value, whatever its size.
                cache.store (key, bytesOf ((size_t) (64 + i), (char) ((i * 7 + t) % 80)), 1 + i);
                // The key may be evicted or not yet stored; the block is then empty and the byte
                // check runs zero times.
                const auto got = cache.lookup (keyOf ((i + t * 13) % 80));
                for (size_t b = 0; b < got.getSize(); ++b)
                    if (got[b] != (char) ((i + t * 13) % 80))
                        wrongBytes = true;
            }
        });
    for (auto& thread : threads)
        thread.join();

    EXPECT_FALSE (wrongBytes.load());
    EXPECT_LE (cache.getNumEntries(), 64u);
    int64_t sum = 0;
    // Absent keys add zero, so the sum matches the total only if the byte count survived the
    // concurrent replacements and evictions.
    for (int k = 0; k < 80; ++k)
        sum += (int64_t) cache.lookup (keyOf (k)).getSize();
    EXPECT_EQ (sum, cache.getTotalBytes());
}
} // namespace
} // namespace qorm
