import { Hourglass } from 'lucide-react';
import { useWaitingForRunningSync } from '../../state/syncHooks';
import { WAITING_FOR_RUNNING_SYNC_TEXT } from '../../state/syncRules';
import './syncWait.css';

/**
 * Shown while a review, conflict or restore action the user started waits for the project's
 * running sync (the backend holds it until that sync has finished); nothing otherwise.
 */
export function RunningSyncWait({ projectId, inFlight }: { projectId: string; inFlight: boolean }) {
  if (!useWaitingForRunningSync(projectId, inFlight)) return null;
  return (
    <p className="mq-sync-wait" role="status">
      <Hourglass size={13} aria-hidden="true" /> {WAITING_FOR_RUNNING_SYNC_TEXT}
    </p>
  );
}
