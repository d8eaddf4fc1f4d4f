import { APP_VERSION } from '../version';

export interface StatusBarProps {
  dbConnected: boolean;
  dbVersion: number;
  networkState: string;
  deviceId: string;
  isPreview: boolean;
}

export function StatusBar({ dbConnected, dbVersion, networkState, deviceId, isPreview }: StatusBarProps) {
  const online = networkState === 'online';
  return (
    <footer className="mq-statusbar" aria-label="Status bar">
      <div className="mq-statusbar__group">
        <span className="mq-status-dot mq-status-dot--ok" aria-hidden="true" />
        <span>Core: Online</span>
        {/* The database line reports what the backend says; it never claims a connection it lacks. */}
        <span className={dbConnected ? '' : 'mq-text-danger'}>DB: {dbConnected ? `Connected (v${dbVersion})` : 'Disconnected'}</span>
        <span className={online ? '' : 'mq-text-warning'}>Network: {online ? 'Online' : 'Offline'}</span>
        {isPreview && (
          <span className="mq-preview-badge" title="Sample data: this page is not connected to the Marrowquill backend">
            Preview data
          </span>
        )}
      </div>
      <div className="mq-statusbar__group">
        <span>Device: {deviceId.slice(0, 8)}...</span>
        <span>Version: {APP_VERSION}</span>
      </div>
    </footer>
  );
}
