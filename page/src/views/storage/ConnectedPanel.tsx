import { Select } from 'antd';
import type { FormEvent } from 'react';
import { Button } from '../../components/Button';
import { OAuthReauthPanel, ICloudReauthPanel } from './CloudAuth';
import { GitHubAuthBody } from './GitHubAuth';
import { DEFAULT_DESTINATIONS, isLocalFolder, type StorageProviderOption } from './providers';
import { matchesRepositorySearch, repositoryOptions } from './repositoryOptions';
import type { StorageScreen } from './useStorageScreen';

function healthText(screen: StorageScreen): string {
  const { health } = screen.auth;
  if (!health) return 'CHECKING...';
  const latency = typeof health.latencyMs === 'number' ? ` (${health.latencyMs}ms)` : '';
  return `${String(health.state).toUpperCase()}${latency}`;
}

function ReauthPanel({ screen, option }: { screen: StorageScreen; option: StorageProviderOption }) {
  const { isAuthenticating } = screen.auth;
  let body;
  if (option.type === 'github') body = <GitHubAuthBody screen={screen} variant="reauth" />;
  else if (option.type === 'icloud_drive') body = <ICloudReauthPanel isAuthenticating={isAuthenticating} onConnect={() => void screen.connectIcloud()} />;
  else body = <OAuthReauthPanel type={option.type} isAuthenticating={isAuthenticating} onSignIn={() => void screen.oauthSignIn(option.type as 'google_drive' | 'dropbox')} />;
  return (
    <section className="mq-storage-reauth" aria-label={`Re-authenticate ${option.title}`}>
      <h4 className="mq-storage-subtitle">🔄 Re-authenticate {option.title}</h4>
      <p className="mq-muted">Renew your credentials and refresh token without losing your linked destination repository or folder.</p>
      {body}
    </section>
  );
}

function RepositorySetup({ screen }: { screen: StorageScreen }) {
  const create = (event: FormEvent) => {
    event.preventDefault();
    void screen.createRepository();
  };
  const link = (event: FormEvent) => {
    event.preventDefault();
    void screen.linkChosenRepository();
  };
  return (
    <section className="mq-storage-setup" aria-labelledby="mq-storage-setup-title">
      <h4 id="mq-storage-setup-title" className="mq-storage-subtitle">
        Configure Context Repository
      </h4>
      <p className="mq-muted">Choose or create the private repository where your AI context files will be synchronized.</p>
      <div className="mq-storage-tabs" role="tablist" aria-label="Context repository">
        <button type="button" role="tab" aria-selected={screen.repoMode === 'create'} className="mq-storage-tab" onClick={() => screen.setRepoMode('create')}>
          Create Dedicated Private Repo
        </button>
        <button type="button" role="tab" aria-selected={screen.repoMode === 'select'} className="mq-storage-tab" onClick={() => screen.setRepoMode('select')}>
          Select Existing Repository
        </button>
      </div>
      {screen.repoMode === 'create' ? (
        <form className="mq-storage-form" onSubmit={create} role="tabpanel">
          <label htmlFor="mq-storage-repo-name" className="mq-storage-label">
            Repository Name
          </label>
          <input
            id="mq-storage-repo-name"
            className="mq-field mq-storage-input"
            type="text"
            value={screen.repoName}
            placeholder="marrowquill-context"
            onChange={(event) => screen.setRepoName(event.target.value)}
          />
          <label className="mq-storage-check">
            <input type="checkbox" checked disabled readOnly /> Private Repository (Enforced for Security)
          </label>
          <div>
            <Button type="submit" variant="primary" isLoading={screen.repoBusy} loadingText="Creating Repository...">
              Create &amp; Link Context Repository
            </Button>
          </div>
        </form>
      ) : (
        <form className="mq-storage-form" onSubmit={link} role="tabpanel">
          <label htmlFor="mq-storage-repo-choice" className="mq-storage-label">
            Choose Repository
          </label>
          {screen.reposLoading ? (
            <p className="mq-muted">Loading your repositories...</p>
          ) : screen.repos.length > 0 ? (
            <select id="mq-storage-repo-choice" className="mq-field mq-storage-input" value={screen.chosenRepo} onChange={(event) => screen.setChosenRepo(event.target.value)}>
              {screen.repos.map((repo) => (
                <option key={repo.full_name} value={repo.full_name}>
                  {repo.full_name} ({repo.private ? 'Private' : 'Public'})
                </option>
              ))}
            </select>
          ) : (
            <p className="mq-muted">No repositories found.</p>
          )}
          <div>
            <Button type="submit" variant="primary" disabled={!screen.chosenRepo} isLoading={screen.repoBusy} loadingText="Linking Repository...">
              Link Selected Repository
            </Button>
          </div>
        </form>
      )}
    </section>
  );
}

export function ConnectedPanel({ screen, option }: { screen: StorageScreen; option: StorageProviderOption }) {
  const connection = screen.auth.connection!;
  const health = screen.auth.health;
  const isGithub = option.type === 'github';
  const destination = connection.destinationPath;
  // The local-folder store's record carries the iCloud Drive account name it is typed under.
  const localFolder = isLocalFolder(connection);
  return (
    <section className="mq-storage-connected" aria-label="Connection">
      <dl className="mq-storage-grid">
        <div>
          <dt>Account</dt>
          <dd>{localFolder ? 'Local folder' : connection.accountName || 'Authenticated'}</dd>
        </div>
        <div>
          <dt>{option.isGitBacked ? 'Context Repository' : localFolder ? 'Folder' : 'Destination Path'}</dt>
          <dd>
            {isGithub && destination ? (
              <Select
                className="mq-storage-repo-select"
                aria-label="Context repository"
                value={destination}
                placeholder="Select context repository"
                loading={screen.reposLoading || screen.repoBusy}
                disabled={screen.repoBusy}
                options={repositoryOptions(screen.repos, destination)}
                showSearch={{ filterOption: matchesRepositorySearch }}
                onChange={(value: string) => screen.changeRepository(value)}
              />
            ) : (
              destination || DEFAULT_DESTINATIONS[option.type] || 'Not configured'
            )}
          </dd>
        </div>
        <div>
          <dt>Health Status</dt>
          <dd className={health ? `mq-storage-health mq-storage-health--${String(health.state)}` : 'mq-storage-health'}>{healthText(screen)}</dd>
        </div>
        <div>
          <dt>Security Storage</dt>
          <dd>{localFolder ? 'No credentials: a local folder needs no sign-in' : '🔒 Desktop keyring (Secret Service), never in plain text'}</dd>
        </div>
      </dl>
      {health?.message && <p className="mq-storage-health-message">{health.message}</p>}
      {screen.reauthOpen && <ReauthPanel screen={screen} option={option} />}
      {isGithub && !destination && <RepositorySetup screen={screen} />}
    </section>
  );
}
