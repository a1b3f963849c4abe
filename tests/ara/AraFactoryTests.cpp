/*
 * Compares the ARA factory record, as a host session reports it, with one expected table, first
 * through the built bundle and then through the plug-in code in this process. Both paths share one
 * checking helper, so they cannot drift apart unnoticed. Further tests compare the plug-in's
 * identity with the standalone program's and check that closing a document frees what its
 * controller held.
 */
#include "tests/ara/AraBundle.h"
#include "tests/ara/AraInProcessQorm.h"

#include "ara/AraFactoryIdentity.h"

#include <gtest/gtest.h>

namespace qorm::test
{
namespace
{
struct Field
{
    const char* name;
    // Holds a number, a text or a flag, so one table can cover the whole record.
    juce::var value;
};

// The record as every ARA host must read it from the plug-ins.
const Field plugInRecord[] = {
    { "structSize", 128 },
    { "lowestSupportedApiGeneration", ARA::kARAAPIGeneration_2_0_Draft },
    { "highestSupportedApiGeneration", ARA::kARAAPIGeneration_2_0_Final },
    { "factoryID", "com.qorm.getQORM.arafactory.2.0.3" },
    { "plugInName", "QORM" },
    { "manufacturerName", "QORM" },
    { "informationURL", "https://qorm.app" },
    { "version", "2.0.3" },
    { "documentArchiveID", "com.qorm.getQORM.aradocumentarchive.1" },
    { "compatibleDocumentArchiveIDsCount", 0 },
    { "compatibleDocumentArchiveIDsListed", false },
    { "analyzeableContentTypesCount", 0 },
    { "analyzeableContentTypesListed", false },
    { "supportedPlaybackTransformationFlags", 0 },
    { "supportsStoringAudioFileChunks", false },
    { "controllerCreated", true },
};

// A failed ASSERT leaves only this helper and not the calling test, so the callers do nothing
// after it.
void expectPlugInRecord (const AraSessionReport& report)
{
    ASSERT_TRUE (report.completed) << report.failure;
    EXPECT_TRUE (report.violations.isEmpty()) << report.violations.joinIntoString ("\n");
    for (const auto& field : plugInRecord)
    {
        // Comparing as text lets a 32-bit and a 64-bit 128 agree, whichever integer type the
        // report carries.
        const auto seen = report.fact (field.name);
        EXPECT_EQ (seen.toString(), field.value.toString()) << field.name;
        // A missing text would arrive as no value at all, not as an empty one.
        EXPECT_EQ (seen.isString(), field.value.isString()) << field.name;
    }
}

TEST (AraFactory, TheLoadedBundleOffersTheRecordThatHostsRead)
{
    expectPlugInRecord (runBundleSession ("factory"));
}

TEST (AraFactory, TheSharedCodeOffersTheSameRecord)
{
    auto host = makeInProcessQormHost();
    expectPlugInRecord (runAraSession ("factory", *host));
}

TEST (AraFactory, GetQormCarriesItsOwnIdentifiers)
{
    const auto& plugIn = araFactoryIdentity (AraProgram::plugIn);
    const auto& standalone = araFactoryIdentity (AraProgram::standalone);
    EXPECT_STREQ (standalone.factoryId, "com.qorm.getQORM.direct.arafactory.2.0.3");
    EXPECT_STREQ (standalone.documentArchiveId, "com.qorm.getQORM.direct.aradocumentarchive.1");
    // Taking out "direct." turns com.qorm.getQORM.direct.arafactory.2.0.3 into
    // com.qorm.getQORM.arafactory.2.0.3, so the two IDs may differ in that part alone.
    EXPECT_EQ (juce::String (standalone.factoryId).replace ("getQORM.direct.", "getQORM."), juce::String (plugIn.factoryId));
    EXPECT_STREQ (standalone.plugInName, "getQORM");
    EXPECT_STREQ (standalone.manufacturerName, plugIn.manufacturerName);
    EXPECT_STREQ (standalone.version, plugIn.version);
    EXPECT_STREQ (standalone.informationUrl, plugIn.informationUrl);
    // This test program itself runs with the plug-in's identity, which the in-process record
    // relies on.
    EXPECT_EQ (currentAraProgram(), AraProgram::plugIn);
}

TEST (AraFactory, TheHostCreatesAControllerThroughTheRecordAndDestroysIt)
{
    auto host = makeInProcessQormHost();
    auto document = host->createDocument ("Song");
    ASSERT_NE (document, nullptr);
    auto* controller = controllerOf (*document);
    ASSERT_NE (controller, nullptr);
    // Held weakly, because a shared pointer here would keep the thread alive and the check after
    // closing could not succeed.
    const std::weak_ptr<SharedTimeSliceThread> share = controller->getSampleThread();
    ASSERT_FALSE (share.expired());

    // Closing ends the controller while the document object still exists, so the controller
    // pointer must not be used from here on.
    document->close();
    // The controller was deleted with its share, the thread's last holder.
    EXPECT_TRUE (share.expired());
}
} // namespace
} // namespace qorm::test
