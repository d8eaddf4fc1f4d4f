import type { CommitResult } from '../../api/types';
import { countOf } from '../../lib/plural';

export interface SyncNowOutcome {
  kind: 'success' | 'error';
  text: string;
}

/** What "Sync Now" reports for the results of synchronising every registered project. */
export function syncNowOutcome(results: Array<Pick<CommitResult, 'status' | 'operationsCount' | 'message'>>, projectsCount: number, localProjectsCount: number): SyncNowOutcome {
  if (results.length === 0) {
    if (projectsCount === 0 && localProjectsCount === 0) {
      return {
        kind: 'error',
        text: 'No local projects are registered on this machine yet. Please add your project folder in the Projects tab first, then sync.',
      };
    }
    return { kind: 'success', text: 'Sync completed: all tracked context files are up to date.' };
  }
  const conflicts = results.filter((result) => result.status === 'conflict').length;
  if (conflicts > 0) return { kind: 'error', text: `Sync completed with ${countOf(conflicts, 'conflict')}. Please review conflicts in Context Explorer.` };
  if (results[0].message) return { kind: 'success', text: results[0].message };
  const total = results.reduce((sum, result) => sum + (Number.isFinite(result.operationsCount) ? result.operationsCount : 0), 0);
  return { kind: 'success', text: `Successfully synchronized ${countOf(total, 'change')}.` };
}
