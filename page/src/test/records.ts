import type { CommitResult, ConflictDiff, Project } from '../api/types';

/** A registered project with a local folder and a storage connection, as the backend lists it. */
export function projectRecord(id: string, name: string, fields: Partial<Project> = {}): Project {
  return {
    id,
    name,
    localPath: `/code/${name}`,
    storageConnectionId: 'c1',
    syncPolicy: { type: 'manual' },
    syncEnabled: true,
    remoteIngestPolicy: 'prompt_always',
    createdAt: '2026-01-01T00:00:00Z',
    updatedAt: '2026-01-01T00:00:00Z',
    ...fields,
  };
}

/** A successful synchronisation result unless the fields say otherwise. */
export function commitResult(projectId: string, fields: Partial<CommitResult> = {}): CommitResult {
  return {
    projectId,
    status: 'success',
    committedFiles: [],
    deletedFiles: [],
    conflicts: [],
    newRemoteVersion: 'v2',
    operationsCount: 0,
    message: 'Sync completed successfully',
    ...fields,
  };
}

/** The diff of a file changed on both sides, as get_conflict_diff answers it. */
export function conflictDiffRecord(relativePath: string, fields: Partial<ConflictDiff> = {}): ConflictDiff {
  return {
    relativePath,
    localContent: `local ${relativePath}`,
    remoteContent: `remote ${relativePath}`,
    baseContent: null,
    localHash: 'aaaaaaaaaaaaaaaaaaaa',
    remoteHash: 'bbbbbbbbbbbbbbbbbbbb',
    baseHash: null,
    reason: 'divergent_modifications',
    diffLines: [],
    ...fields,
  };
}
