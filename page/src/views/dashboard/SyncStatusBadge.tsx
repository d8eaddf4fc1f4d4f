import { syncBadgeLabel, timeOfDay, type BadgeCounts, type CardStatus } from './dashboardRules';

export function SyncStatusBadge({ status, ...counts }: { status: CardStatus } & BadgeCounts) {
  return <span className={`mq-sync-badge mq-sync-badge--${status.replace(/[^a-z_]/gi, '')}`}>{syncBadgeLabel(status, counts)}</span>;
}

/** The time of day of the last synchronisation, the full time as tooltip. */
export function LastSyncedLabel({ timestamp }: { timestamp: string | null | undefined }) {
  const text = timeOfDay(timestamp);
  if (text === null || !timestamp) return <span>Never</span>;
  return <span title={new Date(Date.parse(timestamp)).toISOString()}>{text}</span>;
}
