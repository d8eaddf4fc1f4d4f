import type { CommitResult, Project } from '../api/types';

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
