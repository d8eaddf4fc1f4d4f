import { useEffect, useRef } from 'react';
import { AlertBanner } from '../../components/AlertBanner';
import { Button } from '../../components/Button';
import { isAppPreviewOnlyPolicy } from '../../lib/projects';
import { useProjectSyncState } from '../../state/syncHooks';
import { conflictNoticeText, pauseBannerText } from './explorerRules';
import { diskNoticeText, type ExplorerController } from './useContextExplorer';
import { waitingReviewText } from './waitingReview';
import { RunningSyncWait } from '../common/RunningSyncWait';

/**
 * A device whose files all wait in the store has an empty tree, which takes no focus on entering
 * the explorer: the review that brings the files in takes it instead, unless the user has put the
 * focus somewhere meanwhile.
 */
function useReviewFocusOnEntry(explorer: ExplorerController) {
  const button = useRef<HTMLButtonElement>(null);
  const entered = useRef(false);
  const waiting = explorer.waitingReview.items.length > 0;
  const treeEmpty = explorer.resources.length === 0 && !explorer.scanning;
  useEffect(() => {
    if (entered.current) return;
    if (explorer.resources.length > 0) entered.current = true;
    if (!waiting || !treeEmpty) return;
    entered.current = true;
    const current = document.activeElement;
    if (current === null || current === document.body) button.current?.focus();
  }, [waiting, treeEmpty, explorer.resources.length]);
  return button;
}

export function ExplorerBanners({ explorer }: { explorer: ExplorerController }) {
  const { networkState, syncStatus, ingestPolicyName, successText, warningText, errorText, diskNotice, syncBusy, waitingReview, openConflicts } = explorer;
  const { tooLargeToWatch } = useProjectSyncState(explorer.project.id).state;
  const reviewButton = useReviewFocusOnEntry(explorer);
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
      {tooLargeToWatch && (
        <AlertBanner variant="warning" title="Not Watched:">
          {tooLargeToWatch}. Synchronize it with Sync to Remote and Sync from Remote.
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
      {openConflicts.length > 0 && (
        <AlertBanner variant="warning" data-conflict-notice="">
          <span>{conflictNoticeText(openConflicts.length)}</span>{' '}
          <Button size="xs" variant="primary" onClick={explorer.resolveConflicts}>
            Resolve…
          </Button>
        </AlertBanner>
      )}
      <RunningSyncWait projectId={explorer.project.id} inFlight={explorer.previewApplying} />
      {waitingReview.items.length > 0 && (
        <AlertBanner variant="info">
          <span>{waitingReviewText(waitingReview)}.</span>{' '}
          <Button ref={reviewButton} size="xs" variant="primary" onClick={explorer.reviewWaiting}>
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
