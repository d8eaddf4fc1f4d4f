import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { defaultUserSettings } from '../../api/preview/data';
import type { CanonicalFileState, CanonicalSyncState, Project, TrayMenuState, TrayRowStatus, UserSettings } from '../../api/types';
import { FakeBridge } from '../../test/fakeBridge';
import { DesktopSettingsScreen, TRAY_REFRESH_MS } from './DesktopSettingsScreen';
import { aggregateTone, projectStatusText, trayRowFromCard, trayRowText } from './trayStatus';
import { clickWhenEnabled } from '../../test/kit';

describe('tray preview rules', () => {
  const row = (rowStatus: TrayRowStatus, statusText: string, isPaused = false, pendingChangesCount = 0) => ({ rowStatus, statusText, isPaused, pendingChangesCount });
  it.each([
    [row('conflict', '! Conflict', true, 3), 'Paused'],
    [row('conflict', '! Conflict', false, 3), '! Conflict'],
    [row('local_changes', '↑ 3 pending', false, 3), '↑ 3 pending'],
    [row('not_yet_synced', 'Not yet synced'), 'Not yet synced'],
    [row('files_not_synced', '2 files not synced'), '2 files not synced'],
    [row('last_sync_failed', 'Last sync failed'), 'Last sync failed'],
    [row('not_on_device', 'Not on this device'), 'Not on this device'],
    [row('synced', '✓ Synced'), '✓ Synced'],
    // A row without the core's words says what its status is, never "Synced" by default.
    [row('not_on_device', ''), 'Not on this device'],
    [row('local_changes', '', false, 2), '↑ 2 pending'],
  ] as const)('%o reads %s', (project, text) => expect(projectStatusText(project)).toBe(text));

  const project = (localPath: string | null, pausedUntil: string | null = null): Pick<Project, 'syncEnabled' | 'pausedUntil' | 'localPath' | 'storageConnectionId'> => ({
    syncEnabled: true,
    pausedUntil,
    localPath,
    storageConnectionId: 'c',
  });
  const state = (partial: Partial<CanonicalSyncState>): CanonicalSyncState => ({
    projectId: 'p',
    overallStatus: 'synced',
    items: [],
    pendingPushCount: 0,
    pendingPullCount: 0,
    conflictCount: 0,
    lastSyncedAt: '2026-12-01T00:00:00Z',
    ...partial,
  });
  const notSynced = { projectId: 'p', relativePath: 'big.md', resourceType: 'file', status: 'error' } as unknown as CanonicalFileState;
  it.each([
    ['every copy agrees', project('/w'), state({}), '✓ Synced'],
    ['no pass yet', project('/w'), state({ lastSyncedAt: null }), 'Not yet synced'],
    ['a file only here', project('/w'), state({ overallStatus: 'local_only' }), 'Not yet synced'],
    ['changes to push', project('/w'), state({ overallStatus: 'local_changes', pendingPushCount: 2 }), '↑ 2 pending'],
    ['store changes not pulled', project('/w'), state({ overallStatus: 'remote_changes', pendingPullCount: 1 }), '↓ 1 pending pull'],
    ['a conflict', project('/w'), state({ overallStatus: 'conflict', conflictCount: 1 }), '! Conflict'],
    ['files left out', project('/w'), state({ overallStatus: 'error', items: [notSynced] }), '1 file not synced'],
    ['the last sync failed', project('/w'), state({ overallStatus: 'error', errorMessage: 'refused' }), 'Last sync failed'],
    ['no folder here', project(null), state({}), 'Not on this device'],
    ['no state read yet', project('/w'), undefined, 'Not yet synced'],
  ] as const)('the preview row of a project whose card shows %s', (_name, card, read, text) => {
    const { status, count } = trayRowFromCard(card, read);
    expect(trayRowText(status, count)).toBe(text);
  });

  it.each([
    ['synced', 'success'],
    ['syncing', 'info'],
    ['pending', 'warning'],
    ['conflict', 'danger'],
    ['paused', 'secondary'],
    ['offline', 'neutral'],
    ['error', 'neutral'],
  ])('%s is coloured %s', (state, tone) => expect(aggregateTone(state)).toBe(tone));
});

const STORED: UserSettings = { ...defaultUserSettings('2026-12-01T00:00:00Z'), minimizeToTrayOnClose: false, notifyOnConflict: false, autoStartOnLogin: true };

const TRAY: TrayMenuState = {
  aggregateState: 'conflict',
  statusLabel: '! 1 conflict detected',
  totalPendingChanges: 1,
  totalConflicts: 1,
  isPaused: false,
  isOffline: false,
  projectCount: 2,
  projects: [
    { projectId: 'a', projectName: 'docs', canonicalIdentity: null, state: 'conflict', pendingChangesCount: 1, isPaused: true, lastSyncAt: null, rowStatus: 'conflict', statusText: '! Conflict' },
    {
      projectId: 'b',
      projectName: '<b>agents</b>',
      canonicalIdentity: null,
      state: 'pending',
      pendingChangesCount: 0,
      isPaused: false,
      lastSyncAt: null,
      rowStatus: 'not_yet_synced',
      statusText: 'Not yet synced',
    },
  ],
};

function backend(settings: UserSettings | (() => unknown) = STORED) {
  return FakeBridge.install()
    .respond('get_user_settings', typeof settings === 'function' ? settings : () => ({ ...settings }))
    .respond('get_tray_menu_state', TRAY)
    .respond('update_user_settings', (args: Record<string, unknown>) => args.settings)
    .respond('execute_tray_action', (args: Record<string, unknown>) => ({ action: args.action, success: true, message: `Paused all projects`, data: null }));
}

const toggle = (label: string) => screen.getByLabelText(label) as HTMLInputElement;

describe('tray and notifications view', () => {
  it('keeps every switch locked until the stored settings load; a failed load says so and Retry loads them', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    let attempts = 0;
    const bridge = backend(() => (++attempts === 1 ? Promise.reject({ code: 'DATABASE_ERROR', message: 'database is locked' }) : { ...STORED }));
    render(<DesktopSettingsScreen />);
    expect(await screen.findByText(/database is locked/)).toBeInTheDocument();
    expect(screen.getAllByRole('checkbox').every((box) => (box as HTMLInputElement).disabled)).toBe(true);
    fireEvent.click(toggle('Start Marrowquill at Login'));
    expect(bridge.callsNamed('update_user_settings')).toHaveLength(0);

    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    await waitFor(() => expect(toggle('Start Marrowquill at Login')).toBeEnabled());
    expect(screen.queryByText(/database is locked/)).toBeNull();
    expect(toggle('Start Marrowquill at Login')).toBeChecked();
    expect(toggle('Minimize to System Tray on Close')).not.toBeChecked();
  });

  it('with the master switch off the three kinds cannot change and keep their values; on again shows them as they were', async () => {
    const bridge = backend();
    render(<DesktopSettingsScreen />);
    await waitFor(() => expect(toggle('Enable Desktop Notifications')).toBeEnabled());
    fireEvent.click(toggle('Enable Desktop Notifications'));
    await screen.findByText('Settings saved');
    expect(toggle('Sync Conflicts Detected')).toBeDisabled();
    expect(toggle('Storage Provider Authentication Expiration')).toBeDisabled();
    expect(bridge.callsNamed('update_user_settings')[0].args.settings).toEqual({ ...STORED, notificationsEnabled: false });

    fireEvent.click(toggle('Enable Desktop Notifications'));
    await waitFor(() => expect(toggle('Sync Conflicts Detected')).toBeEnabled());
    expect(toggle('Sync Conflicts Detected')).not.toBeChecked();
    expect(toggle('Storage Provider Authentication Expiration')).toBeChecked();
  });

  it('a failed save keeps the new position; the next save stores the whole record as shown', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    let saves = 0;
    const bridge = backend().respond('update_user_settings', (args: Record<string, unknown>) =>
      ++saves === 1 ? Promise.reject({ code: 'DATABASE_ERROR', message: 'disk full' }) : args.settings,
    );
    render(<DesktopSettingsScreen />);
    await waitFor(() => expect(toggle('Minimize to System Tray on Close')).toBeEnabled());
    fireEvent.click(toggle('Minimize to System Tray on Close'));
    expect(await screen.findByText('Failed to save settings')).toBeInTheDocument();
    expect(toggle('Minimize to System Tray on Close')).toBeChecked();

    await waitFor(() => expect(toggle('Start Marrowquill at Login')).toBeEnabled());
    fireEvent.click(toggle('Start Marrowquill at Login'));
    expect(await screen.findByText('Settings saved')).toBeInTheDocument();
    expect(bridge.callsNamed('update_user_settings')[1].args.settings).toEqual({ ...STORED, minimizeToTrayOnClose: true, autoStartOnLogin: false });
  });

  it('shows the tray state as text and sends "Until Resumed" for every project with no duration', async () => {
    const bridge = backend();
    render(<DesktopSettingsScreen />);
    expect(await screen.findByText('Marrowquill • ! 1 conflict detected')).toBeInTheDocument();
    expect(screen.getByText('CONFLICT')).toHaveClass('mqs-badge--danger');
    expect(screen.getByText('<b>agents</b>')).toBeInTheDocument();
    expect(screen.getByText('Paused')).toBeInTheDocument();
    expect(screen.getByText('Not yet synced')).toBeInTheDocument();

    fireEvent.click(screen.getByRole('button', { name: 'Until Resumed' }));
    expect(screen.getByRole('status')).toHaveTextContent('Executing pause_sync...');
    expect(await screen.findByText('Paused all projects')).toBeInTheDocument();
    expect(bridge.callsNamed('execute_tray_action').map((call) => call.args)).toEqual([{ action: 'pause_sync', projectId: null }]);

    fireEvent.click(screen.getByRole('button', { name: '15m' }));
    await waitFor(() => expect(bridge.callsNamed('execute_tray_action')).toHaveLength(2));
    expect(bridge.callsNamed('execute_tray_action')[1].args).toEqual({ action: 'pause_sync', projectId: null, durationSecs: 900 });
  });

  // Fault: the tray's Sync answered "Sync triggered" whatever the runs gave, and the screen showed it as any other answer.
  it('shows a sync that did not finish as a warning that stays, never as a passing note', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const shortfall = "Synced 1 of 2 projects; not finished: 'docs': it halted on 1 conflict(s) to resolve in the Context Explorer";
    backend().respond('execute_tray_action', (args: Record<string, unknown>) => ({ action: args.action, success: false, message: shortfall, data: null }));
    render(<DesktopSettingsScreen />);
    await clickWhenEnabled('button', { name: 'Sync Now' });
    const status = await screen.findByText(shortfall);
    expect(status).toHaveClass('mqs-badge--warning');
    await act(() => vi.advanceTimersByTimeAsync(60_000));
    expect(screen.getByText(shortfall)).toBeInTheDocument();
  });

  it('shows a failed action until the next one', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    backend().fail('execute_tray_action', { code: 'NOT_FOUND', message: 'No projects to pause' });
    render(<DesktopSettingsScreen />);
    await clickWhenEnabled('button', { name: 'Resume All' });
    expect(await screen.findByText('Action failed: No projects to pause')).toBeInTheDocument();
  });

  it('reads the tray state every 3 seconds while shown and stops when it goes', async () => {
    vi.useFakeTimers();
    const bridge = backend();
    const view = render(<DesktopSettingsScreen />);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(bridge.callsNamed('get_tray_menu_state')).toHaveLength(1);
    await act(() => vi.advanceTimersByTimeAsync(TRAY_REFRESH_MS * 2));
    expect(bridge.callsNamed('get_tray_menu_state')).toHaveLength(3);
    view.unmount();
    await act(() => vi.advanceTimersByTimeAsync(TRAY_REFRESH_MS * 2));
    expect(bridge.callsNamed('get_tray_menu_state')).toHaveLength(3);
  });
});
