/*
 * Tests the portrait cache together with the address rules, data-URL check and download code it
 * relies on. Most cache tests use a fake codec, whose images are just their bytes, and a scripted
 * fetcher that holds each load until the test completes it, so loads finish in a chosen order
 * without a network or threads. A request is checked, answered from the cache or queued, handed to
 * the fetcher, then stored and delivered through its completion. The download tests use a local
 * service and the real fetcher instead. The address rules depend on the configured service
 * addresses, so a ServiceAddressScope has to stay alive while they are consulted.
 */
#include "core/PortraitCache.h"
#include "core/PortraitSources.h"
#include "core/ServiceAddresses.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/ServiceAddressScope.h"
#include "tests/support/StandInService.h"

#include <juce_events/juce_events.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace qorm
{
namespace
{
using Image = PortraitCache::Image;
using test::ServiceAddressScope;

// Stands in for decoded pixels: the bytes the image was made from.
struct FakePixels final : Image::Content
{
    explicit FakePixels (juce::MemoryBlock b) : bytes (std::move (b)) {}
    const juce::MemoryBlock bytes;
};

// A null image gives "<null>", which a failed load can be recognised by; an empty string would
// look like an image without bytes.
juce::String bytesOf (const Image& image)
{
    auto* pixels = dynamic_cast<const FakePixels*> (image.get());
    return pixels != nullptr ? pixels->bytes.toString() : juce::String ("<null>");
}

// Gives the exact bytes, for PNG data whose zero bytes do not survive being read as text.
juce::MemoryBlock blockOf (const Image& image)
{
    auto* pixels = dynamic_cast<const FakePixels*> (image.get());
    return pixels != nullptr ? pixels->bytes : juce::MemoryBlock();
}

Image fakeImage (const juce::String& tag)
{
    return Image (std::make_shared<const FakePixels> (juce::MemoryBlock (tag.toRawUTF8(), tag.getNumBytesAsUTF8())));
}

// The first bytes of a PNG as the data-URL checks read them, then a tag and padding.
juce::MemoryBlock pngHeader (juce::uint32 width, juce::uint32 height, const juce::String& tag, size_t totalSize = 64)
{
    // The signature array also holds the first chunk's length, 13, so it is 12 bytes. "IHDR"
    // brings that to 16, width and height to 24, and the tag starts there. With an empty tag and
    // totalSize 32, eight zero bytes follow.
    juce::MemoryOutputStream out;
    const unsigned char signature[] = { 0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13 };
    out.write (signature, sizeof (signature));
    out.write ("IHDR", 4);
    // PNG stores its integers with the high byte first.
    out.writeIntBigEndian ((int) width);
    out.writeIntBigEndian ((int) height);
    out << tag;
    // Only pads: a tag that already passes totalSize is kept whole, and the block is then larger
    // than asked.
    while (out.getDataSize() < totalSize)
        out.writeByte (0);
    return out.getMemoryBlock();
}

juce::String dataUrlOf (const juce::MemoryBlock& bytes)
{
    return pngDataUrlPrefix + juce::Base64::toBase64 (bytes.getData(), bytes.getSize());
}

// Decoding keeps the bytes; encoding gives back a 128 x 128 header carrying them.
PortraitCache::Codec fakeCodec()
{
    PortraitCache::Codec codec;
    // Accepts any bytes, so in these tests a null image comes from a failed or dropped load and
    // not from decoding.
    codec.decode = [] (const juce::MemoryBlock& bytes) { return Image (std::make_shared<const FakePixels> (bytes)); };
    codec.encodePng = [] (const Image& image)
    {
        auto* pixels = dynamic_cast<const FakePixels*> (image.get());
        // The image's bytes become the tag of a valid header, so a portrait saved from "ada" can
        // be recognised by its content. A null image encodes to an empty block.
        return pixels == nullptr ? juce::MemoryBlock() : pngHeader (128, 128, pixels->bytes.toString());
    };
    return codec;
}

// Holds every fetch until the test completes it.
struct ScriptedFetcher
{
    struct Call
    {
        juce::String url;
        PortraitCache::Completion done;
    };

    // Holds the loads that were started and not yet completed, so its size is the number now
    // running.
    std::vector<Call> calls;

    PortraitCache::Fetcher fetcher()
    {
        // The lambda keeps a pointer to this object, which must therefore outlive each cache using
        // the fetcher.
        return [this] (const juce::String& url, const juce::StringArray&, PortraitCache::Completion done)
        {
            calls.push_back ({ url, std::move (done) });
        };
    }

    // Gives -1 both for a load that has not started and for one already completed.
    int indexOf (const juce::String& url) const
    {
        for (size_t i = 0; i < calls.size(); ++i)
            if (calls[i].url == url)
                return (int) i;
        return -1;
    }

    void complete (const juce::String& url, Image image)
    {
        const auto i = indexOf (url);
        ASSERT_GE (i, 0) << url;
        // The completion is taken out and its entry erased before it runs, because running it can
        // start the next waiting load. That appends to calls, which may move the entries and would
        // leave a reference into the vector dangling.
        auto done = std::move (calls[(size_t) i].done);
        calls.erase (calls.begin() + i);
        done (std::move (image));
    }
};

// The slash at the end matters: a root without one is refused.
const juce::String root = "https://qorm.app/portraits/";
juce::String urlFor (int i) { return root + "p" + juce::String (i) + ".png"; }

class PortraitCacheTest : public ::testing::Test
{
protected:
    // Members are destroyed in reverse order, so the cache goes first, while the fetcher it calls
    // and the addresses still exist.
    ServiceAddressScope addresses { { "https://api.qorm.app", "https://qorm.app" } };
    ScriptedFetcher fetch;
    std::shared_ptr<PortraitCache> cache = std::make_shared<PortraitCache> (fakeCodec(), fetch.fetcher());

    // Requests and delivers one image for the key.
    void load (const juce::String& key, const juce::String& url, const juce::String& tag)
    {
        // Works only while a load slot is free; a request left waiting would not be among the
        // fetcher's calls, and complete would report a failure.
        cache->request (key, url, { root });
        fetch.complete (url, fakeImage (tag));
    }
};
} // namespace

TEST (PortraitSources, WhichAddressesAreAllowed)
{
    const ServiceAddressScope addresses ({ "https://api.qorm.app", "https://qorm.app" });

    struct Case { juce::String url, prefix; bool allowed; };
    // A URL must lie below the prefix, and the prefix itself must belong to a service host or one
    // below it. Being below needs a dot: cdn.qorm.app passes, while evilqorm.app merely ends in
    // the same letters. Dot segments, queries, fragments, percent signs, backslashes, spaces and
    // control characters are refused, as are plain http, user names and a port the service does
    // not use.
    const Case cases[] = {
        { root + "x.png", root, true },
        { root + "sub/x.png", root, true },
        { "https://cdn.qorm.app/p/x.png", "https://cdn.qorm.app/p/", true },     // a host below the service's
        { "https://api.qorm.app/v1/x.png", "https://api.qorm.app/v1/", true },
        { root + "caf\xc3\xa9.png", root, true },                                  // other non-ASCII passes
        { root + "../x.png", root, false },
        { root + "./x.png", root, false },
        { root + "a/../../x.png", root, false },
        { root + "x.png?s=1", root, false },
        { root + "x.png#top", root, false },
        { root + "x%2e.png", root, false },
        { root + "x\\y.png", root, false },
        { root + "x y.png", root, false },
        { root + "x\x7f.png", root, false },
        { root, root, false },                                                      // ends with "/"
        { "https://user@qorm.app/portraits/x.png", "https://user@qorm.app/portraits/", false },
        { "http://qorm.app/portraits/x.png", "http://qorm.app/portraits/", false },
        { "HTTPS://qorm.app/portraits/x.png", "HTTPS://qorm.app/portraits/", false },
        { root + "x.png", "https://qorm.app/portraits", false },                   // prefix without "/"
        { "https://qorm.app/portraitsx.png", "https://qorm.app/portraits", false },
        { "https://evil.example/p/x.png", "https://evil.example/p/", false },      // page root elsewhere
        { "https://evilqorm.app/p/x.png", "https://evilqorm.app/p/", false },
        { "https://qorm.app.evil.example/p/x.png", "https://qorm.app.evil.example/p/", false },
        { "https://cdn.qorm.app:8443/p/x.png", "https://cdn.qorm.app:8443/p/", false },
        { "https:///x.png", "https:///", false },
        { "https://:443/x.png", "https://:443/", false },
    };

    // The matching prefix comes second in the list, so a root that does not fit must not end the
    // search.
    for (auto& c : cases)
        EXPECT_EQ (isAllowedPortraitUrl (c.url, { "https://elsewhere.example/", c.prefix }), c.allowed)
            << c.url << " under " << c.prefix;

    // With no roots given, nothing is allowed, not even an address on the service's own host.
    EXPECT_FALSE (isAllowedPortraitUrl (root + "x.png", {}));
}

TEST (PortraitSources, PlainHttpOnlyBelowALoopbackServiceAddress)
{
    {
        // Plain http is tied to the exact configured host and port: another port fails, and so
        // does localhost, although it commonly names the same machine.
        const ServiceAddressScope addresses ({ "http://127.0.0.1:4567", "https://qorm.app" });
        EXPECT_TRUE (isAllowedPortraitUrl ("http://127.0.0.1:4567/p/x.png", { "http://127.0.0.1:4567/p/" }));
        EXPECT_FALSE (isAllowedPortraitUrl ("http://127.0.0.1:9999/p/x.png", { "http://127.0.0.1:9999/p/" }));
        EXPECT_FALSE (isAllowedPortraitUrl ("http://localhost:4567/p/x.png", { "http://localhost:4567/p/" }));
        EXPECT_TRUE (isAllowedPortraitUrl (root + "x.png", { root }));
    }
    {
        // The service address itself is plain http here, but it is no loopback address, so that
        // does not make http acceptable.
        const ServiceAddressScope addresses ({ "http://qorm.test", "http://qorm.test" });
        EXPECT_FALSE (isValidPortraitUrl ("http://qorm.test/p/x.png"));
        EXPECT_FALSE (isAllowedPortraitUrl ("http://qorm.test/p/x.png", { "http://qorm.test/p/" }));
    }
}

TEST (PortraitSources, DataUrlMustCarryA128SquarePngHeader)
{
    const auto good = pngHeader (128, 128, "ok");
    EXPECT_EQ (pngBytesFromDataUrl (dataUrlOf (good)), good);

    // The block starts out zeroed; only the two bytes that open a JPEG are set.
    juce::MemoryBlock jpeg (64, true);
    static_cast<unsigned char*> (jpeg.getData())[0] = 0xFF;
    static_cast<unsigned char*> (jpeg.getData())[1] = 0xD8;

    struct Case { const char* label; juce::String text; };
    // The row with 32 bytes has a complete, correct header and fails on size alone. The one with
    // 98305 bytes is a single byte over the limit. Cutting one character leaves a Base64 text
    // whose length is no multiple of four.
    const Case refused[] = {
        { "64 x 64", dataUrlOf (pngHeader (64, 64, "small")) },
        { "128 x 64", dataUrlOf (pngHeader (128, 64, "flat")) },
        { "a JPEG", dataUrlOf (jpeg) },
        { "32 bytes", dataUrlOf (pngHeader (128, 128, "", 32)) },
        { "over 98304 bytes", dataUrlOf (pngHeader (128, 128, "", 98305)) },
        { "upper-case type", "data:image/PNG;base64," + dataUrlOf (good).fromFirstOccurrenceOf (",", false, false) },
        { "not Base64", juce::String (pngDataUrlPrefix) + "!!!!" },
        { "cut Base64", dataUrlOf (good).dropLastCharacters (1) },
        { "too long", dataUrlOf (good) + juce::String::repeatedString ("A", maxPngDataUrlLength) },
        { "empty", {} },
    };
    for (auto& c : refused)
        EXPECT_TRUE (pngBytesFromDataUrl (c.text).isEmpty()) << c.label;

    // The upper size limit is inclusive.
    EXPECT_EQ (pngBytesFromDataUrl (dataUrlOf (pngHeader (128, 128, "", 98304))).getSize(), 98304u);
}

TEST_F (PortraitCacheTest, OneLoadServesEveryKeyAskingForTheSameUrl)
{
    std::vector<juce::String> delivered;
    cache->request ("alto", urlFor (1), { root }, [&] (Image i) { delivered.push_back ("alto:" + bytesOf (i)); });
    cache->request ("bass", urlFor (1), { root }, [&] (Image i) { delivered.push_back ("bass:" + bytesOf (i)); });
    // The second request joins the load already running instead of starting its own.
    ASSERT_EQ (fetch.calls.size(), 1u);

    fetch.complete (urlFor (1), fakeImage ("one"));
    // Completions run in the order the requests were made.
    EXPECT_EQ (delivered, (std::vector<juce::String> { "alto:one", "bass:one" }));
    EXPECT_EQ (bytesOf (cache->findByKey ("alto")), "one");
    EXPECT_EQ (bytesOf (cache->findByKey ("bass")), "one");

    // Cached now: answered before request returns, with no new load.
    bool answered = false;
    // No load is completed after this call, so the flag can only be set by a completion that ran
    // inside request itself.
    cache->request ("tenor", urlFor (1), { root }, [&] (Image i) { answered = bytesOf (i) == "one"; });
    EXPECT_TRUE (answered);
    EXPECT_TRUE (fetch.calls.empty());
}

TEST_F (PortraitCacheTest, AtMostTwoLoadsRunAndAFullQueueDropsItsOldest)
{
    cache->request ("k1", urlFor (1), { root });
    cache->request ("k2", urlFor (2), { root });
    cache->request ("k3", urlFor (3), { root });
    // The third request waits, as both slots are taken.
    EXPECT_EQ (fetch.calls.size(), 2u);
    EXPECT_EQ (fetch.indexOf (urlFor (3)), -1);

    fetch.complete (urlFor (1), fakeImage ("one"));
    EXPECT_GE (fetch.indexOf (urlFor (3)), 0) << "the waiting load starts when a slot frees";

    // Two running (2, 3), then 32 waiting (4..35); one more drops the oldest waiting one.
    std::map<int, juce::String> outcomes;
    // This adds 33 requests to an empty queue that holds 32, so the last one, 36, pushes out 4.
    for (int i = 4; i <= 36; ++i)
        cache->request ("k" + juce::String (i), urlFor (i), { root }, [&outcomes, i] (Image image) { outcomes[i] = bytesOf (image); });

    // The dropped request is told at once, with a null image; the others have heard nothing
    // because they still wait.
    EXPECT_EQ (outcomes, (std::map<int, juce::String> { { 4, "<null>" } }));
    EXPECT_EQ (fetch.calls.size(), 2u);

    // A dropped load leaves nothing behind: asking again queues it afresh.
    fetch.complete (urlFor (2), fakeImage ("two"));
    // Waiting loads start oldest first, and with 4 gone the next in line is 5.
    EXPECT_EQ (fetch.calls.back().url, urlFor (5));
}

TEST_F (PortraitCacheTest, FailedLoadKeepsTheKeysLastGoodPortrait)
{
    load ("voice", urlFor (1), "first");

    std::vector<juce::String> delivered;
    cache->request ("voice", urlFor (2), { root }, [&] (Image i) { delivered.push_back (bytesOf (i)); });
    // A null image is how a fetcher reports failure.
    fetch.complete (urlFor (2), {});

    EXPECT_EQ (delivered, (std::vector<juce::String> { "<null>" }));
    // The key moves to a new portrait only when that one has arrived, so a failed load does not
    // blank what was shown before.
    EXPECT_EQ (bytesOf (cache->findByKey ("voice")), "first");
    EXPECT_TRUE (cache->find (urlFor (2)).isNull());

    // Nothing cached for the failed address, so a later request tries again.
    cache->request ("voice", urlFor (2), { root });
    // The failed call was removed when it completed, so one entry here means a new load was
    // started.
    EXPECT_EQ (fetch.calls.size(), 1u);
    fetch.complete (urlFor (2), fakeImage ("second"));
    EXPECT_EQ (bytesOf (cache->findByKey ("voice")), "second");
}

TEST_F (PortraitCacheTest, RefusedRequestsNeitherLoadNorAnswer)
{
    // A refused request never runs its completion, not even with a null image, so a caller must
    // not wait for one.
    bool answered = false;
    auto answer = [&] (Image) { answered = true; };

    cache->request ("", urlFor (1), { root }, answer);
    cache->request (juce::String::repeatedString ("k", 513), urlFor (1), { root }, answer);
    cache->request ("key", "https://evil.example/p/x.png", { "https://evil.example/p/" }, answer);
    // The address is fine but no root allows it.
    cache->request ("key", urlFor (1), {}, answer);
    cache->request ("key", juce::String ("data:image/jpeg;base64,AAAA"), {}, answer);

    EXPECT_FALSE (answered);
    EXPECT_TRUE (fetch.calls.empty());

    // A key of 512 characters is the longest accepted; the one above had 513.
    cache->request (juce::String::repeatedString ("k", 512), urlFor (1), { root }, answer);
    EXPECT_EQ (fetch.calls.size(), 1u);
}

TEST_F (PortraitCacheTest, KeepsThe32MostRecentImagesAnd64MostRecentKeys)
{
    // The 33rd image exceeds the limit of 32, and the one used longest ago, number 1, makes room.
    for (int i = 1; i <= 33; ++i)
        load ("k" + juce::String (i), urlFor (i), "img" + juce::String (i));

    EXPECT_TRUE (cache->find (urlFor (1)).isNull());
    EXPECT_EQ (bytesOf (cache->find (urlFor (2))), "img2");

    // A lookup counts as use: touching 2 makes 3 the next to go.
    load ("k34", urlFor (34), "img34");
    EXPECT_EQ (bytesOf (cache->find (urlFor (2))), "img2");
    // Without the lookups of 2, that image would have been the oldest and gone in place of 3.
    EXPECT_TRUE (cache->find (urlFor (3)).isNull());

    // Image 2 is cached, so these 64 requests are answered without loading and displace no image.
    // That k34 is no longer found is therefore due to the limit on keys alone.
    for (int i = 100; i < 164; ++i)
        cache->request ("many" + juce::String (i), urlFor (2), { root });
    EXPECT_TRUE (cache->findByKey ("k34").isNull()) << "older keys fall off past 64";
    EXPECT_EQ (bytesOf (cache->findByKey ("many163")), "img2");
}

TEST_F (PortraitCacheTest, CompletionsRunWithTheLockReleased)
{
    load ("voice", urlFor (1), "one");

    // Another thread must be able to use the cache while a completion runs; under the
    // lock it would block until the completion returned, so the wait would time out.
    auto otherThreadFinds = [this]
    {
        auto other = std::async (std::launch::async, [this] { return bytesOf (cache->find (urlFor (1))); });
        return other.wait_for (std::chrono::seconds (2)) == std::future_status::ready && other.get() == "one";
    };

    bool cachedAnswer = false, loadedAnswer = false;
    // Covers the two places a completion can run from: this one inside request, for a cached
    // image, and the next one when a load finishes.
    cache->request ("voice", urlFor (1), { root }, [&] (Image) { cachedAnswer = otherThreadFinds(); });
    cache->request ("bass", urlFor (2), { root }, [&] (Image) { loadedAnswer = otherThreadFinds(); });
    fetch.complete (urlFor (2), fakeImage ("two"));

    EXPECT_TRUE (cachedAnswer);
    EXPECT_TRUE (loadedAnswer);
}

TEST_F (PortraitCacheTest, ALoadEndingAfterTheCacheIsGoneIsIgnored)
{
    bool answered = false;
    cache->request ("voice", urlFor (1), { root }, [&] (Image) { answered = true; });
    // The fetcher still holds the load's completion, which must cope with the cache being gone and
    // must not call the requester either.
    cache.reset();

    fetch.complete (urlFor (1), fakeImage ("late"));
    EXPECT_FALSE (answered);
}

TEST_F (PortraitCacheTest, SavedPortraitRestoresIntoAFreshCache)
{
    load ("Ada - Studio", urlFor (1), "ada");
    const auto saved = cache->portraitJson ("Ada - Studio");
    ASSERT_TRUE (saved.isObject());
    EXPECT_EQ (saved["name"].toString(), "Ada - Studio");
    EXPECT_EQ (pngBytesFromDataUrl (saved["image"].toString()), pngHeader (128, 128, "ada"));

    // Goes through text, as a saved portrait would, rather than handing over the same object.
    const auto text = juce::JSON::toString (saved);
    auto fresh = std::make_shared<PortraitCache> (fakeCodec(), fetch.fetcher());

    fresh->restorePortrait (juce::JSON::parse (text), "Someone else");
    EXPECT_TRUE (fresh->findByKey ("Someone else").isNull()) << "the name must match the key";

    fresh->restorePortrait (juce::JSON::parse (text), "Ada - Studio");
    // The restored image consists of the encoded PNG's bytes, not the original "ada", because
    // decoding keeps whatever it is given.
    EXPECT_EQ (blockOf (fresh->findByKey ("Ada - Studio")), pngHeader (128, 128, "ada"));
    EXPECT_TRUE (fetch.calls.empty()) << "a restored portrait needs no load";
    EXPECT_TRUE (juce::JSON::toString (fresh->portraitJson ("Ada - Studio")).isNotEmpty());

    // An unknown or empty key gives void, so there is nothing to save.
    EXPECT_TRUE (cache->portraitJson ("nobody").isVoid());
    EXPECT_TRUE (cache->portraitJson ("").isVoid());
}

TEST_F (PortraitCacheTest, PortraitTooLargeToSaveGivesNothing)
{
    PortraitCache::Codec codec = fakeCodec();
    // One byte over the 98304 that the data-URL check accepts, so a portrait saved this way could
    // not be restored.
    codec.encodePng = [] (const Image&) { return pngHeader (128, 128, "", 98305); };
    auto big = std::make_shared<PortraitCache> (codec, fetch.fetcher());

    big->request ("voice", urlFor (1), { root });
    fetch.complete (urlFor (1), fakeImage ("x"));
    EXPECT_TRUE (big->portraitJson ("voice").isVoid());
}

TEST (PortraitDownload, FetchesFromTheLoopbackServiceOnTheBackgroundPool)
{
    test::StandInService service;
    const auto base = juce::String (service.baseUrl());
    // The service speaks plain http, which is allowed only because its loopback address is
    // configured as the service's.
    const ServiceAddressScope addresses ({ base, base });

    const std::string body = "pretend pixels";
    service.respond ("GET", "/portraits/a.png", test::Reply::bytes (200, body, "image/png"));

    auto cache = std::make_shared<PortraitCache> (fakeCodec());   // the pool-backed default fetcher
    juce::String delivered;
    bool done = false;
    cache->request ("voice", base + "/portraits/a.png", { base + "/portraits/" }, [&] (Image i)
    {
        // The download runs on a pool thread, but requesters get their completion on the message
        // thread.
        EXPECT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
        delivered = bytesOf (i);
        done = true;
    });

    // Completions arrive through the message loop, so simply blocking here would keep them from
    // ever being delivered.
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return done; }));
    EXPECT_EQ (delivered, juce::String (body));
    EXPECT_EQ (bytesOf (cache->findByKey ("voice")), juce::String (body));
    EXPECT_EQ (service.countRequests ("GET", "/portraits/a.png"), 1u);

    // Data URLs are decoded on the pool too, never fetched.
    const auto png = pngHeader (128, 128, "inline");
    // Must be cleared first, or the next wait would end at once on the earlier answer.
    done = false;
    juce::MemoryBlock decoded;
    // A data URL carries its own bytes, so no roots are needed.
    cache->request ("inline", dataUrlOf (png), {}, [&] (Image i) { decoded = blockOf (i); done = true; });
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return done; }));
    EXPECT_EQ (decoded, png);
}

TEST (PortraitDownload, RefusesWhatIsNotAWholeImageReply)
{
    test::StandInService service;
    const auto base = juce::String (service.baseUrl());
    const ServiceAddressScope addresses ({ base, base });
    const juce::StringArray roots { base + "/p/" };

    service.respond ("GET", "/p/ok.png", test::Reply::bytes (200, "image", "image/png"));
    // Exactly at the cap is accepted; the next reply is one byte longer and is refused.
    service.respond ("GET", "/p/at-cap.png", test::Reply::bytes (200, std::string ((size_t) maxPortraitDownloadBytes, 'a'), "image/png"));
    service.respond ("GET", "/p/over-cap.png", test::Reply::bytes (200, std::string ((size_t) maxPortraitDownloadBytes + 1, 'a'), "image/png"));
    service.respond ("GET", "/p/missing.png", test::Reply::bytes (404, "no", "text/plain"));
    service.respond ("GET", "/p/empty.png", test::Reply::bytes (200, "", "image/png"));
    // The target is a good image under an allowed root, so an empty result shows that the redirect
    // itself is not followed.
    service.respond ("GET", "/p/moved.png", test::Reply::redirect (302, base.toStdString() + "/p/ok.png"));
    // The connection drops partway through the body, and the part that arrived must not be taken
    // for an image.
    service.respond ("GET", "/p/cut.png", test::Reply::failing (test::Reply::Fault::dropMidBody, 10, 200, std::string (1000, 'x')));

    EXPECT_EQ (downloadPortraitBytes (base + "/p/ok.png", roots).toString(), "image");
    EXPECT_EQ (downloadPortraitBytes (base + "/p/at-cap.png", roots).getSize(), (size_t) maxPortraitDownloadBytes);

    for (auto path : { "/p/over-cap.png", "/p/missing.png", "/p/empty.png", "/p/moved.png", "/p/cut.png" })
        EXPECT_TRUE (downloadPortraitBytes (base + path, roots).isEmpty()) << path;

    // Not below an allowed root: no request is made at all.
    service.clearRequests();
    EXPECT_TRUE (downloadPortraitBytes (base + "/elsewhere/ok.png", roots).isEmpty());
    // The service would answer this address with a good image; only the list of roots stands in
    // the way.
    EXPECT_TRUE (downloadPortraitBytes (base + "/p/ok.png", { "https://evil.example/p/" }).isEmpty());
    EXPECT_TRUE (service.requests().empty());
}
} // namespace qorm
