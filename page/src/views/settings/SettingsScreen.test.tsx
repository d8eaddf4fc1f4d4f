import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { PREVIEW_PROJECTS, defaultShortcutSettings, defaultUserSettings } from '../../api/preview/data';
import type { Project, UserSettings } from '../../api/types';
import { STORAGE_KEYS } from '../../lib/storage';
import { FakeBridge } from '../../test/fakeBridge';
import { AppThemeProvider, useAppTheme } from '../../theme/AppThemeProvider';
import { resetUpdateState } from '../update/updates';
import { completeHex } from './AppearancePanel';
import { SettingsScreen } from './SettingsScreen';
import { policyProjectsHave } from './SyncPoliciesPanel';
import { clickWhenEnabled } from '../../test/kit';

const STORED: UserSettings = { ...defaultUserSettings('2026-12-01T00:00:00Z'), autoStartOnLogin: true };
const ENVIRONMENT = { packageType: 'deb', supportsInAppUpdate: false, currentVersion: '0.1.17', downloadUrl: 'https://pellumbra.dev/marrowquill/releases/latest' };
const projectWith = (id: string, remoteIngestPolicy: string): Project => ({ ...PREVIEW_PROJECTS[0], id, name: id, remoteIngestPolicy });

function backend({ projects = [projectWith('p1', 'prompt_always')], settings = STORED as UserSettings | (() => unknown), environment = ENVIRONMENT as Record<string, unknown> } = {}) {
  return FakeBridge.install()
    .respond('list_shortcut_settings', defaultShortcutSettings())
    .respond('get_update_environment', environment)
    .respond('get_user_settings', typeof settings === 'function' ? settings : () => ({ ...settings }))
    .respond('update_user_settings', (args: Record<string, unknown>) => args.settings)
    .respond('get_tray_menu_state', { aggregateState: 'synced', statusLabel: '● All Synced', projects: [], totalPendingChanges: 0, totalConflicts: 0, isPaused: false, isOffline: false, projectCount: 0 })
    .respond('list_projects', projects)
    .respond('list_reconciliation_decisions', (args: Record<string, unknown>) => [
      { id: `d-${args.projectId}`, projectId: args.projectId, relativePath: `notes/${args.projectId}.md`, decisionType: 'keep_remote_only', remoteDestination: 'user/context' },
    ])
    .respond('revoke_reconciliation_decision', true)
    .respond('clear_reconciliation_decisions', 1)
    .respond('set_global_ingest_policy', 1)
    .respond('plugin:updater|check', null);
}

function AccentProbe() {
  const { accentColor, customHex } = useAppTheme();
  return <output data-testid="accent">{`${accentColor} ${customHex}`}</output>;
}

function open(props: Partial<Parameters<typeof SettingsScreen>[0]> = {}) {
  resetUpdateState();
  const handlers = { onRelaunchOnboarding: vi.fn(), onNavLayoutChange: vi.fn(), onToggleSidebarPin: vi.fn() };
  render(
    <AppThemeProvider>
      <SettingsScreen {...handlers} dataDir="/data" deviceId="dev-1" {...props} />
      <AccentProbe />
    </AppThemeProvider>,
  );
  return handlers;
}

const panel = (label: string) => fireEvent.click(within(screen.getByRole('navigation', { name: 'Settings sections' })).getByRole('button', { name: label }));

async function choose(combobox: HTMLElement, optionText: string) {
  fireEvent.mouseDown(combobox);
  const options = await screen.findAllByText(optionText, { selector: '.ant-select-item-option-content' });
  fireEvent.click(options[options.length - 1]);
}

describe('settings view', () => {
  it('opens on the shortcut panel', async () => {
    backend();
    open();
    expect(await screen.findByRole('heading', { name: 'Keyboard Shortcuts' })).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Keyboard Shortcuts' })).toHaveAttribute('aria-current', 'true');
  });
});

describe('a shortcut list of the wrong shape', () => {
  it.each([
    ['an object', { shortcuts: [] }],
    ['a text', 'none'],
    ['null', null],
  ])('answered as %s leaves the screen and its panels usable', async (_, answer) => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    backend().respond('list_shortcut_settings', answer);
    open();
    expect(await screen.findByRole('heading', { name: 'Keyboard Shortcuts' })).toBeInTheDocument();
    expect(screen.getByRole('heading', { name: 'Application Settings' })).toBeInTheDocument();
    panel('Appearance & Theme');
    expect(await screen.findByRole('region', { name: 'Appearance & Theme' })).toBeInTheDocument();
  });

  it('a panel that cannot render is contained to that panel', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    backend().respond('list_shortcut_settings', [{ actionId: 7, keyCombination: { bad: true } }]);
    open();
    expect(await screen.findByText('This settings panel could not be shown')).toBeInTheDocument();
    panel('Appearance & Theme');
    expect(screen.queryByText('This settings panel could not be shown')).toBeNull();
    expect(screen.getByRole('navigation', { name: 'Settings sections' })).toBeInTheDocument();
  });
});

describe('default ingest policy', () => {
  it('is stored and pushed to every project under all three keys', async () => {
    const bridge = backend();
    open();
    panel('Sync Policies & Storage');
    await choose(await screen.findByRole('combobox', { name: 'Default Ingest Mode' }), 'Apply to Local Disk');
    await waitFor(() => expect(bridge.callsNamed('set_global_ingest_policy')).toHaveLength(1));
    expect(bridge.callsNamed('set_global_ingest_policy')[0].args).toEqual({ ingestPolicy: 'ApplyToLocal', ingest_policy: 'ApplyToLocal', policy: 'ApplyToLocal' });
    expect(window.localStorage.getItem(STORAGE_KEYS.defaultIngestPolicy)).toBe('ApplyToLocal');
  });

  it('a failed change says so and goes back, on screen and in local storage, to the policy the projects still have', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    window.localStorage.setItem(STORAGE_KEYS.defaultIngestPolicy, 'PromptAlways');
    const bridge = backend({ projects: [projectWith('p1', 'app_preview_only'), projectWith('p2', 'AppPreviewOnly')] }).fail('set_global_ingest_policy', 'backend unreachable');
    open();
    panel('Sync Policies & Storage');
    await screen.findByText('notes/p1.md');
    await choose(screen.getByRole('combobox', { name: 'Default Ingest Mode' }), 'Apply to Local Disk');
    expect(await screen.findByText(/could not be applied to your projects: backend unreachable/)).toHaveTextContent('The default stays "App Preview Only (Safe)".');
    expect(window.localStorage.getItem(STORAGE_KEYS.defaultIngestPolicy)).toBe('AppPreviewOnly');
    expect(screen.getByRole('combobox', { name: 'Default Ingest Mode' }).closest('.ant-select')).toHaveTextContent('App Preview Only (Safe)');
    expect(bridge.callsNamed('set_global_ingest_policy')).toHaveLength(1);
  });

  it.each([
    [[], 'ApplyToLocal', 'ApplyToLocal'],
    [['apply_to_local', 'ApplyToLocal'], 'PromptAlways', 'ApplyToLocal'],
    [['apply_to_local', 'prompt_always'], 'AppPreviewOnly', 'AppPreviewOnly'],
    [[null], 'ApplyToLocal', 'PromptAlways'],
  ] as const)('projects %o with %s shown before fall back to %s', (policies, previous, expected) => {
    expect(policyProjectsHave(policies.map((remoteIngestPolicy) => ({ remoteIngestPolicy })), previous)).toBe(expected);
  });
});

describe('reconciliation decisions', () => {
  it('with exactly one project shows no project choice and that project’s decisions; revoke and clear report and reload', async () => {
    const bridge = backend();
    open();
    panel('Sync Policies & Storage');
    expect(await screen.findByText('notes/p1.md')).toBeInTheDocument();
    expect(screen.queryByRole('combobox', { name: 'Active Workspace Project' })).toBeNull();
    expect(screen.getByText('Keep Remote Only')).toBeInTheDocument();
    expect(screen.getByText('Remote: user/context')).toBeInTheDocument();

    fireEvent.click(screen.getByRole('button', { name: 'Revoke Rule' }));
    expect(await screen.findByText('Revoked decision for "notes/p1.md". Normal 3-way reconciliation will resume.')).toBeInTheDocument();
    expect(bridge.callsNamed('revoke_reconciliation_decision')[0].args).toEqual({ projectId: 'p1', relativePath: 'notes/p1.md' });
    await waitFor(() => expect(bridge.callsNamed('list_reconciliation_decisions')).toHaveLength(2));

    fireEvent.click(screen.getByRole('button', { name: 'Clear All Decisions for Project' }));
    expect(await screen.findByText('Cleared 1 decision(s). All files restored to normal 3-way reconciliation.')).toBeInTheDocument();
    expect(screen.getByText(/No persistent reconciliation decisions active/)).toBeInTheDocument();
  });

  it('with no project shows the empty text and sends no decision command', async () => {
    const bridge = backend({ projects: [] });
    open();
    panel('Sync Policies & Storage');
    expect(await screen.findByText(/No persistent reconciliation decisions active/)).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Revoke Rule' })).toBeNull();
    expect(bridge.callsNamed('list_reconciliation_decisions')).toHaveLength(0);
  });

  it('keeps the chosen project across panels and reloads its decisions', async () => {
    const bridge = backend({ projects: [projectWith('p1', ''), projectWith('p2', '')] });
    open();
    panel('Sync Policies & Storage');
    await screen.findByText('notes/p1.md');
    await choose(screen.getByRole('combobox', { name: 'Active Workspace Project' }), 'p2');
    expect(await screen.findByText('notes/p2.md')).toBeInTheDocument();
    panel('Appearance & Theme');
    panel('Sync Policies & Storage');
    expect(await screen.findByText('notes/p2.md')).toBeInTheDocument();
    expect(bridge.callsNamed('list_reconciliation_decisions').map((call) => call.args.projectId)).toEqual(['p1', 'p2', 'p2']);
  });
});

describe('custom tracking rules', () => {
  it('adds with the button and with Enter, refuses a duplicate and a whole code folder, and removes', async () => {
    backend();
    open();
    panel('Sync Policies & Storage');
    const field = await screen.findByRole('textbox', { name: 'Rule path' });
    fireEvent.change(field, { target: { value: 'prompts.json' } });
    fireEvent.click(screen.getByRole('button', { name: '+ Add Rule' }));
    expect(field).toHaveValue('');
    fireEvent.change(field, { target: { value: 'PROMPTS.json' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(screen.getByText("Rule for 'PROMPTS.json' already exists.")).toBeInTheDocument();
    fireEvent.change(field, { target: { value: '/src/' } });
    expect(screen.queryByText(/already exists/)).toBeNull();
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(screen.getByText(/Whole code directory 'src\/' cannot be tracked directly/)).toBeInTheDocument();

    const stored = JSON.parse(window.localStorage.getItem(STORAGE_KEYS.customTrackingRules) ?? '[]');
    expect(stored).toMatchObject([{ type: 'file', path: 'prompts.json' }]);
    fireEvent.click(screen.getByRole('button', { name: 'Remove rule prompts.json' }));
    expect(window.localStorage.getItem(STORAGE_KEYS.customTrackingRules)).toBe('[]');
    expect(screen.getByText(/No custom tracking rules configured/)).toBeInTheDocument();
  });

  it('a cancelled picker leaves the path as it was; a failed one shows why', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const bridge = backend().respond('pick_project_file', null);
    open();
    panel('Sync Policies & Storage');
    const field = await screen.findByRole('textbox', { name: 'Rule path' });
    fireEvent.change(field, { target: { value: 'docs/ai.md' } });
    fireEvent.click(screen.getByRole('button', { name: 'Browse...' }));
    await waitFor(() => expect(bridge.callsNamed('pick_project_file')).toEqual([{ name: 'pick_project_file', args: { defaultPath: null } }]));
    expect(field).toHaveValue('docs/ai.md');
    bridge.fail('pick_project_file', { code: 'IO_ERROR', message: 'No display for the file chooser' });
    fireEvent.click(screen.getByRole('button', { name: 'Browse...' }));
    expect(await screen.findByText('No display for the file chooser')).toBeInTheDocument();
  });
});

describe('custom accent', () => {
  it.each([
    ['#12345', 'custom #336699'],
    ['a1b2c3', 'custom #a1b2c3'],
    ['#A1B2C3', 'custom #A1B2C3'],
    ['#zzzzzz', 'custom #336699'],
  ])('typing %s leaves the accent at %s', (typed, expected) => {
    window.localStorage.setItem(STORAGE_KEYS.accent, 'custom');
    window.localStorage.setItem(STORAGE_KEYS.accentCustom, '#336699');
    backend();
    open();
    panel('Appearance & Theme');
    fireEvent.change(screen.getByRole('textbox', { name: 'Custom hex color' }), { target: { value: typed } });
    expect(screen.getByTestId('accent').textContent).toBe(expected);
    expect(window.localStorage.getItem(STORAGE_KEYS.accentCustom)).toBe(expected.split(' ')[1]);
  });

  it('shows the picker only for the custom accent and takes a pick at once', () => {
    backend();
    open();
    panel('Appearance & Theme');
    expect(screen.queryByRole('textbox', { name: 'Custom hex color' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: /Custom Hex/ }));
    expect(screen.getByTestId('accent').textContent).toBe('custom #1f6feb');
    fireEvent.change(screen.getByLabelText('Custom brand color'), { target: { value: '#00ff88' } });
    expect(screen.getByRole('textbox', { name: 'Custom hex color' })).toHaveValue('#00ff88');
    expect(screen.getByTestId('accent').textContent).toBe('custom #00ff88');
    fireEvent.click(screen.getByRole('button', { name: 'Reset to Classic Blue' }));
    expect(screen.getByTestId('accent').textContent).toBe('blue #00ff88');
    expect(screen.queryByRole('button', { name: 'Reset to Classic Blue' })).toBeNull();
  });

  it('completes only whole six-digit colours', () => {
    expect(completeHex('abc')).toBeUndefined();
    expect(completeHex('#12345')).toBeUndefined();
    expect(completeHex(' 0a0B0c ')).toBe('#0a0B0c');
  });
});

describe('about and software updates', () => {
  it('offers a system-package installation only the download, with the hint', async () => {
    const bridge = backend().respond('plugin:updater|check', { rid: 1, currentVersion: '0.1.17', version: '0.2.0', body: 'Fixes' });
    open();
    panel('About & Onboarding');
    expect(await screen.findByText(/Updates require manual installation\./)).toBeInTheDocument();
    expect(screen.getByText('(Linux .deb package)')).toBeInTheDocument();
    expect(screen.getByText(/Cross-platform developer utility/)).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Check for Updates' }));
    expect(await screen.findByText('Marrowquill v0.2.0 is available!')).toBeInTheDocument();
    expect(screen.getByText('Current: v0.1.17 • New: v0.2.0')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Download Update' })).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Update Now' })).toBeNull();
    expect(bridge.callsNamed('plugin:updater|check')).toHaveLength(1);
  });

  it.each([
    ['an unconfigured build', { ...ENVIRONMENT, updatesConfigured: false }, 'Updates are not configured in this build'],
    ['a configured build', ENVIRONMENT, "Marrowquill is up to date. You're running the latest version."],
  ])('a check in %s reports %s', async (_name, environment, text) => {
    backend({ environment });
    open();
    panel('About & Onboarding');
    await clickWhenEnabled('button', { name: 'Check for Updates' });
    expect(await screen.findByText(text)).toBeInTheDocument();
  });

  it('shows a failed check with its message', async () => {
    backend().fail('plugin:updater|check', 'Could not fetch a valid release JSON from the remote');
    open();
    panel('About & Onboarding');
    await clickWhenEnabled('button', { name: 'Check for Updates' });
    expect(await screen.findByText('Could not fetch a valid release JSON from the remote')).toBeInTheDocument();
  });

  it('keeps the automatic-updates switch locked until the settings load and never saves defaults', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    let reads = 0;
    const bridge = backend({ settings: () => (++reads === 1 ? Promise.reject('database is locked') : { ...STORED }) });
    open();
    panel('About & Onboarding');
    const toggle = (await screen.findByLabelText('Automatic updates')) as HTMLInputElement;
    await screen.findByText(/database is locked/);
    expect(toggle).toBeDisabled();
    fireEvent.click(toggle);
    expect(bridge.callsNamed('update_user_settings')).toHaveLength(0);

    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    await waitFor(() => expect(toggle).toBeEnabled());
    fireEvent.click(toggle);
    expect(await screen.findByText('Preference saved')).toBeInTheDocument();
    expect(bridge.callsNamed('update_user_settings')[0].args.settings).toEqual({ ...STORED, automaticUpdatesEnabled: true });
  });

  it('puts the switch back when saving fails', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    backend().fail('update_user_settings', 'disk full');
    open();
    panel('About & Onboarding');
    const toggle = (await screen.findByLabelText('Automatic updates')) as HTMLInputElement;
    await waitFor(() => expect(toggle).toBeEnabled());
    fireEvent.click(toggle);
    expect(await screen.findByText('Failed to save preference')).toBeInTheDocument();
    expect(toggle).not.toBeChecked();
  });

  it('saves one settings record across the tray and about panels', async () => {
    const bridge = backend();
    open();
    panel('Tray & Notifications');
    const login = (await screen.findByLabelText('Start Marrowquill at Login')) as HTMLInputElement;
    await waitFor(() => expect(login).toBeEnabled());
    fireEvent.click(login);
    await screen.findByText('Settings saved');
    panel('About & Onboarding');
    const toggle = screen.getByLabelText('Automatic updates') as HTMLInputElement;
    await waitFor(() => expect(toggle).toBeEnabled());
    fireEvent.click(toggle);
    await screen.findByText('Preference saved');
    expect(bridge.callsNamed('update_user_settings').map((call) => call.args.settings)).toEqual([
      { ...STORED, autoStartOnLogin: false },
      { ...STORED, autoStartOnLogin: false, automaticUpdatesEnabled: true },
    ]);
    expect(bridge.callsNamed('get_user_settings')).toHaveLength(1);
  });

  it('relaunches the onboarding wizard 400 milliseconds after saying so', async () => {
    backend();
    const handlers = open();
    panel('About & Onboarding');
    vi.useFakeTimers();
    fireEvent.click(screen.getByRole('button', { name: 'Relaunch Onboarding Setup Wizard' }));
    expect(screen.getByText('Launching onboarding wizard...')).toBeInTheDocument();
    await act(() => vi.advanceTimersByTimeAsync(399));
    expect(handlers.onRelaunchOnboarding).not.toHaveBeenCalled();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(handlers.onRelaunchOnboarding).toHaveBeenCalledTimes(1);
    expect(screen.queryByText('Launching onboarding wizard...')).toBeNull();
  });
});

describe('navigation and layout', () => {
  it('chooses a layout and toggles docking only from the card that is not active', async () => {
    backend();
    const handlers = open({ navLayout: 'both', isSidebarPinned: true });
    panel('Navigation & Layout');
    fireEvent.click(screen.getByRole('button', { name: /Top Header Tabs/ }));
    expect(handlers.onNavLayoutChange).toHaveBeenCalledWith('top');
    fireEvent.click(screen.getByRole('button', { name: /Fixed Docked Sidebar/ }));
    expect(handlers.onToggleSidebarPin).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: /Floating Overlay Drawer/ }));
    expect(handlers.onToggleSidebarPin).toHaveBeenCalledTimes(1);
    expect(screen.getByText('Current Mode: Docked beside content')).toBeInTheDocument();
  });

  it('hides the docking card in the top layout', () => {
    backend();
    open({ navLayout: 'top' });
    panel('Navigation & Layout');
    expect(screen.queryByText('Sidebar Docking & Floating Drawer')).toBeNull();
  });
});
