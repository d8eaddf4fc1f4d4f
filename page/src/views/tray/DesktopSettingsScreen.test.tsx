import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { defaultUserSettings } from '../../api/preview/data';
import type { TrayMenuState, UserSettings } from '../../api/types';
import { FakeBridge } from '../../test/fakeBridge';
import { DesktopSettingsScreen, TRAY_REFRESH_MS } from './DesktopSettingsScreen';
import { aggregateTone, projectStatusText } from './trayStatus';
import { clickWhenEnabled } from '../../test/kit';

describe('tray preview rules', () => {
  it.each([
    [{ isPaused: true, state: 'conflict', pendingChangesCount: 3 }, 'Paused'],
    [{ isPaused: false, state: 'conflict', pendingChangesCount: 3 }, '! Conflict'],
    [{ isPaused: false, state: 'pending', pendingChangesCount: 3 }, '↑ 3 pending'],
    [{ isPaused: false, state: 'synced', pendingChangesCount: 0 }, '✓ Synced'],
  ] as const)('%o reads %s', (project, text) => expect(projectStatusText(project)).toBe(text));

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
    { projectId: 'a', projectName: 'docs', canonicalIdentity: null, state: 'conflict', pendingChangesCount: 1, isPaused: true, lastSyncAt: null },
    { projectId: 'b', projectName: '<b>agents</b>', canonicalIdentity: null, state: 'synced', pendingChangesCount: 0, isPaused: false, lastSyncAt: null },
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

    fireEvent.click(screen.getByRole('button', { name: 'Until Resumed' }));
    expect(screen.getByRole('status')).toHaveTextContent('Executing pause_sync...');
    expect(await screen.findByText('Paused all projects')).toBeInTheDocument();
    expect(bridge.callsNamed('execute_tray_action').map((call) => call.args)).toEqual([{ action: 'pause_sync', projectId: null }]);

    fireEvent.click(screen.getByRole('button', { name: '15m' }));
    await waitFor(() => expect(bridge.callsNamed('execute_tray_action')).toHaveLength(2));
    expect(bridge.callsNamed('execute_tray_action')[1].args).toEqual({ action: 'pause_sync', projectId: null, durationSecs: 900 });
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
