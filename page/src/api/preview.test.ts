import { describe, expect, it } from 'vitest';
import * as api from './commands';
import { PREVIEW_CONFLICT_PATH, PREVIEW_INCOMING_PATHS, PREVIEW_PROJECT_IDS } from './preview/data';
import { getProjectKind } from '../lib/projects';
import { needsIncomingReview } from '../state/syncRules';

const DOCS = PREVIEW_PROJECT_IDS.localAndCloud;

describe('preview mode (no bridge)', () => {
  it('has projects of all three kinds', async () => {
    const kinds = (await api.listProjects()).map(getProjectKind).sort();
    expect(kinds).toEqual(['CLOUD_ONLY', 'LOCAL_AND_CLOUD', 'LOCAL_ONLY']);
  });

  it('remembers the onboarding version', async () => {
    expect(await api.getOnboardingVersion()).toBe(0);
    await api.setOnboardingVersion(1);
    expect(await api.getOnboardingVersion()).toBe(1);
  });

  it('reports pause, resume and policy changes back through the sync status', async () => {
    await api.pauseProjectSync(DOCS);
    let status = await api.getProjectSyncStatus(DOCS);
    expect(status.pausedUntil).toBe('2999-12-31T23:59:59Z');
    expect(status.isPaused).toBe(true);

    await api.resumeProjectSync(DOCS);
    await api.setProjectSyncPolicy(DOCS, { type: 'interval', seconds: 900 });
    status = await api.getProjectSyncStatus(DOCS);
    expect(status.isPaused).toBe(false);
    expect(status.pausedUntil).toBeNull();
    expect(status.syncPolicy).toEqual({ type: 'interval', seconds: 900 });

    const before = Date.now();
    await api.pauseProjectSync(DOCS, 3600);
    status = await api.getProjectSyncStatus(DOCS);
    expect(Date.parse(status.pausedUntil ?? '')).toBeGreaterThanOrEqual(before + 3_600_000 - 1000);
  });

  it('walks a conflict, then incoming changes awaiting review, to a clean sync', async () => {
    const project = (await api.listProjects()).find((candidate) => candidate.id === DOCS)!;
    let result = await api.syncProjectToRemote(DOCS, 'manual_sync');
    expect(result.status).toBe('conflict');
    expect(result.conflicts.map((conflict) => conflict.relativePath)).toEqual([PREVIEW_CONFLICT_PATH]);
    expect((await api.getConflictDiff(DOCS, PREVIEW_CONFLICT_PATH)).diffLines.some((line) => line.lineType === 'added')).toBe(true);

    await api.resolveProjectConflict(DOCS, PREVIEW_CONFLICT_PATH, { type: 'keep_local' });
    result = await api.syncProjectToRemote(DOCS);
    expect(result.status).toBe('success');
    expect(result.committedFiles).toEqual(PREVIEW_INCOMING_PATHS);
    expect(needsIncomingReview(project, result)).toBe(true);

    await api.applyRemotePreviewToDisk(DOCS, [PREVIEW_INCOMING_PATHS[0]]);
    await api.resolveReconciliationItems(DOCS, [{ relativePath: PREVIEW_INCOMING_PATHS[1], choice: 'keep_remote_only' }]);
    result = await api.syncProjectFromRemote(DOCS);
    expect(result.committedFiles).toEqual([]);
    expect(needsIncomingReview(project, result)).toBe(false);

    const state = await api.getCanonicalSyncState(DOCS);
    expect(state.conflictCount).toBe(0);
    expect(state.pendingPullCount).toBe(0);
    expect((await api.getProjectSyncStatus(DOCS)).lastSyncAt).not.toBeNull();
  });

  it('keeps an item the user chose to decide later as incoming', async () => {
    await api.resolveProjectConflict(DOCS, PREVIEW_CONFLICT_PATH, { type: 'keep_remote' });
    await api.resolveReconciliationItems(DOCS, [{ relativePath: PREVIEW_INCOMING_PATHS[0], choice: 'decide_later' }]);
    expect((await api.getCanonicalSyncState(DOCS)).pendingPullCount).toBe(PREVIEW_INCOMING_PATHS.length);
  });

  it('completes a device-flow sign-in on a later poll', async () => {
    const code = await api.startGithubDeviceFlow();
    expect((await api.pollGithubDeviceFlow(code.device_code)).status.status).toBe('pending');
    const done = await api.pollGithubDeviceFlow(code.device_code);
    expect(done.status.status).toBe('complete');
    expect(done.connection?.providerType).toBe('github');
  });

  it('changes, refuses duplicates of, and resets the shortcut list', async () => {
    const updated = await api.updateShortcutSetting('sync.toggle_pause', 'shift + ctrl + p', 'app', true);
    expect(updated.keyCombination).toBe('CommandOrControl+Shift+P');
    expect((await api.listShortcutSettings()).find((setting) => setting.actionId === 'sync.toggle_pause')?.keyCombination).toBe('CommandOrControl+Shift+P');

    await expect(api.validateShortcutBinding('sync.push', 'cmd+shift+s', 'global')).rejects.toThrow(
      "Key combination 'CommandOrControl+Shift+S' is already assigned to action 'sync.now'",
    );
    await expect(api.updateShortcutSetting('sync.pull', 'Ctrl+Shift+P', 'app', true)).rejects.toThrow("already assigned to action 'sync.toggle_pause'");

    // A disabled action does not hold its combination.
    await api.clearShortcutSetting('sync.now');
    await expect(api.validateShortcutBinding('sync.push', 'Ctrl+Shift+S', 'global')).resolves.toBe('CommandOrControl+Shift+S');

    const defaults = await api.resetShortcutSettingsToDefaults();
    expect(defaults.find((setting) => setting.actionId === 'sync.now')?.keyCombination).toBe('CommandOrControl+Shift+S');
    expect((await api.listShortcutSettings()).find((setting) => setting.actionId === 'sync.toggle_pause')?.keyCombination).toBeNull();
  });

  it('replaces user settings and empties the activity list', async () => {
    const settings = await api.getUserSettings();
    await api.updateUserSettings({ ...settings, autoStartOnLogin: true });
    expect((await api.getUserSettings()).autoStartOnLogin).toBe(true);
    expect((await api.listSyncActivities()).length).toBeGreaterThan(0);
    await api.clearSyncActivities();
    expect(await api.listSyncActivities()).toEqual([]);
  });

  it('composes the tray state and the diagnostics export from the same sample data', async () => {
    const tray = await api.getTrayMenuState();
    expect(tray.projectCount).toBe(3);
    expect(tray.aggregateState).toBe('conflict');
    expect(tray.statusLabel).toBe('! 1 conflict detected');
    const bundle = await api.getDiagnosticsBundle();
    expect(JSON.parse(await api.exportDiagnosticsJson()).projects).toEqual(bundle.projects);
    expect(await api.exportDiagnosticsJson()).toContain('\n  "system"');
  });
});

describe('preview memory of the connection and the projects', () => {
  it('signs out, signs in without a repository, then links a created one as brand new', async () => {
    const before = await api.getActiveStorageConnection();
    await api.disconnectGithub(before!.id);
    expect(await api.getActiveStorageConnection()).toBeNull();
    expect(await api.listStorageConnections()).toEqual([]);

    const signedIn = await api.authenticateGithubPat('ghp_preview');
    expect(signedIn.connection?.destinationPath).toBeNull();
    const repo = await api.createGithubContextRepository(signedIn.connection!.id, 'team-context');
    expect(repo.full_name).toBe('preview-user/team-context');
    expect((await api.getActiveStorageConnection())?.destinationPath).toBe('preview-user/team-context');
    expect(await api.probeGithubRepository(signedIn.connection!.id)).toEqual({ type: 'brand_new' });
    expect((await api.listGithubRepositories(signedIn.connection!.id)).map((r) => r.full_name)).toContain('preview-user/team-context');
  });

  it('lists registered projects and forgets removed ones', async () => {
    const start = await api.listProjects();
    const added = await api.registerProject('/home/preview/code/new-app', null, { type: 'manual' });
    expect(getProjectKind(added)).toBe('LOCAL_ONLY');
    expect((await api.listProjects()).map((p) => p.id)).toEqual([...start.map((p) => p.id), added.id]);
    for (const project of await api.listProjects()) await api.removeProject(project.id);
    expect(await api.listProjects()).toEqual([]);
  });

  it('synchronises every project with a local folder when no project is named', async () => {
    const results = await api.triggerImmediateSync();
    const local = (await api.listProjects()).filter((p) => p.localPath).map((p) => p.id);
    expect(results.map((r) => r.projectId)).toEqual(local);
  });
});
