import { describe, expect, it } from 'vitest';
import type { CommitResult } from '../../api/types';
import { syncNowOutcome } from './syncNow';
import { providerPill } from './providers';
import type { ConnectionHealth, StorageConnection } from '../../api/types';

const result = (status: string, operationsCount: number, message = ''): Pick<CommitResult, 'status' | 'operationsCount' | 'message'> => ({ status, operationsCount, message });

describe('syncNowOutcome', () => {
  it.each([
    [
      'no result and no project anywhere',
      [],
      0,
      0,
      { kind: 'error', text: 'No local projects are registered on this machine yet. Please add your project folder in the Projects tab first, then sync.' },
    ],
    ['no result with registered projects', [], 2, 2, { kind: 'success', text: 'Sync completed: all tracked context files are up to date.' }],
    ['no result, the reloaded list has one', [], 0, 1, { kind: 'success', text: 'Sync completed: all tracked context files are up to date.' }],
    [
      'the second result is a conflict',
      [result('success', 2, 'ok'), result('conflict', 0)],
      2,
      2,
      { kind: 'error', text: 'Sync completed with 1 conflict. Please review conflicts in Context Explorer.' },
    ],
    ['the first result has a message', [result('success', 3, 'Synchronized 3 files'), result('success', 1, 'other')], 2, 2, { kind: 'success', text: 'Synchronized 3 files' }],
    ['no message: the total of operations', [result('success', 3), result('success', 4)], 2, 2, { kind: 'success', text: 'Successfully synchronized 7 changes.' }],
  ] as const)('%s', (_name, results, projectsCount, localCount, expected) =>
    expect(syncNowOutcome([...results], projectsCount, localCount)).toEqual(expected),
  );
});

describe('providerPill', () => {
  const github: StorageConnection = { id: 'c', providerType: 'github', isActive: true, createdAt: '', updatedAt: '' };
  it.each<[string, string, StorageConnection | null, ConnectionHealth | null, string]>([
    ['active and healthy', 'github', github, { state: 'healthy' }, '● Active Sync'],
    ['active, health unknown', 'github', github, null, '● Active Sync'],
    ['active with an error', 'github', github, { state: 'error' }, '⚠️ Expired'],
    ['active, degraded with an expiry word', 'github', github, { state: 'degraded', message: 'Token expired' }, '⚠️ Expired'],
    ['active and degraded', 'github', github, { state: 'degraded', message: 'slow' }, '⚠️ Degraded'],
    ['inactive connection, selected card', 'github', { ...github, isActive: false }, null, 'Selected'],
    ['another card', 'dropbox', github, null, 'Available'],
  ])('%s', (_name, type, connection, health, pill) => expect(providerPill(type, 'github', connection, health)).toBe(pill));
});
