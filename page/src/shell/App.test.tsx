import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { PREVIEW_PROJECTS, defaultShortcutSettings } from '../api/preview/data';
import type { Project } from '../api/types';
import { STORAGE_KEYS } from '../lib/storage';
import { ExplorerBackend } from '../test/explorerBackend';
import { FakeBridge, flushAsync } from '../test/fakeBridge';
import { App } from './App';
import { ErrorBoundary } from './ErrorBoundary';
import { DashboardView, ExplorerView, SettingsView, StorageView } from '../views/PlaceholderViews';
import { clickWhenEnabled } from '../test/kit';

const STARTUP = ['get_app_info', 'get_database_status', 'list_projects', 'get_network_state', 'list_shortcut_settings', 'get_onboarding_version'];

const PROJECT: Project = { ...PREVIEW_PROJECTS[0], id: 'p-real', name: 'real-project' };

function backend({ onboarding = 1, dbConnected = true, projects = [PROJECT] } = {}) {
  return FakeBridge.install()
    .respond('get_app_info', { name: 'Marrowquill', version: '0.1.17', deviceId: 'dev-12345678-abcd', dataDir: '/data' })
    .respond('get_database_status', { isConnected: dbConnected, schemaVersion: 8, dbPath: '/data/marrowquill.db' })
    .respond('list_projects', projects)
    .respond('get_network_state', 'online')
    .respond('list_shortcut_settings', defaultShortcutSettings())
    .respond('get_onboarding_version', onboarding)
    .respond('get_active_storage_connection', null)
    .respond('get_canonical_sync_state', (args: Record<string, unknown>) => ({ projectId: args.projectId, overallStatus: 'synced', items: [], pendingPushCount: 0, pendingPullCount: 0, conflictCount: 0 }))
    .respond('execute_shortcut_action', (args: Record<string, unknown>) => ({ actionId: args.actionId, success: true, message: "Dispatched shortcut action 'Sync Now'", data: null }));
}

async function start() {
  render(<App />);
  await screen.findByLabelText('Status bar');
}

describe('start-up', () => {
  it('sends the six start-up commands together and shows the frame', async () => {
    const bridge = backend();
    await start();
    expect(bridge.commandCalls().slice(0, 6).map((call) => call.name).sort()).toEqual([...STARTUP].sort());
    expect(bridge.commandCalls().slice(0, 6).every((call) => Object.keys(call.args).length === 0)).toBe(true);
    const status = screen.getByLabelText('Status bar');
    expect(status).toHaveTextContent('DB: Connected (v8)');
    expect(status).toHaveTextContent('Device: dev-1234...');
    expect(status).toHaveTextContent('Version: 0.1.17');
    expect(within(status).queryByText('Preview data')).toBeNull();
    expect(screen.queryByRole('dialog', { name: 'Welcome to Marrowquill' })).toBeNull();
  });

  it('says the database is disconnected when the backend says so', async () => {
    backend({ dbConnected: false });
    await start();
    expect(screen.getByLabelText('Status bar')).toHaveTextContent('DB: Disconnected');
    expect(screen.getByLabelText('Status bar')).not.toHaveTextContent('Connected (v');
  });

  it('opens the first-run gate while onboarding is below 1; skipping stores 1', async () => {
    const bridge = backend({ onboarding: 0 });
    await start();
    const gate = screen.getByRole('dialog', { name: 'Welcome to Marrowquill' });
    fireEvent.click(within(gate).getByRole('button', { name: 'Skip onboarding' }));
    await waitFor(() => expect(screen.queryByRole('dialog', { name: 'Welcome to Marrowquill' })).toBeNull());
    expect(bridge.callsNamed('set_onboarding_version')).toEqual([{ name: 'set_onboarding_version', args: { version: 1 } }]);
  });

  it('keeps the placeholders when the load fails and still leaves the loading screen', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    backend().fail('get_database_status', { code: 'DATABASE_ERROR', message: 'locked' });
    await start();
    expect(screen.getByLabelText('Status bar')).toHaveTextContent('Device: bootstra...');
    expect(log).toHaveBeenCalledWith('Failed to load application status:', { code: 'DATABASE_ERROR', message: 'locked' });
  });

  it('removes the older onboarding key after a load', async () => {
    window.localStorage.setItem(STORAGE_KEYS.legacyOnboardingCompleted, 'true');
    backend();
    await start();
    expect(window.localStorage.getItem(STORAGE_KEYS.legacyOnboardingCompleted)).toBeNull();
  });

  it('marks preview mode and shows sample projects outside the application window', async () => {
    window.localStorage.setItem(STORAGE_KEYS.sidebarPinned, 'true');
    await start();
    expect(within(screen.getByLabelText('Status bar')).getByText('Preview data')).toBeInTheDocument();
    expect(screen.getByRole('dialog', { name: 'Welcome to Marrowquill' })).toBeInTheDocument();
    expect(screen.getAllByRole('button', { name: `Projects (${PREVIEW_PROJECTS.length})` }).length).toBeGreaterThan(0);
  });
});

describe('navigation', () => {
  it('shows the view the tray asks for with navigate-view', async () => {
    const bridge = backend();
    await start();
    await waitFor(() => expect(bridge.activeListeners('navigate-view')).toBe(1));
    act(() => bridge.emit('navigate-view', 'settings'));
    expect(await screen.findByRole('heading', { name: 'Application Settings' })).toBeInTheDocument();
    act(() => bridge.emit('navigate-view', 'storage'));
    expect(await screen.findByRole('heading', { name: 'Cloud Storage Providers' })).toBeInTheDocument();
    act(() => bridge.emit('navigate-view', 'not-a-view'));
    expect(screen.getByRole('heading', { name: 'Cloud Storage Providers' })).toBeInTheDocument();
  });

  it.each([
    { stored: 'top', menuButton: false, tabs: true },
    { stored: 'both', menuButton: true, tabs: true },
    { stored: 'sidebar', menuButton: true, tabs: false },
    { stored: 'diagonal', menuButton: true, tabs: false },
  ])('layout stored as $stored', async ({ stored, menuButton, tabs }) => {
    window.localStorage.setItem(STORAGE_KEYS.navLayout, stored);
    backend();
    await start();
    expect(screen.queryByRole('button', { name: 'Toggle navigation menu' }) !== null).toBe(menuButton);
    expect(screen.queryByRole('tablist', { name: 'Views' }) !== null).toBe(tabs);
  });

  it('opens the drawer from the menu button and closes it on Escape and on choosing an entry', async () => {
    backend();
    await start();
    const menu = screen.getByRole('button', { name: 'Toggle navigation menu' });
    expect(menu).toHaveAttribute('title', 'Open navigation menu');
    fireEvent.click(menu);
    const drawer = screen.getByRole('dialog', { name: 'Navigation Drawer' });
    // Its tooltip would lie over the drawer's header while the pointer rests there: none until it leaves.
    expect(menu).not.toHaveAttribute('title');
    fireEvent.mouseLeave(menu);
    expect(menu).toHaveAttribute('title', 'Close navigation drawer');
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(drawer).not.toBeInTheDocument();

    fireEvent.click(screen.getByRole('button', { name: 'Toggle navigation menu' }));
    fireEvent.click(within(screen.getByRole('dialog', { name: 'Navigation Drawer' })).getByRole('button', { name: 'Activity History' }));
    expect(screen.queryByRole('dialog', { name: 'Navigation Drawer' })).toBeNull();
    expect(await screen.findByRole('heading', { name: 'Activity & Sync History' })).toBeInTheDocument();
  });

  it('pins the sidebar, stores it, and collapses it from the menu button', async () => {
    backend();
    await start();
    fireEvent.click(screen.getByRole('button', { name: 'Toggle navigation menu' }));
    fireEvent.click(screen.getByRole('button', { name: 'Pin sidebar' }));
    expect(window.localStorage.getItem(STORAGE_KEYS.sidebarPinned)).toBe('true');
    expect(screen.queryByRole('dialog', { name: 'Navigation Drawer' })).toBeNull();
    expect(screen.getByRole('complementary', { name: 'Sidebar' })).not.toHaveClass('mq-sidebar--mini');
    fireEvent.click(screen.getByRole('button', { name: 'Toggle navigation menu' }));
    expect(screen.getByRole('complementary', { name: 'Sidebar' })).toHaveClass('mq-sidebar--mini');
    expect(window.localStorage.getItem(STORAGE_KEYS.sidebarCollapsed)).toBe('true');
  });

  it('keeps the old selection when a reload finds no projects', async () => {
    window.localStorage.setItem(STORAGE_KEYS.sidebarPinned, 'true');
    const bridge = backend({ onboarding: 0 });
    await start();
    bridge.respond('list_projects', []).respond('get_onboarding_version', 1);
    for (const step of ['Continue to Storage Setup →', 'Continue to Project Setup →', 'Review & Launch →', 'Go to Dashboard']) {
      await clickWhenEnabled('button', { name: step });
    }
    await screen.findByRole('heading', { name: 'Developer Context Dashboard' });
    await waitFor(() => expect(screen.getByRole('button', { name: 'Projects (0)' })).toBeInTheDocument());
    const explorer = screen.getByRole('button', { name: 'Context Explorer' });
    expect(explorer).toBeEnabled();
    fireEvent.click(explorer);
    expect(await screen.findByText('real-project')).toBeInTheDocument();
  });

  it("fetches no view's code at start, and a view's once its entry is pointed at or focused; a disabled entry fetches nothing", async () => {
    window.localStorage.setItem(STORAGE_KEYS.sidebarPinned, 'true');
    const chunks = { dashboard: DashboardView, settings: SettingsView, explorer: ExplorerView, storage: StorageView };
    const fetched = Object.fromEntries(Object.entries(chunks).map(([key, view]) => [key, vi.spyOn(view, 'preload')]));
    backend({ projects: [] });
    await start();
    for (const spy of Object.values(fetched)) expect(spy).not.toHaveBeenCalled();

    const entry = (name: string) => within(screen.getByRole('navigation', { name: 'Main navigation' })).getByRole('button', { name });
    fireEvent.pointerOver(entry('Context Explorer'));
    fireEvent.pointerOver(entry('Dashboard').querySelector('svg') ?? entry('Dashboard'));
    act(() => entry('Settings').focus());
    expect(fetched.dashboard).toHaveBeenCalled();
    expect(fetched.settings).toHaveBeenCalled();
    expect(fetched.explorer).not.toHaveBeenCalled();
    expect(fetched.storage).not.toHaveBeenCalled();

    // Once the focused entry's chunk has arrived, choosing it shows the view in the same pass.
    await act(() => fetched.settings.mock.results[0].value);
    fireEvent.click(entry('Settings'));
    expect(screen.getByRole('heading', { name: 'Application Settings' })).toBeInTheDocument();
  });

  it('disables the explorer with no projects', async () => {
    window.localStorage.setItem(STORAGE_KEYS.sidebarPinned, 'true');
    backend({ projects: [] });
    await start();
    const explorer = screen.getByRole('button', { name: 'Context Explorer' });
    expect(explorer).toBeDisabled();
    expect(explorer).toHaveAttribute('title', 'Context Explorer (No project registered)');
  });
});

describe('global shortcut keys', () => {
  it('sends the matching action with the selected project, but not while typing', async () => {
    const bridge = backend();
    await start();
    const field = document.createElement('input');
    document.body.appendChild(field);
    field.focus();
    fireEvent.keyDown(field, { key: 's', ctrlKey: true, shiftKey: true });
    expect(bridge.callsNamed('execute_shortcut_action')).toEqual([]);
    field.blur();
    field.remove();

    fireEvent.keyDown(window, { key: 'S', ctrlKey: true, shiftKey: true });
    expect(bridge.callsNamed('execute_shortcut_action')).toEqual([{ name: 'execute_shortcut_action', args: { actionId: 'sync.now', projectId: 'p-real' } }]);
    expect(await screen.findByRole('status')).toHaveTextContent("Dispatched shortcut action 'Sync Now'");
  });

  // Fault: a refused key was dropped without a word, and the line kept what an earlier key said.
  it('says why when the backend refuses the key', async () => {
    const bridge = backend();
    await start();
    fireEvent.keyDown(window, { key: 'a', ctrlKey: true, shiftKey: true });
    expect(await screen.findByRole('status')).toHaveTextContent('Switched to Context Explorer');
    bridge.respond('execute_shortcut_action', () => Promise.reject({ code: 'DATABASE_ERROR', message: 'database is locked' }));
    fireEvent.keyDown(window, { key: 'S', ctrlKey: true, shiftKey: true });
    await waitFor(() => expect(screen.getByRole('status')).toHaveTextContent('Action failed: database is locked'));
  });

  it('opens the explorer without a command for app.open_explorer', async () => {
    const bridge = backend();
    await start();
    fireEvent.keyDown(window, { key: 'a', ctrlKey: true, shiftKey: true });
    expect(await screen.findByRole('status')).toHaveTextContent('Switched to Context Explorer');
    expect(await screen.findByRole('heading', { name: 'real-project' })).toBeInTheDocument();
    expect(bridge.callsNamed('execute_shortcut_action')).toEqual([]);
  });
});

describe('leaving the explorer with unsaved text', () => {
  const EXPLORED: Project = { ...PROJECT, id: 'p1', name: 'docs', localPath: '/work/project' };
  const OTHER: Project = { ...PROJECT, id: 'p2', name: 'other', localPath: '/work/other' };

  async function editInExplorer() {
    const files = new ExplorerBackend({ 'AGENTS.md': '# Agents' });
    files.bridge
      .respond('get_app_info', { name: 'Marrowquill', version: '0.1.17', deviceId: 'dev-12345678-abcd', dataDir: '/data' })
      .respond('get_database_status', { isConnected: true, schemaVersion: 8, dbPath: '/data/marrowquill.db' })
      .respond('list_projects', [EXPLORED, OTHER])
      .respond('list_shortcut_settings', defaultShortcutSettings())
      .respond('get_onboarding_version', 1)
      .respond('get_active_storage_connection', null)
      .respond('list_sync_activities', []);
    await start();
    fireEvent.keyDown(window, { key: 'a', ctrlKey: true, shiftKey: true });
    await clickWhenEnabled('button', { name: 'Edit' });
    fireEvent.change(screen.getByRole('textbox', { name: 'File contents' }), { target: { value: 'unsaved words' } });
    return files;
  }

  const chooseInDrawer = (entry: string) => {
    fireEvent.click(screen.getByRole('button', { name: 'Toggle navigation menu' }));
    fireEvent.click(within(screen.getByRole('dialog', { name: 'Navigation Drawer' })).getByRole('button', { name: entry }));
  };

  const unsavedDialog = () => screen.findByRole('dialog', { name: 'Unsaved Changes' });

  it.each([
    ['the main navigation', (_: FakeBridge) => chooseInDrawer('Dashboard')],
    ['the tray', (bridge: FakeBridge) => act(() => bridge.emit('navigate-view', 'settings'))],
  ])('through %s asks first; Keep Editing keeps the text, Discard leaves', async (_, leave) => {
    const files = await editInExplorer();
    await waitFor(() => expect(files.bridge.activeListeners('navigate-view')).toBe(1));
    leave(files.bridge);
    fireEvent.click(within(await unsavedDialog()).getByRole('button', { name: 'Keep Editing' }));
    expect(screen.getByRole('textbox', { name: 'File contents' })).toHaveValue('unsaved words');
    leave(files.bridge);
    fireEvent.click(within(await unsavedDialog()).getByRole('button', { name: 'Discard Changes' }));
    await waitFor(() => expect(screen.queryByRole('textbox', { name: 'File contents' })).toBeNull());
    expect(files.disk.get('AGENTS.md')?.content).toBe('# Agents');
  });

  it('Ctrl+S outside the text area saves once, and the shell does not answer the key as well', async () => {
    const files = await editInExplorer();
    files.bridge.respond('execute_shortcut_action', (args: Record<string, unknown>) => ({ actionId: args.actionId, success: false, message: "'Save Active Context File' works while a file is open in the editor", data: null }));
    const save = screen.getByRole('button', { name: 'Save' });
    save.focus();
    fireEvent.keyDown(save, { key: 's', ctrlKey: true });
    await waitFor(() => expect(files.disk.get('AGENTS.md')?.content).toBe('unsaved words'));
    expect(files.bridge.callsNamed('write_project_context_file')).toHaveLength(1);
    expect(files.bridge.callsNamed('execute_shortcut_action')).toEqual([]);
    expect(screen.queryByText(/works while a file is open/)).toBeNull();
  });

  it('saving from the question keeps the text on disk, then leaves', async () => {
    const files = await editInExplorer();
    chooseInDrawer('Dashboard');
    fireEvent.click(within(await unsavedDialog()).getByRole('button', { name: 'Save Changes' }));
    await waitFor(() => expect(screen.queryByRole('textbox', { name: 'File contents' })).toBeNull());
    expect(files.disk.get('AGENTS.md')?.content).toBe('unsaved words');
  });

  const closeAnswers = (bridge: FakeBridge) => bridge.callsNamed('answer_close_request').map((call) => call.args);
  const requestClose = async (bridge: FakeBridge, requestId: number) => {
    await waitFor(() => expect(bridge.activeListeners('close-requested')).toBe(1));
    act(() => bridge.emit('close-requested', { requestId, quit: false }));
  };

  it.each([
    ['Keep Editing', [{ requestId: 3, answer: 'hold' }], '# Agents'],
    ['Discard Changes', [{ requestId: 3, answer: 'hold' }, { requestId: 3, answer: 'proceed' }], '# Agents'],
    ['Save Changes', [{ requestId: 3, answer: 'hold' }, { requestId: 3, answer: 'proceed' }], 'unsaved words'],
  ])('a close of the window holds while it asks; %s answers the shell', async (choice, answers, onDisk) => {
    const files = await editInExplorer();
    await requestClose(files.bridge, 3);
    fireEvent.click(within(await unsavedDialog()).getByRole('button', { name: choice }));
    await waitFor(() => expect(closeAnswers(files.bridge)).toEqual(answers));
    expect(files.disk.get('AGENTS.md')?.content).toBe(onDisk);
    if (choice === 'Keep Editing') expect(screen.getByRole('textbox', { name: 'File contents' })).toHaveValue('unsaved words');
  });

  it('a close with nothing unsaved goes on at once, and a malformed request gets no answer', async () => {
    const bridge = backend();
    await start();
    await requestClose(bridge, 8);
    await waitFor(() => expect(closeAnswers(bridge)).toEqual([{ requestId: 8, answer: 'proceed' }]));
    for (const payload of [null, 'close', { requestId: '8' }, { requestId: -1 }, { requestId: 1.5 }]) {
      act(() => bridge.emit('close-requested', payload));
    }
    expect(screen.queryByRole('dialog', { name: 'Unsaved Changes' })).toBeNull();
    expect(closeAnswers(bridge)).toHaveLength(1);
  });

  it('a save that fails keeps the close held and the text in the editor', async () => {
    const files = await editInExplorer();
    files.bridge.fail('write_project_context_file', { code: 'IO_ERROR', message: 'disk full' });
    await requestClose(files.bridge, 5);
    fireEvent.click(within(await unsavedDialog()).getByRole('button', { name: 'Save Changes' }));
    await waitFor(() => expect(files.bridge.callsNamed('write_project_context_file')).toHaveLength(1));
    await flushAsync();
    expect(closeAnswers(files.bridge)).toEqual([{ requestId: 5, answer: 'hold' }]);
    expect(screen.getByRole('textbox', { name: 'File contents' })).toHaveValue('unsaved words');
  });
});

describe('ErrorBoundary', () => {
  function Broken(): JSX.Element {
    throw new Error('render failed');
  }

  it('contains a rendering error and offers details to copy', () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    render(
      <ErrorBoundary>
        <Broken />
      </ErrorBoundary>,
    );
    expect(screen.getByText('Something went wrong in this view')).toBeInTheDocument();
    expect(screen.getByText('render failed')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: /Copy Error Details/ })).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Try Again' })).toBeInTheDocument();
  });
});
