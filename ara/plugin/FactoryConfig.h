/*
 * Answers an ARA host's questions about the plug-in from values settled at construction, and makes
 * and deletes the controllers behind it. Lists go out as a count and a raw pointer, and both must
 * describe the same vector. Creation hands the host the SDK controller that belongs to a
 * specialisation object, and destruction uses that pointer to find the object again. No method
 * changes the record after construction, so the list pointers stay good while it lives.
 */
#pragma once

#include "ara/AraFactoryIdentity.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace qorm
{
// The ARA factory record of a document-controller specialisation: what an ARA host
// reads before it creates a document, and the create and destroy operations. Built
// once per process, by the first request for the factory.
template <typename DocumentController>
class FactoryConfig : public ARA::PlugIn::FactoryConfig
{
public:
    FactoryConfig() noexcept
        : identity (araFactoryIdentity (currentAraProgram()))
    {
        // The archives this controller also reads, one per line; none so far.
        const juce::String compatibleArchiveText;
        if (compatibleArchiveText.isNotEmpty())
        {
            // The texts go into a member first because the id list holds bare pointers into them;
            // changing or removing a string later would leave its pointer dangling. Two lines give
            // two ids, in line order.
            compatibleArchiveIdTexts = juce::StringArray::fromLines (compatibleArchiveText);
            for (const auto& id : compatibleArchiveIdTexts)
                compatibleArchiveIds.push_back (id.toRawUTF8());
        }
    }

    // ARA 2.0 only: the draft generation that hosts of that time shipped, and the final one.
    ARA::ARAAPIGeneration getLowestSupportedApiGeneration() const noexcept override { return ARA::kARAAPIGeneration_2_0_Draft; }
    ARA::ARAAPIGeneration getHighestSupportedApiGeneration() const noexcept override { return ARA::kARAAPIGeneration_2_0_Final; }

    ARA::PlugIn::DocumentController* createDocumentController (const ARA::PlugIn::PlugInEntry* entry,
                                                               const ARA::ARADocumentControllerHostInstance* instance) const noexcept override
    {
        // The specialisation stays allocated until destroyDocumentController. Since this method is
        // noexcept, an exception from the constructor ends the process.
        auto* controller = new DocumentController (entry, instance);
        return controller->getDocumentController();
    }

    void destroyDocumentController (ARA::PlugIn::DocumentController* controller) const noexcept override
    {
        // The host returns the SDK controller, so it is mapped back to the specialisation that
        // owns it, and that is deleted.
        delete juce::ARADocumentControllerSpecialisation::getSpecialisedDocumentController<DocumentController> (controller);
    }

    const char* getFactoryID() const noexcept override { return identity.factoryId; }
    const char* getPlugInName() const noexcept override { return identity.plugInName; }
    const char* getManufacturerName() const noexcept override { return identity.manufacturerName; }
    const char* getInformationURL() const noexcept override { return identity.informationUrl; }
    const char* getVersion() const noexcept override { return identity.version; }
    const char* getDocumentArchiveID() const noexcept override { return identity.documentArchiveId; }

    ARA::ARASize getCompatibleDocumentArchiveIDsCount() const noexcept override { return compatibleArchiveIds.size(); }
    const ARA::ARAPersistentID* getCompatibleDocumentArchiveIDs() const noexcept override
    {
        // Null goes with a count of 0, since data() of an empty vector need not be null.
        return compatibleArchiveIds.empty() ? nullptr : compatibleArchiveIds.data();
    }

    ARA::ARASize getAnalyzeableContentTypesCount() const noexcept override { return contentTypes.size(); }
    const ARA::ARAContentType* getAnalyzeableContentTypes() const noexcept override
    {
        return contentTypes.empty() ? nullptr : contentTypes.data();
    }

    ARA::ARAPlaybackTransformationFlags getSupportedPlaybackTransformationFlags() const noexcept override { return transformationFlags; }
    bool supportsStoringAudioFileChunks() const noexcept override { return false; }

private:
    // A reference, so the identity must outlive this record; the getters pass its texts on
    // uncopied.
    const AraFactoryIdentity& identity;
    juce::StringArray compatibleArchiveIdTexts;
    std::vector<ARA::ARAPersistentID> compatibleArchiveIds;
    // Nothing in this class adds to it, so the host reads a count of 0 and a null list.
    std::vector<ARA::ARAContentType> contentTypes;
    ARA::ARAPlaybackTransformationFlags transformationFlags = ARA::kARAPlaybackTransformationNoChanges;
};
} // namespace qorm
