import { Modal, Select, Spin, Switch } from 'antd';
import { Keyboard, RotateCcw, Search, TriangleAlert } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { getErrorMessage } from '../../api/client';
import {
  clearShortcutSetting,
  listShortcutSettings,
  resetShortcutSettingsToDefaults,
  updateShortcutSetting,
  validateShortcutBinding,
} from '../../api/commands';
import type { ShortcutScope, ShortcutSetting } from '../../api/types';
import { AlertBanner } from '../../components/AlertBanner';
import { Button } from '../../components/Button';
import { dialogProps } from '../update/dialogProps';
import { isTabKey } from '../../lib/keys';
import { displayKeyCombination, recordKeyPress } from './keyCombos';
import '../settings/prefs.css';
import './shortcuts.css';

type ScopeFilter = 'all' | ShortcutScope;

export const DESTRUCTIVE_SCOPE_MESSAGE = 'Destructive file operations cannot have a global shortcut.';

/** Why a scope change is refused before anything is sent, if it is. */
export function scopeChangeRefusal(row: Pick<ShortcutSetting, 'isDestructive'>, scope: ShortcutScope): string | null {
  return row.isDestructive && scope === 'global' ? DESTRUCTIVE_SCOPE_MESSAGE : null;
}

export function filterShortcuts(rows: ShortcutSetting[], search: string, scope: ScopeFilter): ShortcutSetting[] {
  const needle = search.toLowerCase();
  return rows.filter((row) => {
    const matches = [row.name, row.description, row.actionId, row.keyCombination ?? ''].some((text) => text.toLowerCase().includes(needle));
    return matches && (scope === 'all' || row.scope === scope);
  });
}

export const WINDOW_ONLY_TITLE = 'Works while the Marrowquill window has the focus; no key is registered with the desktop';
export const GLOBAL_NOT_REGISTERED_TITLE = 'Set to Global (OS), but the desktop has not registered this key: it works only while the Marrowquill window has the focus';

function statusOf(row: ShortcutSetting): { label: string; title?: string; tone: string } {
  if (!row.isEnabled) return { label: 'Disabled', tone: 'muted' };
  if (row.registrationStatus === 'failed') return { label: 'OS Conflict', title: row.registrationError || 'OS key registration conflict', tone: 'danger' };
  // Only a key the desktop has taken works outside the window; every other key works while the
  // window has the focus, whatever scope it is set to. A key set to Global (OS) that the desktop
  // has not taken says so, rather than sitting as "In window" beside "Global (OS)".
  if (row.registrationStatus === 'registered') return { label: 'OS Active', tone: 'success' };
  if (row.scope === 'global') return { label: 'Not registered', title: GLOBAL_NOT_REGISTERED_TITLE, tone: 'info' };
  return { label: 'In window', title: WINDOW_ONLY_TITLE, tone: 'info' };
}

/**
 * Keys that keep their usual meaning while recording, so a keyboard user can still reach and
 * press Save or Cancel: Tab moves the focus, Enter and Space press the focused row button.
 */
function passesThrough(event: KeyboardEvent): boolean {
  if (isTabKey(event) && !event.ctrlKey && !event.metaKey && !event.altKey) return true;
  if (event.key !== 'Enter' && event.key !== ' ') return false;
  return event.target instanceof HTMLElement && event.target.closest('[data-recording-action]') !== null;
}

export interface ShortcutSettingsScreenProps {
  /** Passed by the hosts; the table does not run shortcuts itself. */
  onShortcutTriggered?: (...args: never[]) => unknown;
  /** Inside the settings view the title is a section heading, not the page's. */
  embedded?: boolean;
}

export function ShortcutSettingsScreen({ embedded = false }: ShortcutSettingsScreenProps) {
  const [rows, setRows] = useState<ShortcutSetting[]>([]);
  const [loading, setLoading] = useState(true);
  const [search, setSearch] = useState('');
  const [scopeFilter, setScopeFilter] = useState<ScopeFilter>('all');
  const [error, setError] = useState<string | null>(null);
  const [success, setSuccess] = useState<string | null>(null);
  const [recordingId, setRecordingId] = useState<string | null>(null);
  const [recorded, setRecorded] = useState<string[]>([]);
  const [recordingError, setRecordingError] = useState<string | null>(null);
  const [resetOpen, setResetOpen] = useState(false);
  const [resetting, setResetting] = useState(false);
  // Only the answer to the latest key press may set the recording error.
  const pressSerial = useRef(0);

  useEffect(() => {
    let active = true;
    listShortcutSettings()
      .then((list) => {
        if (active) setRows(list);
      })
      .catch((failure: unknown) => {
        console.error('Failed to load shortcuts:', failure);
        if (active) setError('Failed to load keyboard shortcuts configuration.');
      })
      .finally(() => {
        if (active) setLoading(false);
      });
    return () => {
      active = false;
    };
  }, []);

  const recordingRow = rows.find((row) => row.actionId === recordingId);

  const endRecording = useCallback(() => {
    pressSerial.current += 1;
    setRecordingId(null);
    setRecorded([]);
    setRecordingError(null);
  }, []);

  const replaceRow = (updated: ShortcutSetting) => setRows((current) => current.map((row) => (row.actionId === updated.actionId ? updated : row)));

  useEffect(() => {
    if (!recordingRow) return undefined;
    const { actionId } = recordingRow;
    const scope: ShortcutScope = recordingRow.scope || 'app';
    const onKey = (event: KeyboardEvent) => {
      if (passesThrough(event)) return;
      event.preventDefault();
      event.stopPropagation();
      if (event.key === 'Escape') {
        endRecording();
        return;
      }
      const press = recordKeyPress(event);
      setRecorded(press.parts);
      if (!press.hasKey) return;
      const serial = ++pressSerial.current;
      validateShortcutBinding(actionId, press.parts.join('+'), scope)
        .then(() => {
          if (serial === pressSerial.current) setRecordingError(null);
        })
        .catch((failure: unknown) => {
          if (serial === pressSerial.current) setRecordingError(getErrorMessage(failure));
        });
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [recordingRow, endRecording]);

  const startRecording = (row: ShortcutSetting) => {
    pressSerial.current += 1;
    setRecordingId(row.actionId);
    setRecorded([]);
    setRecordingError(null);
    setError(null);
    setSuccess(null);
  };

  const save = async () => {
    if (!recordingRow || recorded.length === 0) return;
    const scope: ShortcutScope = recordingRow.scope || 'app';
    const serial = ++pressSerial.current;
    try {
      const normalized = await validateShortcutBinding(recordingRow.actionId, recorded.join('+'), scope);
      const updated = await updateShortcutSetting(recordingRow.actionId, normalized, scope, true);
      replaceRow(updated);
      setSuccess(`Shortcut for "${recordingRow.name}" updated to ${displayKeyCombination(updated.keyCombination ?? normalized)}.`);
      endRecording();
    } catch (failure) {
      if (serial === pressSerial.current) setRecordingError(getErrorMessage(failure));
    }
  };

  const changeScope = async (row: ShortcutSetting, scope: ShortcutScope) => {
    const refusal = scopeChangeRefusal(row, scope);
    if (refusal) {
      setError(refusal);
      return;
    }
    setError(null);
    try {
      const updated = await updateShortcutSetting(row.actionId, row.keyCombination, scope, row.isEnabled);
      replaceRow(updated);
      setSuccess(`Scope for "${row.name}" changed to ${scope.toUpperCase()}.`);
    } catch (failure) {
      setError(getErrorMessage(failure));
    }
  };

  const toggleEnabled = async (row: ShortcutSetting, isEnabled: boolean) => {
    setError(null);
    try {
      const updated = await updateShortcutSetting(row.actionId, row.keyCombination, row.scope, isEnabled);
      replaceRow(updated);
      setSuccess(`"${row.name}" ${isEnabled ? 'enabled' : 'disabled'}.`);
    } catch (failure) {
      setError(getErrorMessage(failure));
    }
  };

  const clear = async (row: ShortcutSetting) => {
    setError(null);
    try {
      const updated = await clearShortcutSetting(row.actionId);
      replaceRow(updated);
      setSuccess(`Shortcut for "${updated.name}" cleared.`);
    } catch (failure) {
      setError(getErrorMessage(failure));
    }
  };

  const reset = async () => {
    setError(null);
    setResetting(true);
    try {
      const list = await resetShortcutSettingsToDefaults();
      endRecording();
      setRows(list);
      setResetOpen(false);
      setSuccess('All keyboard shortcuts have been reset to factory defaults.');
    } catch (failure) {
      setError(getErrorMessage(failure));
    } finally {
      setResetting(false);
    }
  };

  const counts = useMemo(
    () => ({ all: rows.length, global: rows.filter((row) => row.scope === 'global').length, app: rows.filter((row) => row.scope === 'app').length }),
    [rows],
  );
  const shown = filterShortcuts(rows, search, scopeFilter);
  const chips: Array<[ScopeFilter, string]> = [
    ['all', `All Scopes (${counts.all})`],
    ['global', `Global (${counts.global})`],
    ['app', `App-Local (${counts.app})`],
  ];

  return (
    <div className="mqs-shortcuts" data-view-screen="shortcuts">
      <header className="mqs-shortcuts__header">
        <Keyboard size={22} aria-hidden="true" className="mqs-shortcuts__icon" />
        <div className="mqs-shortcuts__heading">
          {embedded ? <h2 className="mqs-heading">Keyboard Shortcuts</h2> : <h1 className="mq-view-title">Keyboard Shortcuts</h1>}
          <p className="mq-muted">Configure app-local and global keybindings. Destructive operations strictly require app-focus confirmation.</p>
        </div>
        <Button leftIcon={<RotateCcw size={14} aria-hidden="true" />} onClick={() => setResetOpen(true)}>
          Reset to Defaults
        </Button>
      </header>

      {error !== null && (
        <AlertBanner variant="error" onClose={() => setError(null)}>
          {error}
        </AlertBanner>
      )}
      {success !== null && (
        <AlertBanner variant="success" onClose={() => setSuccess(null)}>
          {success}
        </AlertBanner>
      )}

      <div className="mqs-shortcuts__filters">
        <label className="mqs-shortcuts__search">
          <Search size={14} aria-hidden="true" />
          <input type="search" placeholder="Search actions or keybindings..." aria-label="Search actions or keybindings" value={search} onChange={(event) => setSearch(event.target.value)} />
        </label>
        <div className="mqs-chips" role="group" aria-label="Scope filter">
          {chips.map(([key, label]) => (
            <button key={key} type="button" className={['mqs-chip', scopeFilter === key ? 'mqs-chip--active' : ''].join(' ')} aria-pressed={scopeFilter === key} onClick={() => setScopeFilter(key)}>
              {label}
            </button>
          ))}
        </div>
      </div>

      {loading ? (
        <div className="mqs-shortcuts__loading">
          <Spin size="small" /> Loading shortcut configuration...
        </div>
      ) : shown.length === 0 ? (
        <p className="mqs-shortcuts__empty">No shortcuts match your search or filter criteria.</p>
      ) : (
        <div className="mqs-shortcuts__table-wrap">
          <table className="mqs-table mqs-shortcuts__table">
            <thead>
              <tr>
                <th>Action</th>
                <th>Current Keybinding</th>
                <th>Scope</th>
                <th>Status</th>
                <th>Enabled</th>
                <th>Actions</th>
              </tr>
            </thead>
            <tbody>
              {shown.map((row) => {
                const isRecording = row.actionId === recordingId;
                const status = statusOf(row);
                const classes = ['mqs-shortcuts__row', row.isEnabled ? '' : 'mqs-shortcuts__row--off', isRecording ? 'mqs-shortcuts__row--recording' : ''].filter(Boolean).join(' ');
                return (
                  <tr key={row.actionId} className={classes} data-action={row.actionId}>
                    <td>
                      <div className="mqs-shortcuts__name">
                        {row.name}
                        {row.isDestructive && (
                          <span className="mqs-badge mqs-badge--danger" title="Destructive file operation">
                            Destructive
                          </span>
                        )}
                      </div>
                      <div className="mq-muted mqs-shortcuts__description">{row.description}</div>
                    </td>
                    <td>
                      {isRecording ? (
                        <span className="mqs-recording-pill" aria-live="polite">
                          {recorded.length > 0 ? displayKeyCombination(recorded.join('+')) : 'Press key combo...'}
                        </span>
                      ) : row.keyCombination ? (
                        <kbd className="mqs-keycap">{displayKeyCombination(row.keyCombination)}</kbd>
                      ) : (
                        <span className="mq-muted">Unassigned</span>
                      )}
                    </td>
                    <td>
                      {row.supportedScopes.length > 1 ? (
                        <Select
                          size="small"
                          aria-label={`Scope of ${row.name}`}
                          className="mqs-shortcuts__scope"
                          value={row.scope}
                          disabled={!row.isEnabled || isRecording}
                          onChange={(scope: ShortcutScope) => void changeScope(row, scope)}
                          options={row.supportedScopes.map((scope) => ({
                            value: scope,
                            label: scope === 'global' ? 'Global (OS)' : 'App-Local',
                            disabled: scope === 'global' && row.isDestructive,
                          }))}
                        />
                      ) : (
                        <span className="mqs-badge">{row.supportedScopes[0] === 'global' ? 'Global Only' : 'App-Local Only'}</span>
                      )}
                    </td>
                    <td>
                      <span className={`mqs-badge mqs-badge--${status.tone}`} title={status.title}>
                        {status.label}
                      </span>
                    </td>
                    <td>
                      <Switch size="small" checked={row.isEnabled} aria-label={`Enable ${row.name}`} onChange={(checked) => void toggleEnabled(row, checked)} />
                    </td>
                    <td>
                      <div className="mqs-shortcuts__actions">
                        {isRecording ? (
                          <>
                            <Button size="xs" variant="primary" data-recording-action disabled={recorded.length === 0 || recordingError !== null} onClick={() => void save()}>
                              Save
                            </Button>
                            <Button size="xs" data-recording-action onClick={endRecording}>
                              Cancel
                            </Button>
                          </>
                        ) : (
                          <>
                            <Button size="xs" aria-label={`Record ${row.name}`} onClick={() => startRecording(row)}>
                              Record
                            </Button>
                            {row.keyCombination && (
                              <Button size="xs" variant="ghost" title="Clear binding" aria-label={`Clear ${row.name}`} onClick={() => void clear(row)}>
                                Clear
                              </Button>
                            )}
                          </>
                        )}
                      </div>
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        </div>
      )}

      {recordingError !== null && (
        <div className="mqs-recording-toast" role="alert">
          <TriangleAlert size={16} aria-hidden="true" />
          <span>{recordingError}</span>
        </div>
      )}

      <Modal
        open={resetOpen}
        title="Reset Keyboard Shortcuts?"
        width={460}
        {...dialogProps()}
        onCancel={() => setResetOpen(false)}
        footer={
          <div className="mqs-shortcuts__dialog-actions">
            <Button onClick={() => setResetOpen(false)}>Cancel</Button>
            <Button variant="danger" isLoading={resetting} onClick={() => void reset()}>
              Reset to Defaults
            </Button>
          </div>
        }
      >
        <p>
          This will reset all keyboard shortcuts, scopes, and keybindings back to their original factory defaults. Any custom bindings you configured will be
          overwritten.
        </p>
      </Modal>
    </div>
  );
}
