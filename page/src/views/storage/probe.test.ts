import { describe, expect, it } from 'vitest';
import type { Project } from '../../api/types';
import { isRemoteKeyRegistered, normalizeRemoteIdentity, probeBanner } from './probe';

describe('normalizeRemoteIdentity', () => {
  it.each([
    ['https://github.com/Me/Ctx.git', 'github.com/me/ctx'],
    ['http://github.com/me/ctx', 'github.com/me/ctx'],
    ['git@github.com:Me/Ctx.git', 'github.com/me/ctx'],
    ['GIT@GitHub.com:me/ctx.GIT', 'github.com/me/ctx'],
    ['HTTPS://github.com/me/ctx', 'github.com/me/ctx'],
    ['  github.com/me/ctx  ', 'github.com/me/ctx'],
    ['github.com/me/ctx.github', 'github.com/me/ctx.github'],
  ])('%s → %s', (text, expected) => expect(normalizeRemoteIdentity(text)).toBe(expected));
});

const project = (fields: Partial<Project>): Pick<Project, 'id' | 'name' | 'canonicalIdentity'> => ({ id: 'p', name: null, canonicalIdentity: null, ...fields });

describe('isRemoteKeyRegistered', () => {
  it.each([
    ['an SSH identity of the same repository', project({ canonicalIdentity: 'git@github.com:me/ctx.git' }), true],
    ['an identity contained in the key', project({ canonicalIdentity: 'me/ctx' }), true],
    ['an identity containing the key', project({ canonicalIdentity: 'https://github.com/me/ctx/tree/main' }), true],
    ['a name ending the key', project({ name: 'Ctx' }), true],
    ['a name that only ends the word', project({ name: 'tx' }), false],
    ['the same id', project({ id: 'github.com/me/ctx' }), true],
    ['another repository', project({ canonicalIdentity: 'github.com/me/other' }), false],
  ])('%s', (_name, local, expected) => expect(isRemoteKeyRegistered('github.com/me/ctx', [local])).toBe(expected));
});

describe('probeBanner', () => {
  const probe = { type: 'existing_marrowquill_repo' as const, project_ids: ['github.com/me/ctx', 'github.com/org/agents'] };
  const oneKey = { ...probe, project_ids: ['github.com/me/ctx'] };
  const registered = [project({ id: 'a', canonicalIdentity: 'git@github.com:me/ctx.git' })];
  const SYNCED_AT = '2026-06-01T10:00:00Z';
  const state = (fields: Record<string, unknown> = {}) => ({ pendingPushCount: 0, pendingPullCount: 0, conflictCount: 0, lastSyncedAt: SYNCED_AT, items: [], ...fields });

  it('with nothing registered here offers the Projects tab and no sync', () => {
    const banner = probeBanner({ probe, localProjects: [], projectsCount: 0, syncStates: {} })!;
    expect(banner).toMatchObject({ variant: 'info', icon: '📦', title: 'Existing Context Found in Cloud:', showRestoreHint: true, syncLabel: undefined, offerCheck: false });
    expect(banner.text).toBe('This repository contains AI context data for 2 projects: github.com/me/ctx, github.com/org/agents.');
  });

  it('with pending changes lists every key and the one not registered here', () => {
    const banner = probeBanner({ probe, localProjects: registered, projectsCount: 1, syncStates: { a: state({ pendingPushCount: 1, pendingPullCount: 2 }) } })!;
    expect(banner).toMatchObject({ variant: 'info', title: 'Existing Context Found:', syncLabel: 'Pull & Restore Context', showRestoreHint: false });
    expect(banner.text).toBe('This repository contains AI context data for 2 projects: github.com/me/ctx, github.com/org/agents.');
    expect(banner.unregisteredLine).toBe('💡 1 cloud project not registered on this device (github.com/org/agents).');
  });

  // Fault: the device that made the store, its own changes waiting, was offered to restore context.
  it('offers to send the changes, not to restore, when only this device\'s own changes wait', () => {
    const banner = probeBanner({ probe: oneKey, localProjects: registered, projectsCount: 1, syncStates: { a: state({ pendingPushCount: 3 }) } })!;
    expect(banner).toMatchObject({ variant: 'info', title: 'Existing Context Found:', syncLabel: 'Sync Pending Changes', offerCheck: false });
  });

  // Fault: the state the page holds is read without the store, so it never shows what waits
  // there: a second device before its first pull, or any device before a look at the store,
  // read "Synced & Up to Date".
  it.each([
    ['a second device before its first pull', { a: state({ lastSyncedAt: null, items: [{ relativePath: 'AGENTS.md', status: 'local_only' }] }) }, 'Pull & Restore Context', undefined],
    ['a project whose state has not arrived', {}, 'Pull & Restore Context', undefined],
    ['a device that synced before, the store not checked yet', { a: state() }, 'Pull / Refresh', 'Whether the store holds changes for this device is not checked yet.'],
  ])('is never up to date for %s', (_name, syncStates, syncLabel, checkLine) => {
    const banner = probeBanner({ probe: oneKey, localProjects: registered, projectsCount: 1, syncStates })!;
    expect(banner).toMatchObject({ variant: 'info', title: 'Existing Context Found:', syncLabel, checkLine });
    expect(banner.upToDateLine).toBeUndefined();
  });

  it('is never up to date on the root\'s project count alone, and says nothing for a brand-new repository', () => {
    expect(probeBanner({ probe, localProjects: [], projectsCount: 2, syncStates: {} })!.title).toBe('Existing Context Found:');
    expect(probeBanner({ probe: { type: 'brand_new' }, localProjects: [], projectsCount: 0, syncStates: {} })).toBeNull();
  });

  it('says everything is up to date once the store was read for every project and nothing differs', () => {
    const banner = probeBanner({ probe: oneKey, localProjects: registered, projectsCount: 1, syncStates: { a: state() }, check: { state: 'done', waiting: 0, failed: [] } })!;
    expect(banner).toMatchObject({ variant: 'success', icon: '✅', title: 'Cloud Storage Synced & Up to Date:', syncLabel: 'Pull / Refresh', checkLine: undefined });
    expect(banner.text).toBe('This repository contains AI context for 1 project. All registered local projects on this device are synchronized.');
    expect(banner.upToDateLine).toBe('✓ Everything is up to date. No pull or restoration required.');
    expect(banner.unregisteredLine).toBeUndefined();
  });

  it.each([
    ['running', { state: 'checking' as const }, 'info', 'Checking the store for changes…', 'Pull / Refresh'],
    ['finding files that differ', { state: 'done' as const, waiting: 2, failed: [] }, 'info', '2 files in the store differ from this device.', 'Pull & Restore Context'],
    [
      'unable to read the store',
      { state: 'done' as const, waiting: 0, failed: [{ name: 'ctx', message: 'Remote manifest not found' }] },
      'warning',
      "Not checked: the store could not be read for 'ctx': Remote manifest not found.",
      'Pull / Refresh',
    ],
  ])('says what a check of the store %s found', (_name, check, variant, checkLine, syncLabel) => {
    const banner = probeBanner({ probe: oneKey, localProjects: registered, projectsCount: 1, syncStates: { a: state() }, check })!;
    expect(banner).toMatchObject({ variant, title: 'Existing Context Found:', checkLine, syncLabel, offerCheck: true });
  });

  it('leaves a cloud-only workspace out: it has no copies here to compare', () => {
    const cloudOnly = { ...project({ id: 'w', canonicalIdentity: 'github.com/org/agents' }), localPath: null };
    const banner = probeBanner({ probe, localProjects: [...registered, cloudOnly], projectsCount: 2, syncStates: { a: state() }, check: { state: 'done', waiting: 0, failed: [] } })!;
    expect(banner.title).toBe('Cloud Storage Synced & Up to Date:');
  });
});
