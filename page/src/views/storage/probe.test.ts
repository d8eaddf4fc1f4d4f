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
  const registered = [project({ id: 'a', canonicalIdentity: 'git@github.com:me/ctx.git' })];

  it('with nothing registered here offers the Projects tab and no sync', () => {
    const banner = probeBanner({ probe, localProjects: [], projectsCount: 0, syncStates: {} })!;
    expect(banner).toMatchObject({ variant: 'info', icon: '📦', title: 'Existing Context Found in Cloud:', showRestoreHint: true, syncLabel: undefined });
    expect(banner.text).toBe('This repository contains AI context data for 2 projects: github.com/me/ctx, github.com/org/agents.');
  });

  it('with pending changes lists every key and the one not registered here', () => {
    const banner = probeBanner({ probe, localProjects: registered, projectsCount: 1, syncStates: { a: { pendingPushCount: 1, pendingPullCount: 2 } } })!;
    expect(banner).toMatchObject({ variant: 'info', title: 'Existing Context Found:', syncLabel: 'Pull & Restore Context', showRestoreHint: false });
    expect(banner.text).toBe('This repository contains AI context data for 2 projects: github.com/me/ctx, github.com/org/agents.');
    expect(banner.unregisteredLine).toBe('💡 1 cloud project not registered on this device (github.com/org/agents).');
  });

  // Fault: the device that made the store, its own changes waiting, was offered to restore context.
  it('offers to send the changes, not to restore, when only this device\'s own changes wait', () => {
    const banner = probeBanner({ probe: { ...probe, project_ids: ['github.com/me/ctx'] }, localProjects: registered, projectsCount: 1, syncStates: { a: { pendingPushCount: 3, pendingPullCount: 0 } } })!;
    expect(banner).toMatchObject({ variant: 'info', title: 'Existing Context Found:', syncLabel: 'Sync Pending Changes' });
  });

  it('says everything is up to date when every key is registered and nothing is pending', () => {
    const banner = probeBanner({ probe: { ...probe, project_ids: ['github.com/me/ctx'] }, localProjects: registered, projectsCount: 1, syncStates: { a: { pendingPushCount: 0, pendingPullCount: 0 } } })!;
    expect(banner).toMatchObject({ variant: 'success', icon: '✅', title: 'Cloud Storage Synced & Up to Date:', syncLabel: 'Pull / Refresh' });
    expect(banner.text).toBe('This repository contains AI context for 1 project. All registered local projects on this device are synchronized.');
    expect(banner.upToDateLine).toBe('✓ Everything is up to date. No pull or restoration required.');
    expect(banner.unregisteredLine).toBeUndefined();
  });

  it('counts the root project count when the list has not arrived, and nothing for a brand-new repository', () => {
    expect(probeBanner({ probe, localProjects: [], projectsCount: 2, syncStates: {} })!.title).toBe('Cloud Storage Synced & Up to Date:');
    expect(probeBanner({ probe: { type: 'brand_new' }, localProjects: [], projectsCount: 0, syncStates: {} })).toBeNull();
  });
});
