import type { CommitResult, Project } from '../../api/types';
import { countOf } from '../../lib/plural';
import { getProjectDisplayName } from '../../lib/projects';
import { busySyncText, partialSyncText, syncResultKind } from '../../state/syncRules';

export interface SyncNowOutcome {
  kind: 'success' | 'warning' | 'error';
  text: string;
}

type Answer = Pick<CommitResult, 'status' | 'operationsCount' | 'message'> & Partial<CommitResult>;

/** The names of the projects with a folder here that have no answer: their synchronisation failed. */
function failedNames(results: Answer[], projects: Project[]): string[] {
  const answered = new Set(results.map((result) => result.projectId));
  return projects.filter((project) => project.localPath && !answered.has(project.id)).map(getProjectDisplayName);
}

function quoted(names: string[]): string {
  return names.map((name) => `'${name}'`).join(', ');
}

/** What a run's answer falls short of a success by, in the user's words; none for a finished run. */
function shortfall(result: Answer, projects: Project[]): string | null {
  const project = projects.find((entry) => entry.id === result.projectId);
  const full: CommitResult = { projectId: '', committedFiles: [], deletedFiles: [], conflicts: [], newRemoteVersion: null, ...result };
  const kind = syncResultKind(project ?? { remoteIngestPolicy: null }, full);
  if (kind === 'busy') return busySyncText(project ? getProjectDisplayName(project) : undefined);
  if (kind === 'partial') return partialSyncText(full, project ? `'${getProjectDisplayName(project)}' was not fully synchronized.` : 'A project was not fully synchronized.');
  if (kind === 'halted' || kind === 'review') return result.message;
  return null;
}

/**
 * What "Sync Now" reports for the results of synchronising every registered project. The
 * backend answers only for the projects whose run did not fail (each failure is reported on
 * its own), so a project with a folder here and no answer failed. A success only when every
 * such project synchronised all it had to.
 */
export function syncNowOutcome(results: Answer[], projectsCount: number, projects: Project[]): SyncNowOutcome {
  if (results.length === 0 && projectsCount === 0 && projects.length === 0) {
    return {
      kind: 'error',
      text: 'No local projects are registered on this machine yet. Please add your project folder in the Projects tab first, then sync.',
    };
  }
  const failed = failedNames(results, projects);
  if (failed.length > 0) {
    const which = failed.length === 1 ? `the project ${quoted(failed)}` : `${failed.length} projects (${quoted(failed)})`;
    return { kind: 'error', text: `Sync failed for ${which}; nothing was lost, and the Activity view says why. Try again once the cause is fixed.` };
  }
  const conflicts = results.filter((result) => result.status === 'conflict').length;
  if (conflicts > 0) return { kind: 'error', text: `Sync completed with ${countOf(conflicts, 'conflict')}. Please review conflicts in Context Explorer.` };
  const short = results.map((result) => shortfall(result, projects)).filter((text): text is string => text !== null);
  if (short.length > 0) return { kind: 'warning', text: short.join(' ') };
  if (results.length === 0) return { kind: 'success', text: 'Sync completed: all tracked context files are up to date.' };
  if (results[0].message) return { kind: 'success', text: results[0].message };
  const total = results.reduce((sum, result) => sum + (Number.isFinite(result.operationsCount) ? result.operationsCount : 0), 0);
  return { kind: 'success', text: `Successfully synchronized ${countOf(total, 'change')}.` };
}
