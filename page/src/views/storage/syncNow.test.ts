import { describe, expect, it } from 'vitest';
import type { CommitResult } from '../../api/types';
import { projectRecord } from '../../test/records';
import { syncNowOutcome } from './syncNow';
import { providerPill } from './providers';
import type { ConnectionHealth, StorageConnection } from '../../api/types';

const result = (projectId: string, status: string, operationsCount: number, message = '', fields: Partial<CommitResult> = {}) => ({ projectId, status, operationsCount, message, ...fields });

const ALPHA = projectRecord('a', 'alpha');
const BETA = projectRecord('b', 'beta');
const CLOUD = projectRecord('c', 'cloud', { localPath: null });

describe('syncNowOutcome', () => {
  it.each([
    [
      'no result and no project anywhere',
      [],
      0,
      [],
      { kind: 'error', text: 'No local projects are registered on this machine yet. Please add your project folder in the Projects tab first, then sync.' },
    ],
    ['no result, only cloud-only projects registered', [], 1, [CLOUD], { kind: 'success', text: 'Sync completed: all tracked context files are up to date.' }],
    ['no result, the reloaded list has one cloud-only project', [], 0, [CLOUD], { kind: 'success', text: 'Sync completed: all tracked context files are up to date.' }],
    [
      'no result for projects with a folder here: their runs failed',
      [],
      2,
      [ALPHA, BETA, CLOUD],
      { kind: 'error', text: "Sync failed for 2 projects ('alpha', 'beta'); nothing was lost, and the Activity view says why. Try again once the cause is fixed." },
    ],
    [
      'one project without an answer',
      [result('a', 'success', 2, 'ok')],
      2,
      [ALPHA, BETA],
      { kind: 'error', text: "Sync failed for the project 'beta'; nothing was lost, and the Activity view says why. Try again once the cause is fixed." },
    ],
    [
      'the second result is a conflict',
      [result('a', 'success', 2, 'ok'), result('b', 'conflict', 0)],
      2,
      [ALPHA, BETA],
      { kind: 'error', text: 'Sync completed with 1 conflict. Please review conflicts in Context Explorer.' },
    ],
    [
      'another run held a project',
      [result('a', 'success', 2, 'ok'), result('b', 'already_syncing', 0, 'Synchronization already in progress for this project')],
      2,
      [ALPHA, BETA],
      { kind: 'warning', text: "A synchronization of 'beta' was already running, so this one did not start; try again once it has finished." },
    ],
    [
      'a run left a file out',
      [result('a', 'success', 1, 'Successfully synced: 1 file uploaded. 1 file not synced: big.md is 8.6 MiB (limit 5 MiB)', { skippedFiles: [{ relativePath: 'big.md', reason: 'too_large', sizeBytes: 9_000_000, message: 'big.md is 8.6 MiB (limit 5 MiB)' }] })],
      1,
      [ALPHA],
      { kind: 'warning', text: 'Successfully synced: 1 file uploaded. 1 file not synced: big.md is 8.6 MiB (limit 5 MiB)' },
    ],
    [
      'a run left a file out and said no more',
      [result('a', 'warning', 0, '', { skippedFiles: [{ relativePath: 'Agents.md', reason: 'changed_here', sizeBytes: null, message: '' }] })],
      1,
      [ALPHA],
      { kind: 'warning', text: '1 file not synced: Agents.md: changed on this device meanwhile, so it was left as it is' },
    ],
    [
      'remote changes wait for review',
      [result('a', 'success', 0, "Incoming remote updates detected for 'alpha' (1 file(s), awaiting user review)", { committedFiles: ['AGENTS.md'] })],
      1,
      [ALPHA],
      { kind: 'warning', text: "Incoming remote updates detected for 'alpha' (1 file(s), awaiting user review)" },
    ],
    ['the first result has a message', [result('a', 'success', 3, 'Synchronized 3 files'), result('b', 'success', 1, 'other')], 2, [ALPHA, BETA], { kind: 'success', text: 'Synchronized 3 files' }],
    ['no message: the total of operations', [result('a', 'success', 3), result('b', 'success', 4)], 2, [ALPHA, BETA], { kind: 'success', text: 'Successfully synchronized 7 changes.' }],
  ] as const)('%s', (_name, results, projectsCount, projects, expected) =>
    expect(syncNowOutcome([...results], projectsCount, [...projects])).toEqual(expected),
  );
});

describe('providerPill', () => {
  const github: StorageConnection = { id: 'c', providerType: 'github', isActive: true, createdAt: '', updatedAt: '' };
  it.each<[string, string, StorageConnection | null, ConnectionHealth | null, string]>([
    ['active and healthy', 'github', github, { state: 'healthy' }, '● Active Sync'],
    ['active, health unknown', 'github', github, null, '● Active Sync'],
    ['active with an error', 'github', github, { state: 'error' }, '⚠️ Expired'],
    ['a local folder that cannot be reached has no sign-in to expire', 'icloud_drive', { ...github, providerType: 'icloud_drive' }, { state: 'disconnected' }, '⚠️ Not reachable'],
    ['active, degraded with an expiry word', 'github', github, { state: 'degraded', message: 'Token expired' }, '⚠️ Expired'],
    ['active and degraded', 'github', github, { state: 'degraded', message: 'slow' }, '⚠️ Degraded'],
    ['inactive connection, selected card', 'github', { ...github, isActive: false }, null, 'Selected'],
    ['another card', 'dropbox', github, null, 'Available'],
  ])('%s', (_name, type, connection, health, pill) => expect(providerPill(type, 'github', connection, health)).toBe(pill));
});
