import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { defaultShortcutSettings } from '../../api/preview/data';
import type { ShortcutSetting } from '../../api/types';
import { MISSING_KEY_MESSAGE, normalizeKeyCombination } from '../../lib/keys';
import { FakeBridge } from '../../test/fakeBridge';
import { X_SHIFT_TAB } from '../../test/kit';
import { AppThemeProvider } from '../../theme/AppThemeProvider';
import { displayKeyCombination, recordKeyPress, type KeyPress } from './keyCombos';
import { DESTRUCTIVE_SCOPE_MESSAGE, ShortcutSettingsScreen, WINDOW_ONLY_TITLE, GLOBAL_NOT_REGISTERED_TITLE, filterShortcuts, scopeChangeRefusal } from './ShortcutSettingsScreen';

describe('display form of a key combination', () => {
  it.each([
    [null, false, 'Unassigned'],
    ['CommandOrControl+Shift+S', false, 'Ctrl+Shift+S'],
    ['CommandOrControl+Shift+S', true, 'Cmd+Shift+S'],
    ['Alt+Super+F5', false, 'Alt+Win+F5'],
    ['Alt+Super+F5', true, 'Option+Cmd+F5'],
  ])('%s on a Mac %s reads %s', (combination, mac, shown) => expect(displayKeyCombination(combination, mac)).toBe(shown));
});

describe('recording one key press', () => {
  const press = (key: string, held: Partial<KeyPress> = {}): KeyPress => ({ key, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...held });
  it.each([
    ['Ctrl held, then Shift', press('Shift', { ctrlKey: true, shiftKey: true }), ['CommandOrControl', 'Shift'], false],
    ['Meta+K', press('k', { metaKey: true }), ['CommandOrControl', 'K'], true],
    ['the space bar alone', press(' '), ['Space'], true],
    ['Alt+Shift+ArrowUp', press('ArrowUp', { altKey: true, shiftKey: true }), ['Alt', 'Shift', 'ArrowUp'], true],
    ['F5', press('F5'), ['F5'], true],
  ])('%s', (_name, event, parts, hasKey) => expect(recordKeyPress(event)).toEqual({ parts, hasKey }));
});

describe('filtering and scope rules', () => {
  const rows = defaultShortcutSettings();
  it('matches name, description, action id and combination in any case, within the scope filter', () => {
    expect(filterShortcuts(rows, 'SHIFT+D', 'all').map((row) => row.actionId)).toEqual(['sync.pull']);
    expect(filterShortcuts(rows, 'clipboard', 'all').map((row) => row.actionId)).toEqual(['file.copy_full']);
    expect(filterShortcuts(rows, 'sync.', 'app').map((row) => row.actionId)).toEqual(['sync.toggle_pause']);
  });

  it('refuses a global scope for a destructive action only', () => {
    expect(scopeChangeRefusal({ isDestructive: true }, 'global')).toBe(DESTRUCTIVE_SCOPE_MESSAGE);
    expect(scopeChangeRefusal({ isDestructive: true }, 'app')).toBeNull();
    expect(scopeChangeRefusal({ isDestructive: false }, 'global')).toBeNull();
  });
});

const DESTRUCTIVE: ShortcutSetting = {
  ...defaultShortcutSettings()[0],
  id: 'd1',
  actionId: 'file.delete_from_project',
  name: 'Delete From Project',
  description: 'Deletes the active file',
  keyCombination: null,
  defaultKey: null,
  scope: 'app',
  supportedScopes: ['app', 'global'],
  isDestructive: true,
};

/** A backend that validates as the real one does: a key is required, and no two enabled actions share one. */
function backend(rows: ShortcutSetting[] = [...defaultShortcutSettings(), DESTRUCTIVE]) {
  const bridge = FakeBridge.install();
  const validate = (args: Record<string, unknown>) => {
    let normalized: string;
    try {
      normalized = normalizeKeyCombination(String(args.keyCombination));
    } catch {
      return Promise.reject({ code: 'VALIDATION_ERROR', message: MISSING_KEY_MESSAGE });
    }
    const taken = rows.find((row) => row.actionId !== args.actionId && row.isEnabled && row.keyCombination === normalized);
    if (taken) return Promise.reject({ code: 'VALIDATION_ERROR', message: `Key combination '${normalized}' is already assigned to action '${taken.actionId}'` });
    return normalized;
  };
  const update = (args: Record<string, unknown>) => ({
    ...rows.find((row) => row.actionId === args.actionId)!,
    keyCombination: args.keyCombination as string | null,
    scope: args.scope as ShortcutSetting['scope'],
    isEnabled: args.isEnabled as boolean,
  });
  return bridge
    .respond('list_shortcut_settings', rows)
    .respond('validate_shortcut_binding', validate)
    .respond('update_shortcut_setting', update)
    .respond('clear_shortcut_setting', (args: Record<string, unknown>) => ({ ...rows.find((row) => row.actionId === args.actionId)!, keyCombination: null }))
    .respond('reset_shortcut_settings_to_defaults', defaultShortcutSettings());
}

async function open() {
  render(
    <AppThemeProvider>
      <ShortcutSettingsScreen />
    </AppThemeProvider>,
  );
  await screen.findByRole('table');
}

const rowOf = (actionId: string) => document.querySelector(`tr[data-action="${actionId}"]`) as HTMLElement;
const pill = () => document.querySelector('.mqs-recording-pill')?.textContent;
const key = (init: KeyboardEventInit) => act(async () => void fireEvent.keyDown(window, init));

async function record(actionId: string) {
  fireEvent.click(within(rowOf(actionId)).getByRole('button', { name: /^Record / }));
  await waitFor(() => expect(pill()).toBe('Press key combo...'));
}

describe('shortcut table', () => {
  it('says a key works inside the window unless the desktop registered it', async () => {
    const rows = defaultShortcutSettings().map((row) => ({ ...row, registrationStatus: 'not_registered' as const }));
    const registered = { ...rows[0], scope: 'global' as const, registrationStatus: 'registered' as const };
    backend([registered, ...rows.slice(1)]);
    await open();
    expect(rowOf('app.open_explorer').textContent).toContain('Global');
    // Fault: a key set to Global (OS) that the desktop never took read "In window" beside that scope.
    expect(within(rowOf('app.open_explorer')).getByText('Not registered')).toHaveAttribute('title', GLOBAL_NOT_REGISTERED_TITLE);
    expect(within(rowOf('sync.toggle_pause')).getByText('In window')).toHaveAttribute('title', WINDOW_ONLY_TITLE);
    expect(screen.getAllByText('OS Active')).toHaveLength(1);
    expect(within(rowOf('sync.now')).getByText('OS Active')).toBeInTheDocument();
  });

  it('shows modifiers as they are held without validating; Save then shows the refusal and recording goes on', async () => {
    const bridge = backend();
    await open();
    await record('sync.toggle_pause');
    await key({ key: 'Control', ctrlKey: true });
    expect(pill()).toBe('Ctrl');
    await key({ key: 'Shift', ctrlKey: true, shiftKey: true });
    expect(pill()).toBe('Ctrl+Shift');
    expect(bridge.callsNamed('validate_shortcut_binding')).toHaveLength(0);

    const save = within(rowOf('sync.toggle_pause')).getByRole('button', { name: 'Save' });
    expect(save).toBeEnabled();
    fireEvent.click(save);
    expect(await screen.findByText(MISSING_KEY_MESSAGE)).toBeInTheDocument();
    expect(bridge.callsNamed('validate_shortcut_binding').map((call) => call.args)).toEqual([{ actionId: 'sync.toggle_pause', keyCombination: 'CommandOrControl+Shift', scope: 'app' }]);
    expect(bridge.callsNamed('update_shortcut_setting')).toHaveLength(0);
    expect(pill()).toBe('Ctrl+Shift');
  });

  it.each([
    ['Meta+K', { key: 'k', metaKey: true }, 'CommandOrControl+K', 'Ctrl+K'],
    ['the space bar alone', { key: ' ' }, 'Space', 'Space'],
  ])('records %s and sends it for validation', async (_name, init, sent, shown) => {
    const bridge = backend();
    await open();
    await record('sync.toggle_pause');
    await key(init);
    expect(pill()).toBe(shown);
    expect(bridge.callsNamed('validate_shortcut_binding').map((call) => call.args.keyCombination)).toEqual([sent]);
  });

  it('refuses a combination another action has until a free one is pressed, then saves it', async () => {
    const bridge = backend();
    await open();
    await record('sync.toggle_pause');
    await key({ key: 'S', ctrlKey: true, shiftKey: true });
    const toast = await screen.findByText("Key combination 'CommandOrControl+Shift+S' is already assigned to action 'sync.now'");
    expect(toast.closest('[role="alert"]')).not.toBeNull();
    const save = within(rowOf('sync.toggle_pause')).getByRole('button', { name: 'Save' });
    expect(save).toBeDisabled();

    await key({ key: 'P', ctrlKey: true, altKey: true });
    await waitFor(() => expect(save).toBeEnabled());
    expect(screen.queryByText(/already assigned/)).toBeNull();
    fireEvent.click(save);
    expect(await screen.findByText('Shortcut for "Toggle Sync Pause" updated to Ctrl+Alt+P.')).toBeInTheDocument();
    expect(bridge.callsNamed('update_shortcut_setting').map((call) => call.args)).toEqual([
      { actionId: 'sync.toggle_pause', keyCombination: 'CommandOrControl+Alt+P', scope: 'app', isEnabled: true },
    ]);
    expect(pill()).toBeUndefined();
    expect(within(rowOf('sync.toggle_pause')).getByText('Ctrl+Alt+P')).toBeInTheDocument();
  });

  it('Escape ends the recording without any command, and no page shortcut runs while recording', async () => {
    const bridge = backend();
    const pageShortcut = vi.fn();
    window.addEventListener('keydown', pageShortcut);
    await open();
    await record('sync.now');
    const before = bridge.calls.length;
    await key({ key: 'Escape' });
    expect(pill()).toBeUndefined();
    expect(bridge.calls.length).toBe(before);
    expect(pageShortcut).not.toHaveBeenCalled();
    await key({ key: 'x' });
    expect(pageShortcut).toHaveBeenCalledTimes(1);
    window.removeEventListener('keydown', pageShortcut);
  });

  it('keeps only the answer to the latest key press: a slow refusal of an earlier press shows nothing', async () => {
    let refuseFirst: (reason: unknown) => void = () => undefined;
    const bridge = backend();
    bridge.respond('validate_shortcut_binding', (args: Record<string, unknown>) =>
      args.keyCombination === 'CommandOrControl+Shift+S' ? new Promise((_, reject) => (refuseFirst = reject)) : String(args.keyCombination),
    );
    await open();
    await record('sync.toggle_pause');
    await key({ key: 'S', ctrlKey: true, shiftKey: true });
    await key({ key: 'P', ctrlKey: true, altKey: true });
    const save = within(rowOf('sync.toggle_pause')).getByRole('button', { name: 'Save' });
    await waitFor(() => expect(save).toBeEnabled());
    await act(async () => refuseFirst({ code: 'VALIDATION_ERROR', message: 'already assigned' }));
    expect(screen.queryByText('already assigned')).toBeNull();
    expect(save).toBeEnabled();
  });

  it('lets Tab move the focus and Enter press Save while recording, so the keyboard alone can save', async () => {
    const bridge = backend();
    await open();
    await record('sync.toggle_pause');
    await key({ key: 'P', ctrlKey: true, altKey: true });
    await waitFor(() => expect(within(rowOf('sync.toggle_pause')).getByRole('button', { name: 'Save' })).toBeEnabled());
    expect(fireEvent.keyDown(window, { key: 'Tab' })).toBe(true);
    expect(fireEvent.keyDown(window, X_SHIFT_TAB)).toBe(true);
    const save = within(rowOf('sync.toggle_pause')).getByRole('button', { name: 'Save' });
    save.focus();
    expect(fireEvent.keyDown(save, { key: 'Enter' })).toBe(true);
    expect(pill()).toBe('Ctrl+Alt+P');
    fireEvent.click(save);
    expect(await screen.findByText('Shortcut for "Toggle Sync Pause" updated to Ctrl+Alt+P.')).toBeInTheDocument();
    expect(bridge.callsNamed('validate_shortcut_binding').map((call) => call.args.keyCombination)).toEqual(['CommandOrControl+Alt+P', 'CommandOrControl+Alt+P']);
  });

  it('keeps the chip counts while the search narrows the table', async () => {
    backend();
    await open();
    const chips = () => within(screen.getByRole('group', { name: 'Scope filter' })).getAllByRole('button').map((chip) => chip.textContent);
    expect(chips()).toEqual(['All Scopes (8)', 'Global (4)', 'App-Local (4)']);
    fireEvent.change(screen.getByPlaceholderText('Search actions or keybindings...'), { target: { value: 'remote' } });
    expect(screen.getAllByRole('row')).toHaveLength(3);
    expect(chips()).toEqual(['All Scopes (8)', 'Global (4)', 'App-Local (4)']);
    fireEvent.change(screen.getByPlaceholderText('Search actions or keybindings...'), { target: { value: 'no such action' } });
    expect(screen.getByText('No shortcuts match your search or filter criteria.')).toBeInTheDocument();
  });

  it('marks a destructive row, switches, clears and resets', async () => {
    const bridge = backend();
    await open();
    expect(within(rowOf('file.delete_from_project')).getByTitle('Destructive file operation')).toHaveTextContent('Destructive');
    fireEvent.mouseDown(within(rowOf('file.delete_from_project')).getByRole('combobox', { name: 'Scope of Delete From Project' }));
    const globalOption = (await screen.findAllByText('Global (OS)', { selector: '.ant-select-item-option-content' })).at(-1)!;
    expect(globalOption.closest('.ant-select-item-option')).toHaveClass('ant-select-item-option-disabled');
    fireEvent.click(globalOption);
    expect(bridge.callsNamed('update_shortcut_setting')).toHaveLength(0);
    expect(within(rowOf('app.open_explorer')).getByText('Global Only')).toBeInTheDocument();

    fireEvent.click(within(rowOf('sync.now')).getByRole('switch', { name: 'Enable Sync Now' }));
    expect(await screen.findByText('"Sync Now" disabled.')).toBeInTheDocument();
    expect(within(rowOf('sync.now')).getByText('Disabled')).toBeInTheDocument();

    fireEvent.click(within(rowOf('sync.push')).getByRole('button', { name: 'Clear Sync to Remote' }));
    expect(await screen.findByText('Shortcut for "Sync to Remote" cleared.')).toBeInTheDocument();
    expect(within(rowOf('sync.push')).getByText('Unassigned')).toBeInTheDocument();

    fireEvent.click(screen.getByRole('button', { name: 'Reset to Defaults' }));
    const dialog = await screen.findByRole('dialog');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Reset to Defaults' }));
    expect(await screen.findByText('All keyboard shortcuts have been reset to factory defaults.')).toBeInTheDocument();
    expect(bridge.callsNamed('reset_shortcut_settings_to_defaults')).toHaveLength(1);
    expect(rowOf('file.delete_from_project')).toBeNull();
  });

  it('shows a failed load above the empty text', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    FakeBridge.install().fail('list_shortcut_settings', { code: 'DATABASE_ERROR', message: 'locked' });
    render(<ShortcutSettingsScreen />);
    expect(await screen.findByText('Failed to load keyboard shortcuts configuration.')).toBeInTheDocument();
    expect(screen.getByText('No shortcuts match your search or filter criteria.')).toBeInTheDocument();
    expect(log).toHaveBeenCalledWith('Failed to load shortcuts:', { code: 'DATABASE_ERROR', message: 'locked' });
  });

  it('shows a backend refusal of a switch in the error banner and keeps the row', async () => {
    backend().fail('update_shortcut_setting', { code: 'DATABASE_ERROR', message: 'database is locked' });
    await open();
    fireEvent.click(within(rowOf('sync.now')).getByRole('switch', { name: 'Enable Sync Now' }));
    expect(await screen.findByText('database is locked')).toBeInTheDocument();
    expect(within(rowOf('sync.now')).getByRole('switch')).toBeChecked();
  });
});
