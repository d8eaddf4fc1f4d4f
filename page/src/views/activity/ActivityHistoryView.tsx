import { Clock, Cloud, Folder, RefreshCw, Search, Stethoscope, Trash2, Zap } from 'lucide-react';
import { scrollWithKeys } from '../../components/keyScroll';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { clearSyncActivities, getCanonicalSyncState, listProjects, listSyncActivities } from '../../api/commands';
import type { CanonicalSyncState, Project, SyncActivity } from '../../api/types';
import { AlertBanner } from '../../components/AlertBanner';
import { Button } from '../../components/Button';
import { EmptyState } from '../../components/EmptyState';
import { ScreenLayout } from '../../components/layout';
import { getProjectDisplayName } from '../../lib/projects';
import { useSyncState } from '../../state/SyncStateProvider';
import { conflictEntryPath, type ConflictEntry } from '../../state/syncRules';
import { failureWithReason } from '../explorer/errorText';
import { ModalCard } from '../explorer/ModalCard';
import { useReviewDialogs } from '../reviewDialogs/ReviewDialogSlots';
import {
  STATUS_FILTERS,
  activityFacts,
  conflictProjectIds,
  filterActivities,
  findProject,
  formatTimestamp,
  openConflictsOf,
  projectLabel,
  readableSummary,
  shownStatus,
  statusLabel,
  type StatusFilter,
} from './activityRows';
import './activity.css';

export const ACTIVITY_LIMIT = 100;

type Message = { kind: 'success' | 'error'; text: string };

interface ConflictTarget {
  project: Project;
  conflicts: ConflictEntry[];
}

type ProjectStates = Record<string, CanonicalSyncState>;

/** The current state of each project; a project whose state cannot be read is left out. */
async function conflictStates(projectIds: string[]): Promise<ProjectStates> {
  const answers = await Promise.allSettled(projectIds.map((id) => getCanonicalSyncState(id)));
  const states: ProjectStates = {};
  answers.forEach((answer, index) => {
    if (answer.status === 'fulfilled' && answer.value) states[projectIds[index]] = answer.value;
    else if (answer.status === 'rejected') console.error('Failed to load conflicted files:', answer.reason);
  });
  return states;
}

interface ActivityRowProps {
  activity: SyncActivity;
  projects: Project[];
  states: ProjectStates;
  onResolve: (project: Project, conflicts: ConflictEntry[]) => void;
}

function ActivityRow({ activity, projects, states, onResolve }: ActivityRowProps) {
  const label = projectLabel(activity.projectId, projects);
  const project = findProject(activity.projectId, projects);
  const open = openConflictsOf(activity, project ? states[project.id] : undefined);
  const facts = activityFacts(activity.detailsJson);
  const when = formatTimestamp(activity.createdAt);
  return (
    <tr>
      <td>
        <span className={`mq-badge mq-badge--activity mq-badge--${shownStatus(activity)}`}>{statusLabel(shownStatus(activity))}</span>
      </td>
      <td className="mq-activity__project" title={activity.projectId ?? 'Global'}>
        {label}
      </td>
      <td>
        <div className="mq-activity__summary">
          <span>{readableSummary(String(activity.summary ?? ''), label)}</span>
          {project && open.length > 0 && (
            <Button size="xs" variant="outline" leftIcon={<Zap size={12} aria-hidden="true" />} onClick={() => onResolve(project, open)}>
              Resolve Conflicts
            </Button>
          )}
        </div>
      </td>
      <td>
        <div className="mq-activity__details">
          {facts?.durationMs !== undefined && (
            <span className="mq-activity__fact">
              <Clock size={11} aria-hidden="true" /> {facts.durationMs}ms
            </span>
          )}
          {facts?.filesCount !== undefined && (
            <span className="mq-activity__fact">
              <Folder size={11} aria-hidden="true" /> {facts.filesCount} file(s)
            </span>
          )}
          {facts?.provider !== undefined && (
            <span className="mq-activity__fact">
              <Cloud size={11} aria-hidden="true" /> {facts.provider}
            </span>
          )}
        </div>
      </td>
      <td className="mq-activity__time" title={when}>
        {when}
      </td>
    </tr>
  );
}

export function ActivityHistoryView({ onNavigateToDiagnostics }: { onNavigateToDiagnostics: () => void }) {
  const dialogs = useReviewDialogs();
  const sync = useSyncState();
  const [activities, setActivities] = useState<SyncActivity[]>([]);
  const [projects, setProjects] = useState<Project[]>([]);
  const [states, setStates] = useState<ProjectStates>({});
  const [projectFilter, setProjectFilter] = useState('all');
  const [statusFilter, setStatusFilter] = useState<StatusFilter>('all');
  const [search, setSearch] = useState('');
  const [loading, setLoading] = useState(true);
  // The last read failed: an empty list is then not known to be an empty history.
  const [unread, setUnread] = useState(false);
  const [confirmOpen, setConfirmOpen] = useState(false);
  const [message, setMessage] = useState<Message | null>(null);
  const [conflictTarget, setConflictTarget] = useState<ConflictTarget | null>(null);
  // A resolution or the clearing takes away the control that opened its dialog (the row's
  // Resolve Conflicts, or Clear History, disabled with nothing left to clear): the focus then
  // goes to the records, where the change shows.
  const recordsRef = useRef<HTMLDivElement>(null);
  const changedRecordsRef = useRef(false);
  const recordsIfChanged = useCallback(() => {
    const changed = changedRecordsRef.current;
    changedRecordsRef.current = false;
    return changed ? recordsRef.current : null;
  }, []);
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  const load = useCallback(async () => {
    setLoading(true);
    try {
      const [projectList, activityList] = await Promise.all([listProjects(), listSyncActivities(projectFilter === 'all' ? null : projectFilter, ACTIVITY_LIMIT)]);
      const loadedProjects = Array.isArray(projectList) ? projectList : [];
      const loadedActivities = Array.isArray(activityList) ? activityList : [];
      // A conflict row offers its action only while its files are still in conflict, so the
      // states of those projects arrive with the rows.
      const nextStates = await conflictStates(conflictProjectIds(loadedActivities, loadedProjects));
      if (!alive.current) return;
      setProjects(loadedProjects);
      setActivities(loadedActivities);
      setStates(nextStates);
      setUnread(false);
    } catch (error) {
      console.error('Failed to load activity logs:', error);
      if (alive.current) {
        setMessage({ kind: 'error', text: failureWithReason('Failed to load activity log', error) });
        setUnread(true);
      }
    } finally {
      if (alive.current) setLoading(false);
    }
  }, [projectFilter]);

  useEffect(() => {
    void load();
  }, [load]);

  const shown = useMemo(() => filterActivities(activities, statusFilter, search), [activities, statusFilter, search]);

  const clearAll = async () => {
    try {
      await clearSyncActivities();
      setActivities([]);
      changedRecordsRef.current = true;
      setConfirmOpen(false);
      setMessage({ kind: 'success', text: 'Activity history cleared successfully.' });
    } catch (error) {
      console.error('Failed to clear activities:', error);
      setMessage({ kind: 'error', text: failureWithReason('Failed to clear activity history', error) });
    }
  };

  /** After a resolution the rows and the project's state everywhere in the page are read again. */
  const resolved = (project: Project) => {
    changedRecordsRef.current = true;
    setConflictTarget(null);
    void sync.refreshProject(project.id);
    void load();
  };

  return (
    <ScreenLayout padded maxWidth="wide" gap={16} data-view-screen="activity">
      <header className="mq-activity__header">
        <div>
          <h1 className="mq-view-title">Activity &amp; Sync History</h1>
          <p className="mq-muted">Sanitized audit log of synchronization events, conflict alerts, and background operations.</p>
        </div>
        <div className="mq-activity__actions">
          <Button size="sm" leftIcon={<RefreshCw size={14} className={loading ? 'mq-spin' : undefined} aria-hidden="true" />} disabled={loading} onClick={() => void load()}>
            {loading ? 'Refreshing...' : 'Refresh'}
          </Button>
          <Button size="sm" variant="danger-outline" leftIcon={<Trash2 size={14} aria-hidden="true" />} disabled={activities.length === 0} onClick={() => setConfirmOpen(true)}>
            Clear History
          </Button>
          <Button size="sm" leftIcon={<Stethoscope size={14} aria-hidden="true" />} onClick={onNavigateToDiagnostics}>
            System Diagnostics
          </Button>
        </div>
      </header>
      {message !== null && (
        <AlertBanner variant={message.kind} onClose={() => setMessage(null)}>
          {message.text}
        </AlertBanner>
      )}
      <div className="mq-card mq-activity__filters">
        <label className="mq-activity__filter">
          Project:
          <select className="mq-select" value={projectFilter} onChange={(event) => setProjectFilter(event.target.value)}>
            <option value="all">All Projects</option>
            {projects.map((project) => (
              <option key={project.id} value={project.id}>
                {getProjectDisplayName(project)}
              </option>
            ))}
          </select>
        </label>
        <label className="mq-activity__filter">
          Status:
          <select className="mq-select" value={statusFilter} onChange={(event) => setStatusFilter(event.target.value as StatusFilter)}>
            {STATUS_FILTERS.map((filter) => (
              <option key={filter.value} value={filter.value}>
                {filter.label}
              </option>
            ))}
          </select>
        </label>
        <div className="mq-activity__search">
          <Search size={14} className="mq-muted" aria-hidden="true" />
          <input type="text" aria-label="Search event summary" placeholder="Search event summary..." value={search} onChange={(event) => setSearch(event.target.value)} />
        </div>
      </div>
      <div ref={recordsRef} className="mq-card mq-activity__table-card" tabIndex={0} role="region" aria-label="Activity records" onKeyDown={scrollWithKeys}>
        {shown.length === 0 ? (
          activities.length === 0 && unread ? (
            <EmptyState title="The activity records could not be read" description="Refresh to read them again." />
          ) : (
            <EmptyState
              title="No activity records found"
              description={activities.length === 0 ? 'Synchronization and system operations will be recorded here.' : 'No activity logs match your filter criteria.'}
            />
          )
        ) : (
          <table className="mq-activity__table">
            <colgroup>
              <col style={{ width: 120 }} />
              <col style={{ width: 150 }} />
              <col />
              <col style={{ width: 140 }} />
              <col style={{ width: 170 }} />
            </colgroup>
            <thead>
              <tr>
                <th scope="col">Status</th>
                <th scope="col">Project</th>
                <th scope="col">Summary</th>
                <th scope="col">Details</th>
                <th scope="col">Timestamp</th>
              </tr>
            </thead>
            <tbody>
              {shown.map((activity) => (
                <ActivityRow key={activity.id} activity={activity} projects={projects} states={states} onResolve={(project, conflicts) => setConflictTarget({ project, conflicts })} />
              ))}
            </tbody>
          </table>
        )}
      </div>
      <ModalCard
        open={confirmOpen}
        onClose={() => setConfirmOpen(false)}
        returnFocusTo={recordsIfChanged}
        title="Clear Activity History"
        footer={
          <div className="mq-modal__footer">
            <Button onClick={() => setConfirmOpen(false)}>Cancel</Button>
            <Button variant="danger" onClick={() => void clearAll()}>
              Yes, Clear All
            </Button>
          </div>
        }
      >
        <p>Are you sure you want to clear all sync and audit logs? This action only removes local diagnostic history and will not delete any project files or cloud backups.</p>
      </ModalCard>
      {conflictTarget !== null && conflictTarget.conflicts.length > 0 && (
        <dialogs.ConflictResolutionDialog
          project={conflictTarget.project}
          open
          initialPath={conflictEntryPath(conflictTarget.conflicts[0])}
          conflicts={conflictTarget.conflicts}
          onClose={() => setConflictTarget(null)}
          onResolved={() => resolved(conflictTarget.project)}
          returnFocusTo={recordsIfChanged}
        />
      )}
    </ScreenLayout>
  );
}
