import { Select } from 'antd';
import { Globe, LoaderCircle, Lock, ShieldCheck } from 'lucide-react';
import { useEffect, useRef, type FormEvent, type KeyboardEvent } from 'react';
import { AlertBanner } from '../../components/AlertBanner';
import { Button } from '../../components/Button';
import { CopyButton } from '../../components/CopyButton';
import { connectionTitle, isLocalFolder, offeredProviders } from '../storage/providers';
import type { Wizard } from './useWizard';
import { DEFAULT_REPO_NAME, NEW_TOKEN_URL } from './wizardModel';

function ProviderCards({ wizard }: { wizard: Wizard }) {
  const onKeyDown = (type: string) => (event: KeyboardEvent) => {
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      wizard.selectProvider(type);
    }
  };
  return (
    <div className="mq-wiz-providers" role="radiogroup" aria-label="Storage Provider Options">
      {offeredProviders(wizard.icloudStatus).map((option) => {
        const Icon = option.icon;
        const checked = wizard.selectedProvider === option.type;
        return (
          <div
            key={option.type}
            role="radio"
            aria-checked={checked}
            tabIndex={0}
            className={['mq-wiz-provider', checked ? 'mq-wiz-provider--selected' : ''].filter(Boolean).join(' ')}
            onClick={() => wizard.selectProvider(option.type)}
            onKeyDown={onKeyDown(option.type)}
          >
            <span className="mq-wiz-provider__top">
              <Icon size={20} aria-hidden="true" />
              <span className="mq-wiz-badge">{option.badge}</span>
            </span>
            <strong>{option.title}</strong>
            <span className="mq-muted">{option.description}</span>
          </div>
        );
      })}
    </div>
  );
}

/** What the finish will do with the name typed: a name the account holds already switches to linking it. */
function CreateModeHint({ wizard }: { wizard: Wizard }) {
  return (
    <p className="mq-wiz-hint">
      A private GitHub repository named <strong>{wizard.newRepoName.trim() || DEFAULT_REPO_NAME}</strong> will be created and linked when completing onboarding.
    </p>
  );
}

function RepositoryChoice({ wizard }: { wizard: Wizard }) {
  const modes = useRef<HTMLDivElement>(null);
  // Typing the name of a repository the account holds switches to selecting it, which takes the
  // name field away: the focus goes to the choice now made, not to the page's body.
  const shownMode = useRef(wizard.repoMode);
  useEffect(() => {
    if (shownMode.current === wizard.repoMode) return;
    shownMode.current = wizard.repoMode;
    const active = document.activeElement;
    if (active === null || active === document.body) modes.current?.querySelector<HTMLElement>('[aria-pressed="true"]')?.focus();
  }, [wizard.repoMode]);
  const connection = wizard.connection!;
  const destination = connection.destinationPath ?? '';
  const options = wizard.repos.map((repo) => ({
    value: repo.full_name,
    label: (
      <span className="mq-wiz-repo-option">
        {repo.private ? <Lock size={12} aria-label="Private" /> : <Globe size={12} aria-label="Public" />} {repo.full_name}
      </span>
    ),
  }));
  if (destination && !wizard.repos.some((repo) => repo.full_name === destination)) options.unshift({ value: destination, label: <span className="mq-wiz-repo-option">{destination}</span> });
  const linked = wizard.selectedRepoFullName || destination;
  return (
    <div className="mq-wiz-section">
      <span className="mq-wiz-label">Context Repository (Private)</span>
      <div className="mq-wiz-segmented" role="group" aria-label="Context repository" ref={modes}>
        <button type="button" aria-pressed={wizard.repoMode === 'create'} onClick={() => wizard.setRepoMode('create')}>
          Create New Repo
        </button>
        <button type="button" aria-pressed={wizard.repoMode === 'select'} onClick={() => wizard.setRepoMode('select')}>
          Select Existing Repo
        </button>
      </div>
      {wizard.repoMode === 'create' ? (
        <>
          <input
            className="mq-field mq-wiz-input"
            type="text"
            aria-label="Repository name"
            value={wizard.newRepoName}
            placeholder="e.g. marrowquill-context"
            onChange={(event) => wizard.setNewRepoName(event.target.value)}
          />
          <CreateModeHint wizard={wizard} />
        </>
      ) : (
        <>
          <Select
            className="mq-wiz-repo-select"
            aria-label="Select context repository"
            placeholder="Select context repository"
            value={wizard.selectedRepoFullName || undefined}
            options={options}
            loading={wizard.loadingRepos}
            disabled={wizard.loadingRepos}
            notFoundContent={wizard.loadingRepos ? 'Loading repositories...' : 'No repositories found'}
            showSearch={{ filterOption: (input, option) => String(option?.value ?? '').toLowerCase().includes(input.toLowerCase()) }}
            onChange={(value: string) => wizard.setSelectedRepoFullName(value)}
            getPopupContainer={(trigger: HTMLElement) => trigger.parentElement ?? document.body}
          />
          {wizard.loadingRepos && <p className="mq-wiz-hint">Loading repositories...</p>}
          <p className="mq-wiz-hint">
            Your AI context will be linked to <strong>{linked}</strong> upon setup completion.
          </p>
        </>
      )}
      {destination && (
        <p className="mq-wiz-hint">
          Currently Linked: <code>{destination}</code>
        </p>
      )}
    </div>
  );
}

function GitHubSignIn({ wizard }: { wizard: Wizard }) {
  const submit = (event: FormEvent) => {
    event.preventDefault();
    void wizard.submitToken();
  };
  const running = wizard.isPollingDevice && wizard.deviceCodeData;
  return (
    <div className="mq-wiz-section">
      <span className="mq-wiz-label">Connect GitHub Account</span>
      <div className="mq-wiz-segmented" role="group" aria-label="GitHub sign-in">
        <button type="button" aria-pressed={wizard.authMode === 'device'} onClick={() => wizard.setAuthMode('device')}>
          Browser Login
        </button>
        <button type="button" aria-pressed={wizard.authMode === 'pat'} onClick={() => wizard.setAuthMode('pat')}>
          Personal Access Token
        </button>
      </div>
      {wizard.authMode === 'device' ? (
        running ? (
          <div className="mq-wiz-device">
            <span className="mq-wiz-label">Your One-Time Code:</span>
            <div className="mq-wiz-device__row">
              <code className="mq-device-code">{wizard.deviceCodeData!.user_code}</code>
              <CopyButton value={wizard.deviceCodeData!.user_code} label="Copy Code" />
            </div>
            <p className="mq-wiz-waiting" role="status">
              <LoaderCircle size={14} className="mq-wiz-spin" aria-hidden="true" /> Waiting for GitHub authorization in your browser...
            </p>
            <button type="button" className="mq-wiz-link" onClick={wizard.openDevicePage}>
              Open GitHub Page
            </button>
          </div>
        ) : (
          <div className="mq-wiz-device">
            <p>Sign in through GitHub in your web browser. Fast, one-click authorization.</p>
            <p className="mq-wiz-hint">Zero server tracking. Tokens stored securely in the system keyring.</p>
            <div>
              <Button variant="primary" onClick={() => void wizard.startDeviceSignIn()} isLoading={wizard.isAuthenticating} loadingText="Opening GitHub...">
                Sign In with GitHub
              </Button>
            </div>
          </div>
        )
      ) : (
        <form className="mq-wiz-device" onSubmit={submit}>
          <div className="mq-wiz-device__row">
            <input
              className="mq-field mq-wiz-input"
              type="password"
              autoComplete="off"
              spellCheck={false}
              aria-label="GitHub Personal Access Token"
              value={wizard.patInput}
              placeholder="ghp_xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx (Requires repo, workflow scopes)"
              onChange={(event) => wizard.setPatInput(event.target.value)}
            />
            <Button type="submit" variant="primary" disabled={wizard.isAuthenticating || wizard.patInput.trim() === ''}>
              Connect Token
            </Button>
          </div>
          <p className="mq-wiz-hint">
            Need a token? Generate one with standard repo scopes.{' '}
            <button type="button" className="mq-wiz-link" onClick={() => wizard.openTokenPage(NEW_TOKEN_URL)}>
              Create GitHub Token
            </button>
          </p>
        </form>
      )}
    </div>
  );
}

function GitHubPanel({ wizard }: { wizard: Wizard }) {
  const connection = wizard.connection;
  const isGithub = connection?.providerType === 'github';
  return (
    <div className="mq-wiz-panel">
      {wizard.authError !== null && <AlertBanner variant="error">{wizard.authError}</AlertBanner>}
      {wizard.authSuccess !== null && <AlertBanner variant="success">{wizard.authSuccess}</AlertBanner>}
      {isGithub ? (
        <>
          <div className="mq-wiz-connected">
            <span>
              Connected as <strong>@{connection!.accountName || 'github-user'}</strong>
            </span>
            <span className="mq-wiz-badge mq-wiz-badge--success">Authenticated ✓</span>
          </div>
          <RepositoryChoice wizard={wizard} />
        </>
      ) : (
        <GitHubSignIn wizard={wizard} />
      )}
    </div>
  );
}

export function StorageStep({ wizard }: { wizard: Wizard }) {
  const other = wizard.connection && wizard.connection.providerType !== 'github' && wizard.selectedProvider === wizard.connection.providerType ? wizard.connection : null;
  return (
    <div className="mq-wiz-step">
      <header className="mq-wiz-step__header">
        <h2>Choose Your Storage Provider</h2>
        <p className="mq-muted">Select where your AI context manifests and files will be synchronized. Credentials are kept in the desktop keyring (Secret Service), never in a plain file.</p>
      </header>
      <ProviderCards wizard={wizard} />
      {wizard.selectedProvider === 'github' && <GitHubPanel wizard={wizard} />}
      {other && (
        <AlertBanner variant="success">
          Connected to {connectionTitle(other)}
          {isLocalFolder(other) ? (other.destinationPath ? ` ${other.destinationPath}` : '') : other.accountName ? ` as ${other.accountName}` : ''}.
        </AlertBanner>
      )}
      <p className="mq-wiz-privacy">
        <ShieldCheck size={14} aria-hidden="true" />
        <span>
          <strong>Privacy Guarantee:</strong> Marrowquill stores credentials only in the system keyring. Your context is synced directly to your chosen provider with
          zero intermediary servers.
        </span>
      </p>
    </div>
  );
}
