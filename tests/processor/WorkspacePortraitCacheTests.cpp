/*
 * Checks how portraits are decoded from data URLs, kept in a cache, saved as JSON and downloaded.
 * A request hands the cache a key, a URL and the roots the URL is expected under; the fetcher does
 * the work and the image comes back through a completion, after which it can be found by its key.
 * One test passes in a fetcher that answers at once, another uses the default one against a
 * loopback service.
 */
#include "core/gui/PortraitImages.h"
#include "core/gui/WorkspacePortraitCache.h"

#include "core/PortraitSources.h"
#include "core/ServiceAddresses.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/ServiceAddressScope.h"
#include "tests/support/StandInService.h"

#include <gtest/gtest.h>

namespace qorm
{
namespace
{
using test::ServiceAddressScope;

juce::Image solid (int w, int h, juce::Colour colour)
{
    juce::Image image (juce::Image::ARGB, w, h, false);
    image.clear (image.getBounds(), colour);
    return image;
}

juce::MemoryBlock encode (juce::ImageFileFormat& format, const juce::Image& image)
{
    juce::MemoryOutputStream out;
    format.writeImageToStream (image, out);
    return out.getMemoryBlock();
}

juce::String dataUrl (const juce::MemoryBlock& bytes)
{
    // The prefix says PNG whatever the bytes are, so the JPEG case is turned down for its content
    // and not for its label.
    return pngDataUrlPrefix + juce::Base64::toBase64 (bytes.getData(), bytes.getSize());
}
} // namespace

TEST (PortraitImages, DataUrlDecodesOnlyA128SquarePng)
{
    juce::PNGImageFormat png;
    juce::JPEGImageFormat jpeg;

    const auto good = decodePngDataUrl (dataUrl (encode (png, solid (128, 128, juce::Colours::red))));
    ASSERT_TRUE (good.isValid());
    EXPECT_EQ (good.getWidth(), 128);
    EXPECT_EQ (good.getPixelAt (5, 5), juce::Colours::red);

    EXPECT_FALSE (decodePngDataUrl (dataUrl (encode (png, solid (64, 64, juce::Colours::red)))).isValid());
    EXPECT_FALSE (decodePngDataUrl (dataUrl (encode (jpeg, solid (128, 128, juce::Colours::red)))).isValid());

    // A header that claims 128 x 128 over pixels that do not decode.
    auto damaged = encode (png, solid (128, 128, juce::Colours::red));
    // A PNG starts with an 8-byte signature and a 25-byte header chunk, 33 bytes in all, so
    // cutting at 40 keeps the stated size and loses the pixels.
    damaged.setSize (40);
    EXPECT_FALSE (decodePngDataUrl (dataUrl (damaged)).isValid());
}

TEST (PortraitImages, SavedPortraitRestoresIntoAFreshCache)
{
    const ServiceAddressScope addresses ({ "https://api.qorm.app", "https://qorm.app" });
    const juce::String root = "https://qorm.app/p/";

    WorkspacePortraitCache::Fetcher fetcher = [] (const juce::String&, const juce::StringArray&, WorkspacePortraitCache::Completion done)
    {
        // Completes inside the call, so the image can be checked straight after the request
        // without a message loop.
        done (solid (128, 128, juce::Colours::blue));
    };

    WorkspacePortraitCache cache (fetcher);
    juce::Image delivered;
    cache.request ("Ada", root + "ada.png", { root }, [&] (juce::Image i) { delivered = i; });
    ASSERT_TRUE (delivered.isValid());

    const auto saved = cache.portraitJson ("Ada");
    ASSERT_TRUE (saved.isObject());
    EXPECT_EQ (saved["name"].toString(), "Ada");
    EXPECT_TRUE (decodePngDataUrl (saved["image"].toString()).isValid());

    WorkspacePortraitCache fresh;
    // Goes through text and back, as a saved portrait would, so nothing can depend on the live
    // JSON object.
    fresh.restorePortrait (juce::JSON::parse (juce::JSON::toString (saved)), "Ada");
    const auto restored = fresh.findByKey ("Ada");
    ASSERT_TRUE (restored.isValid());
    EXPECT_EQ (restored.getWidth(), 128);
    EXPECT_EQ (restored.getHeight(), 128);
    EXPECT_EQ (restored.getPixelAt (64, 64), juce::Colours::blue);
}

TEST (PortraitImages, DefaultFetcherDownloadsAndScalesFromTheLoopbackService)
{
    test::StandInService service;
    const auto base = juce::String (service.baseUrl());
    const ServiceAddressScope addresses ({ base, base });

    juce::PNGImageFormat png;
    const auto bytes = encode (png, solid (300, 200, juce::Colours::green));
    service.respond ("GET", "/portraits/g.png",
                     test::Reply::bytes (200, std::string (static_cast<const char*> (bytes.getData()), bytes.getSize()), "image/png"));

    auto cache = std::make_shared<WorkspacePortraitCache>();
    juce::Image delivered;
    bool done = false;
    cache->request ("voice", base + "/portraits/g.png", { base + "/portraits/" }, [&] (juce::Image i)
    {
        delivered = i;
        done = true;
    });

    // The default fetcher answers later, so messages have to be pumped until the completion has
    // run.
    ASSERT_TRUE (test::pumpMessagesUntil ([&] { return done; }));
    ASSERT_TRUE (delivered.isValid());
    EXPECT_EQ (delivered.getWidth(), 128);
    EXPECT_EQ (delivered.getHeight(), 128);
    EXPECT_EQ (delivered.getPixelAt (64, 64), juce::Colours::green);
    EXPECT_EQ (cache->findByKey ("voice").getWidth(), 128);

    // The download alone keeps the width of 300; the scaling to 128 by 128 comes on top of it in
    // the cache's default fetcher.
    EXPECT_EQ (downloadPortraitImage (base + "/portraits/g.png", { base + "/portraits/" }).getWidth(), 300);
}
} // namespace qorm
