import { ChevronLeft, Cloud, CloudDownload, CloudUpload, FolderOpen, History, PanelRight, Pause, Play, RefreshCw } from 'lucide-react';
import { useEffect, useRef, type KeyboardEvent } from 'react';
import { useOptionalAuth } from '../../state/AuthProvider';
import { Button } from '../../components/Button';
import { isTabKey } from '../../lib/keys';
import { getProjectDisplayName } from '../../lib/projects';
import { useProjectSyncState } from '../../state/syncHooks';
import { ON_DEMAND_ONLY, PAUSE_CHOICES, POLICY_OPTIONS, policySelectValue } from './explorerRules';
import { SyncWaitNote } from '../common/SyncWaitNote';
import type { ExplorerController } from './useContextExplorer';

const NOT_CONNECTED_SYNC = 'Cloud storage is not connected. Connect in Cloud Storage tab to synchronize.';

/**
 * The label shown, laid over the other labels the control takes (hidden, and not read out), so
 * that a change of words ("Syncing...") never moves the controls beside it.
 */
function StableLabel({ shown, labels }: { shown: string; labels: string[] }) {
  return (
    <span className="mq-stable-label">
      <span>{shown}</span>
      {labels
        .filter((label) => label !== shown)
        .map((label) => (
          <span key={label} className="mq-stable-label__reserve" aria-hidden="true">
            {label}
          </span>
        ))}
    </span>
  );
}

// Where the arrow keys, Home and End move the focus in an open menu of `count` items.
const MENU_MOVES: Record<string, (index: number, count: number) => number> = {
  ArrowDown: (index, count) => (index + 1) % count,
  ArrowUp: (index, count) => (index - 1 + count) % count,
  Home: () => 0,
  End: (_index, count) => count - 1,
};

/**
 * "Pause Sync ▾" and its menu, as a menu button: opening it focuses a choice (the arrow keys on
 * the button open it too, at the first or the last), the arrow keys, Home and End move between
 * the choices, Escape closes it and gives the focus back to the button, Tab closes it and moves on
 * from the button.
 */
function PauseMenu({ explorer, disabled }: { explorer: ExplorerController; disabled: boolean }) {
  const box = useRef<HTMLDivElement>(null);
  const openAt = useRef<'first' | 'last'>('first');
  const { pauseMenuOpen, setPauseMenuOpen } = explorer;
  const choices = () => Array.from(box.current?.querySelectorAll<HTMLElement>('[role="menuitem"]') ?? []);
  const trigger = () => box.current?.querySelector<HTMLElement>('[aria-haspopup="menu"]') ?? null;
  useEffect(() => {
    if (!pauseMenuOpen) return undefined;
    const shown = choices();
    (openAt.current === 'last' ? shown[shown.length - 1] : shown[0])?.focus();
    openAt.current = 'first';
    const outside = (event: MouseEvent) => {
      if (!box.current?.contains(event.target as Node)) setPauseMenuOpen(false);
    };
    document.addEventListener('mousedown', outside);
    return () => document.removeEventListener('mousedown', outside);
  }, [pauseMenuOpen, setPauseMenuOpen]);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (!pauseMenuOpen) {
      if ((event.key === 'ArrowDown' || event.key === 'ArrowUp') && event.target === trigger()) {
        event.preventDefault();
        openAt.current = event.key === 'ArrowUp' ? 'last' : 'first';
        setPauseMenuOpen(true);
      }
      return;
    }
    // Tab goes on from the button, as if the menu had not been opened.
    if (event.key === 'Escape' || isTabKey(event)) {
      trigger()?.focus();
      setPauseMenuOpen(false);
      return;
    }
    const move = MENU_MOVES[event.key];
    const shown = choices();
    if (!move || shown.length === 0) return;
    event.preventDefault();
    shown[move(shown.indexOf(event.target as HTMLElement), shown.length)].focus();
  };

  return (
    <div className="mq-menu" ref={box} onKeyDown={onKeyDown}>
      <Button
        size="sm"
        leftIcon={<Pause size={14} aria-hidden="true" />}
        aria-haspopup="menu"
        aria-expanded={pauseMenuOpen}
        data-pause-control
        title={disabled ? NOT_CONNECTED_SYNC : 'Pause synchronization'}
        disabled={disabled}
        onClick={() => setPauseMenuOpen(!pauseMenuOpen)}
      >
        Pause Sync ▾
      </Button>
      {pauseMenuOpen && (
        <div className="mq-menu__list" role="menu" aria-label="Pause synchronization">
          {PAUSE_CHOICES.map((choice) => (
            <button
              key={choice.label}
              type="button"
              role="menuitem"
              tabIndex={-1}
              className="mq-menu__item"
              onClick={() => {
                // The choice goes with the menu: the focus waits on the button meanwhile.
                trigger()?.focus();
                void explorer.pause(choice.seconds);
              }}
            >
              {choice.label}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

/**
 * Once a pause or a resume has swapped the pause menu and "Resume Sync", the control that now
 * stands there takes the focus the replaced one held, unless the user has put it elsewhere.
 */
function usePauseControlFocus(explorer: ExplorerController, paused: boolean) {
  const controls = useRef<HTMLDivElement>(null);
  const { takePauseControlFocus } = explorer;
  useEffect(() => {
    if (!takePauseControlFocus()) return;
    const active = document.activeElement;
    if (active !== null && active !== document.body) return;
    controls.current?.querySelector<HTMLElement>('[data-pause-control]')?.focus();
  }, [paused, takePauseControlFocus]);
  return controls;
}

export function ExplorerHeader({ explorer, onNavigateToStorage }: { explorer: ExplorerController; onNavigateToStorage: () => void }) {
  const { project, isConnected, syncStatus, syncBusy, networkState, scanning, detailsShown } = explorer;
  const controls = usePauseControlFocus(explorer, syncStatus?.isPaused === true);
  const { isSyncing, state } = useProjectSyncState(project.id);
  // A folder too large to watch runs no policy of its own, a watch-based one least of all.
  const tooLargeToWatch = state.tooLargeToWatch ?? null;
  const policyValue = tooLargeToWatch ? ON_DEMAND_ONLY.value : policySelectValue(syncStatus?.syncPolicy ?? project.syncPolicy);
  const knownValue = POLICY_OPTIONS.some((option) => option.value === policyValue);
  const syncing = syncBusy || isSyncing;
  const syncDisabled = !isConnected || syncing || syncStatus?.isPaused === true || networkState === 'offline';
  const syncTitle = (idle: string) => (!isConnected ? NOT_CONNECTED_SYNC : syncing ? 'Synchronization in progress...' : idle);
  const syncIcon = (Icon: typeof CloudUpload) => <Icon size={14} className={syncing ? 'mq-bounce' : undefined} aria-hidden="true" />;
  const syncLabel = (idle: string) => <StableLabel shown={syncing ? 'Syncing...' : idle} labels={[idle, 'Syncing...']} />;
  const providerType = useOptionalAuth()?.connection?.providerType ?? null;

  return (
    <header className="mq-explorer__header">
      <div className="mq-explorer__identity">
        <Button size="sm" variant="ghost" leftIcon={<ChevronLeft size={14} aria-hidden="true" />} title="Back to all projects" onClick={explorer.back}>
          Projects
        </Button>
        <h1 className="mq-explorer__name">{getProjectDisplayName(project)}</h1>
        {explorer.isCloudOnly && (
          <span className="mq-tag mq-tag--cloud">
            <Cloud size={12} aria-hidden="true" /> Cloud Only
          </span>
        )}
        {project.canonicalIdentity && (
          <span className="mq-tag mq-tag--identity" title={project.canonicalIdentity}>
            {project.canonicalIdentity}
          </span>
        )}
        {explorer.localPath ? (
          <span className="mq-tag mq-tag--path" title={explorer.localPath}>
            {explorer.localPath}
          </span>
        ) : (
          <button type="button" className="mq-link" onClick={() => void explorer.connectLocalFolder()}>
            + Connect Local Folder
          </button>
        )}
        {/* The view's own tools, as icons beside the project they act on: with the sync controls, in
            words, the row took two lines at the window's first width. */}
        <div className="mq-explorer__view-tools">
          <Button
            size="sm"
            icon={<RefreshCw size={14} className={scanning ? 'mq-spin' : undefined} aria-hidden="true" />}
            aria-label="Rescan"
            title={scanning ? 'Scanning...' : 'Rescan project context rules'}
            onClick={explorer.rescan}
          />
          <Button size="sm" icon={<FolderOpen size={14} aria-hidden="true" />} aria-label="Open Folder" title="Open the project folder in the file manager" onClick={() => explorer.reveal(null)} />
          <Button
            size="sm"
            variant="ghost"
            icon={<PanelRight size={14} aria-hidden="true" />}
            aria-label={detailsShown ? 'Hide Details' : 'Show Details'}
            title={detailsShown ? 'Hide the metadata inspector' : 'Show the metadata inspector'}
            aria-pressed={detailsShown}
            onClick={() => explorer.setDetailsShown(!detailsShown)}
          />
        </div>
      </div>
      <div className="mq-explorer__controls" ref={controls}>
        {!isConnected && (
          <Button size="sm" variant="primary" onClick={onNavigateToStorage}>
            Connect Storage
          </Button>
        )}
        <select
          className="mq-select mq-explorer__policy"
          aria-label="Sync policy"
          value={policyValue}
          disabled={!isConnected || tooLargeToWatch !== null}
          title={tooLargeToWatch ?? (isConnected ? undefined : 'Cloud storage is not connected. Connect in Cloud Storage tab to configure sync policy.')}
          onChange={(event) => void explorer.changePolicy(event.target.value)}
        >
          {tooLargeToWatch && <option value={ON_DEMAND_ONLY.value}>{ON_DEMAND_ONLY.label}</option>}
          {!knownValue && !tooLargeToWatch && <option value={policyValue}>{policyValue}</option>}
          {POLICY_OPTIONS.map((option) => (
            <option key={option.value} value={option.value}>
              {option.label}
            </option>
          ))}
        </select>
        {syncStatus?.isPaused ? (
          <Button
            size="sm"
            leftIcon={<Play size={14} aria-hidden="true" />}
            title={isConnected ? 'Resume synchronization' : 'Cloud storage is not connected.'}
            disabled={!isConnected}
            data-pause-control
            onClick={() => void explorer.resume()}
          >
            Resume Sync
          </Button>
        ) : (
          <PauseMenu explorer={explorer} disabled={!isConnected} />
        )}
        <Button
          size="sm"
          leftIcon={<History size={14} aria-hidden="true" />}
          aria-label="Restore Context"
          title={isConnected ? 'Restore AI context from remote cloud storage' : 'Cloud storage is not connected. Connect in Cloud Storage tab to restore context.'}
          disabled={!isConnected}
          onClick={() => explorer.setRestoreOpen(true)}
        >
          <span className="mq-explorer__restore-label">Restore</span>
        </Button>
        <Button size="sm" leftIcon={syncIcon(CloudDownload)} title={syncTitle('Sync changes from remote storage to local files')} disabled={syncDisabled} onClick={() => void explorer.runSync('pull')}>
          {syncLabel('Sync from Remote')}
        </Button>
        <Button size="sm" variant="primary" leftIcon={syncIcon(CloudUpload)} title={syncTitle('Push local pending changes to remote storage')} disabled={syncDisabled} onClick={() => void explorer.runSync('push')}>
          {syncLabel('Sync to Remote')}
        </Button>
      </div>
      <SyncWaitNote syncing={syncing} providerType={providerType} />
    </header>
  );
}
