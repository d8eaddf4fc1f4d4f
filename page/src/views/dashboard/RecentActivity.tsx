import { Clock, Zap } from 'lucide-react';
import type { Ref } from 'react';
import type { CanonicalSyncState, Project, SyncActivity } from '../../api/types';
import { AlertBanner } from '../../components/AlertBanner';
import { Button } from '../../components/Button';
import { activityAction, activityProjectName, activityTone, cleanActivitySummary, findActivityProject, timeOfDay, type ActivityAction } from './dashboardRules';

const isConflictAction = (action: ActivityAction) => action.kind === 'resolve' || action.kind === 'explorer';

export interface RecentActivityProps {
  activities: readonly SyncActivity[];
  /** Why the last read of the activity failed, shown above the list it read before; null when it did not. */
  loadError?: string | null;
  projects: readonly Project[];
  /** The projects' current states, by id: a resolved conflict offers nothing. */
  states: Readonly<Record<string, CanonicalSyncState>>;
  actionsDisabled: boolean;
  onAction: (project: Project, action: ActivityAction, activity: SyncActivity) => void;
  onViewAll: () => void;
  /** The list of entries, which takes the focus when the action that held it goes. */
  listRef?: Ref<HTMLUListElement>;
}

export function RecentActivity({ activities, loadError = null, projects, states, actionsDisabled, onAction, onViewAll, listRef }: RecentActivityProps) {
  return (
    <section className="mq-dash-panel" aria-labelledby="mq-dash-activity-title">
      <header className="mq-dash-panel__header">
        <h2 id="mq-dash-activity-title" className="mq-dash-panel__title">
          Recent Activity
        </h2>
        <Button variant="link" size="sm" onClick={onViewAll}>
          View All →
        </Button>
      </header>
      {loadError !== null && (
        <AlertBanner variant="error" className="mq-dash-activity__error">
          {loadError}
        </AlertBanner>
      )}
      {/* A history that could not be read is not known to be empty. */}
      {activities.length === 0 ? (
        loadError === null && (
          <p className="mq-dash-activity__empty">
            <Clock size={20} aria-hidden="true" />
            No recent synchronization activity recorded yet.
          </p>
        )
      ) : (
        <ul ref={listRef} className="mq-dash-activity" aria-labelledby="mq-dash-activity-title" tabIndex={-1}>
          {activities.map((activity) => (
            <ActivityEntry key={activity.id} activity={activity} projects={projects} states={states} actionsDisabled={actionsDisabled} onAction={onAction} />
          ))}
        </ul>
      )}
    </section>
  );
}

function ActivityEntry({ activity, projects, states, actionsDisabled, onAction }: { activity: SyncActivity } & Pick<RecentActivityProps, 'projects' | 'states' | 'actionsDisabled' | 'onAction'>) {
  const project = findActivityProject(projects, activity);
  const summary = cleanActivitySummary(activity.summary, activityProjectName(project, activity.projectId));
  const action = activityAction(activity, project, project ? states[project.id] : undefined);
  return (
    <li className="mq-dash-activity__entry" data-activity-id={activity.id}>
      <span className={`mq-dash-activity__dot mq-dash-activity__dot--${activityTone(activity.status, activity.summary)}`} aria-hidden="true" />
      <div className="mq-dash-activity__text">
        <span className="mq-dash-activity__summary">{summary}</span>
        <span className="mq-dash-activity__time">{timeOfDay(activity.createdAt) ?? ''}</span>
      </div>
      {project && action && (
        <Button
          size="xs"
          variant="outline"
          leftIcon={isConflictAction(action) ? <Zap size={12} aria-hidden="true" /> : undefined}
          disabled={actionsDisabled}
          data-activity-action=""
          onClick={() => onAction(project, action, activity)}
        >
          {isConflictAction(action) ? 'Resolve' : 'Review →'}
        </Button>
      )}
    </li>
  );
}
