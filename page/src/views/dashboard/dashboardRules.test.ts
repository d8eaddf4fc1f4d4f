import { describe, expect, it } from 'vitest';
import type { CanonicalSyncState, Project } from '../../api/types';
import { projectRecord } from '../../test/records';
import { activityAction, activityProjectName, activityTone, cleanActivitySummary, cloudStorageValue, getProviderDisplayName, pendingChangesMetric, projectCardStatus, syncBadgeLabel } from './dashboardRules';

const NOW = Date.parse('2026-06-01T12:00:00Z');
const LATER = '2026-06-01T13:00:00Z';
const EARLIER = '2026-06-01T11:00:00Z';

const project = (fields: Partial<Project> = {}) => projectRecord('p1', 'docs', { canonicalIdentity: 'github.com/me/docs', pausedUntil: null, ...fields });

const state = (overallStatus: string, fields: Partial<CanonicalSyncState> = {}): CanonicalSyncState => ({
  projectId: 'p1',
  overallStatus,
  items: [],
  pendingPushCount: 0,
  pendingPullCount: 0,
  conflictCount: 0,
  lastSyncedAt: EARLIER,
  ...fields,
});

describe('project card status', () => {
  it.each<[string, Partial<Project>, CanonicalSyncState | undefined, boolean, string]>([
    ['sync disabled beats paused, syncing and conflict', { syncEnabled: false, pausedUntil: LATER }, state('conflict', { conflictCount: 2 }), true, 'disabled'],
    ['paused until later', { pausedUntil: LATER }, state('syncing'), false, 'paused'],
    ['a pause that has ended', { pausedUntil: EARLIER }, state('synced'), false, 'synced'],
    ['syncing by its state', {}, state('syncing'), false, 'syncing'],
    ['syncing by its card or the queue', {}, state('conflict'), true, 'syncing'],
    ['a conflict count without the conflict status', {}, state('local_changes', { conflictCount: 1 }), false, 'conflict'],
    ['an error', {}, state('error'), false, 'error'],
    ['no state yet', {}, undefined, false, 'not_synced'],
    ['never synchronised', {}, state('local_changes', { lastSyncedAt: null }), false, 'not_synced'],
    ['local only with a last sync', {}, state('local_only'), false, 'local_only'],
    ['an error that is a file left out', {}, state('error', { items: [{ relativePath: 'AGENTS.md', status: 'error', errorMessage: 'Not synced — too large (3.0 MiB, limit 2 MiB)' }] }), false, 'files_not_synced'],
    ['pending pushes', {}, state('local_changes'), false, 'local_changes'],
    ['no status at all', {}, state(''), false, 'synced'],
  ])('%s', (_, fields, syncState, isSyncing, expected) => {
    expect(projectCardStatus(project(fields), syncState, isSyncing, NOW)).toBe(expected);
  });
});

describe('status badge labels', () => {
  it.each([
    ['disabled', {}, 'Sync Disabled'],
    ['paused', {}, 'Paused'],
    ['syncing', {}, 'Syncing...'],
    ['conflict', { conflictCount: 3 }, 'Conflict (3)'],
    ['conflict', {}, 'Conflict'],
    ['error', {}, 'Error'],
    ['not_synced', {}, 'Not Synced Yet'],
    ['local_changes', { pendingPushCount: 2, pendingPullCount: 3 }, '2 Pending Push'],
    ['local_changes', {}, 'Pending push'],
    ['remote_changes', { pendingPullCount: 4 }, '4 Pending Pull'],
    ['remote_changes', {}, 'Pending pull'],
    ['local_only', {}, 'Local only'],
    ['synced', {}, 'Synced'],
    ['offline', {}, 'Offline'],
    ['files_not_synced', { notSyncedCount: 1 }, '1 File Not Synced'],
    ['files_not_synced', { notSyncedCount: 2 }, '2 Files Not Synced'],
  ])('%s with %j reads %s', (status, counts, label) => expect(syncBadgeLabel(status, counts)).toBe(label));
});

describe('pending changes metric', () => {
  const state = (projectId: string, fields: Partial<CanonicalSyncState> = {}): CanonicalSyncState => ({
    projectId,
    overallStatus: 'synced',
    items: [{ projectId, relativePath: 'AGENTS.md', status: 'synced', localHash: 'a'.repeat(64), baseHash: 'a'.repeat(64), remoteHash: 'a'.repeat(64) }],
    pendingPushCount: 0,
    pendingPullCount: 0,
    conflictCount: 0,
    lastSyncedAt: '2026-06-01T10:00:00Z',
    ...fields,
  });
  const neverSynced = (projectId: string) =>
    state(projectId, { overallStatus: 'local_only', lastSyncedAt: undefined, items: [{ projectId, relativePath: 'AGENTS.md', status: 'local_only', localHash: 'a'.repeat(64) }] });
  it.each<[string, CanonicalSyncState[], number, string]>([
    ['every file in the store', [state('a'), state('b')], 0, 'All files in sync'],
    ['files never synced, nothing queued', [neverSynced('a'), neverSynced('b')], 2, '2 files not in the store yet'],
    ['a project not read yet', [state('a')], 0, 'Nothing queued'],
    ['a project never synced and holding no file', [state('a', { lastSyncedAt: undefined, items: [] }), state('b')], 0, 'Nothing queued'],
    ['queued changes alone', [state('a', { overallStatus: 'local_changes', pendingPushCount: 2, pendingPullCount: 1 })], 3, 'Queued for sync'],
    ['queued changes and a file never synced', [state('a', { overallStatus: 'local_changes', pendingPushCount: 2 }), neverSynced('b')], 3, '2 queued, 1 file not in the store yet'],
    ['one conflict', [state('a', { overallStatus: 'conflict', conflictCount: 1 })], 0, '1 conflict to resolve'],
    // Fault: the figure 2 (queued) read "3 conflicts to resolve", a count it does not hold.
    ['conflicts beside queued changes', [state('a', { conflictCount: 3, pendingPushCount: 2 })], 2, '2 queued, 3 conflicts to resolve'],
    ['conflicts beside a file never synced', [state('a', { conflictCount: 1 }), neverSynced('b')], 1, '1 file not in the store yet, 1 conflict to resolve'],
  ])('%s', (_case, states, value, note) => {
    const projects = [{ id: 'a' }, { id: 'b' }];
    expect(pendingChangesMetric(projects, Object.fromEntries(states.map((entry) => [entry.projectId, entry])))).toEqual({ value, note });
  });
});

describe('activity tone', () => {
  it.each([
    ['success', 'Successfully synced: 1 file uploaded', 'success'],
    // A pass that left a tracked file out is not a plain success.
    ['success', 'Successfully synced: 1 file uploaded. 1 file not synced: AGENTS.md is 3.0 MiB (limit 2 MiB)', 'warning'],
    ['warning', 'No other changes to sync. 2 files not synced: .cursor/rules/a.mdc cannot be read here', 'warning'],
    ['conflict', 'Sync halted', 'conflict'],
    ['failed', 'Sync failed', 'error'],
    ['in_progress', '', 'info'],
  ])('%s "%s" is %s', (status, summary, tone) => expect(activityTone(status, summary)).toBe(tone));
});

describe('provider names', () => {
  it.each([
    ['github', 'GitHub', 'GITHUB'],
    ['google_drive', 'Google Drive', 'GOOGLE DRIVE'],
    ['dropbox', 'Dropbox', 'DROPBOX'],
    // The local-folder store, typed as iCloud Drive, which no system this runs on has.
    ['icloud_drive', 'Local folder', 'LOCAL FOLDER'],
    ['my_s3_bucket', 'My S3 Bucket', 'MY S3_BUCKET'],
  ])('%s is shown as %s and on the card as %s', (providerType, name, card) => {
    expect(getProviderDisplayName(providerType)).toBe(name);
    expect(cloudStorageValue({ providerType })).toBe(card);
  });

  it('names no provider "Storage Provider" and shows None without a connection', () => {
    expect(getProviderDisplayName(null)).toBe('Storage Provider');
    expect(cloudStorageValue(null)).toBe('None');
  });
});

describe('activity summaries', () => {
  const HEX20 = 'abcdef0123456789ABCD';
  it.each([
    ['a revision group of a known project', `Pushed 2 files (revision: ${HEX20})`, 'docs', "Pushed 2 files for 'docs'"],
    ['blanks after the colon and 40 digits', `docs synced (revision:   ${'f'.repeat(40)})`, 'docs', "docs synced for 'docs'"],
    ['no name: the group is removed, nothing prefixed', `Pushed 2 files (revision: ${HEX20})`, null, 'Pushed 2 files'],
    ['19 digits are not a revision', `Pushed (revision: ${'a'.repeat(19)})`, null, `Pushed (revision: ${'a'.repeat(19)})`],
    ['a summary that does not name its project', 'Synchronized 2 files', 'team-agents', 'team-agents: Synchronized 2 files'],
    ['a summary naming it in another case', 'DOCS is up to date', 'docs', 'DOCS is up to date'],
    ['a name with replacement patterns', `Done (revision: ${HEX20})`, "$&-$'", "Done for '$&-$''"],
  ])('%s', (_, summary, name, expected) => expect(cleanActivitySummary(summary, name)).toBe(expected));

  it('names an unknown project after the last part of a path-like id only', () => {
    expect(activityProjectName(undefined, 'github.com/org/tools/')).toBe('tools');
    expect(activityProjectName(undefined, 'p-unknown')).toBeNull();
    expect(activityProjectName(project(), 'p1')).toBe('docs');
  });
});

describe('activity actions', () => {
  const known = project();
  it.each([
    ['a conflict with its list', { status: 'conflict', summary: 'Conflict detected', detailsJson: '["a.md",{"relativePath":"b.md"}]' }, known, { kind: 'resolve', conflicts: ['a.md', { relativePath: 'b.md' }] }],
    ['a conflict without a list', { status: 'conflict', summary: 'Conflict detected', detailsJson: '{"count":1}' }, known, { kind: 'explorer' }],
    ['a conflict whose list names no path', { status: 'conflict', summary: 'Conflict detected', detailsJson: '[1,2]' }, known, { kind: 'explorer' }],
    [
      'remote changes with their paths',
      { status: 'success', summary: '2 remote change(s) awaiting user review', detailsJson: '["a.md",{"relativePath":"b.md"},{"path":"c.md"},{"x":1},"a.md"]' },
      known,
      { kind: 'review', paths: ['a.md', 'b.md', 'c.md', '{"x":1}'] },
    ],
    ['remote updates without details', { status: 'success', summary: 'remote updates found', detailsJson: 'not json' }, known, { kind: 'review-by-sync' }],
    ['a plain success', { status: 'success', summary: 'Synchronized 2 files', detailsJson: null }, known, null],
    ['an unknown project', { status: 'conflict', summary: 'Conflict detected', detailsJson: '["a.md"]' }, undefined, null],
  ])('%s', (_, activity, owner, expected) => expect(activityAction(activity, owner)).toEqual(expected));

  // Fault: a conflict resolved since kept its Resolve button.
  const conflictActivity = { status: 'conflict', summary: 'Conflict detected', detailsJson: '["a.md","b.md"]' };
  const stateWith = (...conflicted: string[]) => ({ items: conflicted.map((relativePath) => ({ relativePath, status: 'conflict' })) });
  it.each([
    ['one of its files still in conflict', conflictActivity, stateWith('b.md', 'c.md'), { kind: 'resolve', conflicts: ['b.md'] }],
    ['every file resolved since', conflictActivity, stateWith(), null],
    ['no list, nothing in conflict now', { ...conflictActivity, detailsJson: null }, stateWith(), null],
    ['no list, a file in conflict now', { ...conflictActivity, detailsJson: null }, stateWith('c.md'), { kind: 'explorer' }],
  ])('with the current state: %s', (_, activity, state, expected) => expect(activityAction(activity, known, state)).toEqual(expected));
});
