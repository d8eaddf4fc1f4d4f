import { AlertBanner } from '../../components/AlertBanner';
import { Button } from '../../components/Button';
import { isAppPreviewOnlyPolicy } from '../../lib/projects';
import { pauseBannerText } from './explorerRules';
import { diskNoticeText, type ExplorerController } from './useContextExplorer';
import { waitingReviewText } from './waitingReview';
import { RunningSyncWait } from '../common/RunningSyncWait';

export function ExplorerBanners({ explorer }: { explorer: ExplorerController }) {
  const { networkState, syncStatus, ingestPolicyName, successText, warningText, errorText, diskNotice, syncBusy, waitingReview } = explorer;
  return (
    <div className="mq-explorer__banners">
      {networkState === 'offline' && (
        <AlertBanner variant="warning" title="Network Offline:">
          Remote synchronization is temporarily suspended. Local context edits are safely queued in SQLite and will synchronize upon reconnection.
        </AlertBanner>
      )}
      {syncStatus?.isPaused && (
        <AlertBanner variant="info" title="Synchronization Paused:">
          {pauseBannerText(syncStatus.remainingPauseSeconds)} Local edits remain safely buffered.{' '}
          <button type="button" className="mq-link" onClick={() => void explorer.resume()}>
            Resume Sync
          </button>
        </AlertBanner>
      )}
      {isAppPreviewOnlyPolicy(ingestPolicyName) && (
        <AlertBanner variant="info" title="App Preview Mode Active:">
          Incoming remote changes are cached in Marrowquill preview. Local disk files remain untouched until explicitly applied.{' '}
          <button type="button" className="mq-link" disabled={syncBusy} onClick={() => void explorer.applyPreviewToDisk()}>
            {syncBusy && <span className="mq-spinner mq-spinner--inline" aria-hidden="true" />}
            Apply to Local Disk
          </button>
        </AlertBanner>
      )}
      <RunningSyncWait projectId={explorer.project.id} inFlight={explorer.previewApplying} />
      {waitingReview.items.length > 0 && (
        <AlertBanner variant="info">
          <span>{waitingReviewText(waitingReview)}.</span>{' '}
          <Button size="xs" variant="primary" onClick={explorer.reviewWaiting}>
            Review Incoming Changes
          </Button>
        </AlertBanner>
      )}
      {successText !== null && (
        <AlertBanner variant="success" onClose={() => explorer.setSuccessText(null)}>
          {successText}
        </AlertBanner>
      )}
      {warningText !== null && (
        <AlertBanner variant="warning" onClose={() => explorer.setWarningText(null)}>
          {warningText}
        </AlertBanner>
      )}
      {errorText !== null && (
        <AlertBanner variant="error" onClose={() => explorer.setErrorText(null)}>
          {errorText}
        </AlertBanner>
      )}
      {diskNotice !== null && (
        <AlertBanner variant="warning" title={`${diskNotice.path}:`}>
          {diskNoticeText(diskNotice)}. Your unsaved text is kept in the editor; save it to write it back, or discard it.
        </AlertBanner>
      )}
    </div>
  );
}
