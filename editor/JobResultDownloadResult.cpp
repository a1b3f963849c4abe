/*
 * Stores the download's status first; only if the account scope accepts it are delivery confirmed
 * and the transfer reported, so a dropped result has no further effect.
 */
#include "editor/JobResultDownloadResult.h"

#include "processor/AudioPluginAudioProcessor.h"

namespace qorm
{
void JobResultDownloadResult::apply (AudioPluginAudioProcessor& processor) const
{
    JobDownloadStatus status;
    status.message = message;
    status.retryAtMs = retryAtMs;
    status.lastStatus = this->status;
    if (! processor.getAccountRequestScope().setDownloadStatus (generation, jobId, status))
        return;

    if (saved)
        processor.confirmResultDelivery (jobId);
    // Reporting does not depend on saving; an unsaved result reports "download_failed".
    if (report)
        processor.reportCloudTransfer (jobId, saved ? "download" : "download_failed", automatic);
}
} // namespace qorm
