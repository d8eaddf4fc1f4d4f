import type { FormEvent, ReactNode } from 'react';
import type { ICloudPlatformStatus, ProviderConfigStatus } from '../../api/types';
import { AlertBanner } from '../../components/AlertBanner';
import { Button } from '../../components/Button';
import { DEFAULT_DESTINATIONS } from './providers';

export type OAuthProviderType = 'google_drive' | 'dropbox';

interface OAuthProviderText {
  name: string;
  envVariable: string;
  browserMode: { badge: string; text: string };
  manualMode: { badge: string; text: string };
  folderLabel: string;
  /** What follows the default folder in the hint under the field. */
  folderHint: string;
  manual: { title: string; text: string; field: string; placeholder: string; notice: string };
  browser: { title: string; text: string; steps: [string, string, string]; notice: ReactNode; button: string; busy: string };
  reauth: { title: string; text: string; button: string };
}

export const OAUTH_PROVIDER_TEXT: Record<OAuthProviderType, OAuthProviderText> = {
  google_drive: {
    name: 'Google Drive',
    envVariable: 'MARROWQUILL_GOOGLE_CLIENT_ID',
    browserMode: { badge: 'Recommended', text: '1-Click Google account authorization in your browser' },
    manualMode: { badge: 'Bearer Token', text: 'Paste a Google OAuth bearer access token' },
    folderLabel: 'Destination Folder Path',
    folderHint: ' (isolated folder access)',
    manual: {
      title: 'Manual Google OAuth Token',
      text: 'Enter an existing Google OAuth access token (or Bearer token) to connect without the browser PKCE loop.',
      field: 'Google OAuth Access Token',
      placeholder: 'ya29.a0Af...',
      notice: 'Access token is validated and securely stored in the system keyring.',
    },
    browser: {
      title: 'Google Drive Browser Authentication',
      text: 'Connect your Google Drive account using OAuth 2.0 with PKCE. Marrowquill will sync context files to the designated application folder.',
      steps: ['Connect Google Drive', 'Approve permissions in your Google account', 'Tokens saved securely to the system keyring'],
      notice: (
        <>
          Scoped exclusively to Marrowquill created files (<code>drive.file</code> scope). Zero access to your personal documents. Refresh tokens are stored in the system
          keyring.
        </>
      ),
      button: 'Connect Google Drive (OAuth PKCE)',
      busy: 'Connecting Google Drive...',
    },
    reauth: {
      title: 'Re-authenticate Google Drive',
      text: 'Re-authenticate using OAuth 2.0 PKCE to refresh your secure session token in the system keyring.',
      button: 'Re-authenticate Google Drive (OAuth PKCE)',
    },
  },
  dropbox: {
    name: 'Dropbox',
    envVariable: 'MARROWQUILL_DROPBOX_CLIENT_ID',
    browserMode: { badge: 'Recommended', text: '1-Click Dropbox App Folder sign-in in browser' },
    manualMode: { badge: 'Scoped Token', text: 'Paste a Dropbox OAuth scoped access token' },
    folderLabel: 'App Folder Path',
    folderHint: ' (sandboxed app folder)',
    manual: {
      title: 'Manual Dropbox Access Token',
      text: 'Enter an existing Dropbox OAuth access token to connect without opening the browser.',
      field: 'Dropbox OAuth Access Token',
      placeholder: 'sl.B...',
      notice: 'Access token is validated and securely stored in the system keyring.',
    },
    browser: {
      title: 'Dropbox App Folder Authentication',
      text: 'Connect your Dropbox account with scoped App Folder access. Context files are synced under /Apps/Marrowquill with cursor-based delta updates.',
      steps: ['Connect Dropbox', 'Grant App Folder permission on Dropbox', 'Automatic local token exchange and storage'],
      notice: 'App Folder sandboxing guarantees Marrowquill cannot see or modify any other files in your Dropbox.',
      button: 'Connect Dropbox (OAuth PKCE)',
      busy: 'Connecting Dropbox...',
    },
    reauth: {
      title: 'Re-authenticate Dropbox',
      text: 'Re-authenticate using OAuth 2.0 PKCE to refresh your App Folder access token.',
      button: 'Re-authenticate Dropbox (OAuth PKCE)',
    },
  },
};

export interface OAuthSignInPanelProps {
  type: OAuthProviderType;
  configStatuses: ProviderConfigStatus[];
  folderPath: string;
  onFolderPath: (path: string) => void;
  manualMode: boolean;
  onManualMode: (manual: boolean) => void;
  manualToken: string;
  onManualToken: (token: string) => void;
  isAuthenticating: boolean;
  onBrowserSignIn: () => void;
  onTokenSignIn: () => void;
}

/** Google Drive or Dropbox without a connection: browser sign-in or a pasted access token. */
export function OAuthSignInPanel(props: OAuthSignInPanelProps) {
  const { type, configStatuses, folderPath, manualMode, manualToken, isAuthenticating } = props;
  const text = OAUTH_PROVIDER_TEXT[type];
  const notConfigured = configStatuses.some((status) => status.providerType === type && status.isConfigured === false);
  const submit = (event: FormEvent) => {
    event.preventDefault();
    props.onTokenSignIn();
  };
  const folderId = `mq-storage-folder-${type}`;
  const tokenId = `mq-storage-token-${type}`;
  return (
    <div className="mq-storage-panel">
      <div className="mq-storage-modes" role="group" aria-label={`${text.name} sign-in method`}>
        <button type="button" className="mq-storage-mode" aria-pressed={!manualMode} onClick={() => props.onManualMode(false)}>
          <span className="mq-storage-mode__title">
            Browser Sign-In (OAuth PKCE) <span className="mq-storage-pill">{text.browserMode.badge}</span>
          </span>
          <span className="mq-storage-mode__text">{text.browserMode.text}</span>
        </button>
        <button type="button" className="mq-storage-mode" aria-pressed={manualMode} onClick={() => props.onManualMode(true)}>
          <span className="mq-storage-mode__title">
            Manual Access Token <span className="mq-storage-pill">{text.manualMode.badge}</span>
          </span>
          <span className="mq-storage-mode__text">{text.manualMode.text}</span>
        </button>
      </div>
      {notConfigured && (
        <AlertBanner variant="warning" title="⚠️ Notice:">
          {text.name} integration is not configured in this Marrowquill build. Set <code>{text.envVariable}</code> in your environment or authenticate using an access
          token below.
        </AlertBanner>
      )}
      <label htmlFor={folderId} className="mq-storage-label">
        {text.folderLabel}
      </label>
      <input id={folderId} className="mq-field mq-storage-input" type="text" value={folderPath || DEFAULT_DESTINATIONS[type]} onChange={(event) => props.onFolderPath(event.target.value)} />
      <p className="mq-storage-hint">
        Default: <code>{DEFAULT_DESTINATIONS[type]}</code>
        {text.folderHint}
      </p>
      {manualMode ? (
        <form className="mq-storage-form" onSubmit={submit}>
          <h4 className="mq-storage-subtitle">{text.manual.title}</h4>
          <p className="mq-muted">{text.manual.text}</p>
          <label htmlFor={tokenId} className="mq-storage-label">
            {text.manual.field}
          </label>
          <input
            id={tokenId}
            className="mq-field mq-storage-input"
            type="password"
            autoComplete="off"
            spellCheck={false}
            value={manualToken}
            placeholder={text.manual.placeholder}
            onChange={(event) => props.onManualToken(event.target.value)}
          />
          <p className="mq-storage-notice">{text.manual.notice}</p>
          <div className="mq-storage-row">
            <Button type="submit" variant="primary" disabled={manualToken.trim() === ''} isLoading={isAuthenticating} loadingText="Authenticating...">
              Save Token &amp; Connect
            </Button>
            <Button onClick={() => props.onManualMode(false)}>Cancel</Button>
          </div>
        </form>
      ) : (
        <div className="mq-storage-form">
          <h4 className="mq-storage-subtitle">{text.browser.title}</h4>
          <p className="mq-muted">{text.browser.text}</p>
          <ol className="mq-storage-steps">
            <li>
              Click <strong>{text.browser.steps[0]}</strong>
            </li>
            <li>{text.browser.steps[1]}</li>
            <li>{text.browser.steps[2]}</li>
          </ol>
          <p className="mq-storage-notice">{text.browser.notice}</p>
          <div>
            <Button variant="primary" onClick={props.onBrowserSignIn} isLoading={isAuthenticating} loadingText={text.browser.busy}>
              {text.browser.button}
            </Button>
          </div>
        </div>
      )}
    </div>
  );
}

export function OAuthReauthPanel({ type, isAuthenticating, onSignIn }: { type: OAuthProviderType; isAuthenticating: boolean; onSignIn: () => void }) {
  const text = OAUTH_PROVIDER_TEXT[type];
  return (
    <div className="mq-storage-form">
      <h4 className="mq-storage-subtitle">{text.reauth.title}</h4>
      <p className="mq-muted">{text.reauth.text}</p>
      <div>
        <Button variant="primary" onClick={onSignIn} isLoading={isAuthenticating} loadingText={text.browser.busy}>
          {text.reauth.button}
        </Button>
      </div>
    </div>
  );
}

export interface ICloudPanelProps {
  status: ICloudPlatformStatus | null;
  folderPath: string;
  onFolderPath: (path: string) => void;
  isAuthenticating: boolean;
  onConnect: () => void;
}

export function ICloudSignInPanel({ status, folderPath, onFolderPath, isAuthenticating, onConnect }: ICloudPanelProps) {
  return (
    <div className="mq-storage-panel">
      {status && status.isSupported === false && (
        <AlertBanner variant="warning" title="⚠️ Platform Notice:">
          {status.message}
        </AlertBanner>
      )}
      <h4 className="mq-storage-subtitle">iCloud Drive Storage</h4>
      <p className="mq-muted">Synchronizes context files to your personal iCloud Drive folder (Marrowquill/ in iCloud Drive) with direct native filesystem monitoring.</p>
      <label htmlFor="mq-storage-icloud-folder" className="mq-storage-label">
        iCloud Drive Folder
      </label>
      <input id="mq-storage-icloud-folder" className="mq-field mq-storage-input" type="text" value="Marrowquill" disabled readOnly />
      <label htmlFor="mq-storage-icloud-override" className="mq-storage-label">
        Storage Path Override (Optional)
      </label>
      <input
        id="mq-storage-icloud-override"
        className="mq-field mq-storage-input"
        type="text"
        value={folderPath}
        placeholder="Leave empty for default iCloud Drive folder"
        onChange={(event) => onFolderPath(event.target.value)}
      />
      <p className="mq-storage-notice">Zero external credentials required. Uses a folder on this machine, which another tool of yours may keep in step across machines.</p>
      <div>
        <Button variant="primary" onClick={onConnect} isLoading={isAuthenticating} loadingText="Initializing iCloud...">
          Enable iCloud Drive
        </Button>
      </div>
    </div>
  );
}

export function ICloudReauthPanel({ isAuthenticating, onConnect }: { isAuthenticating: boolean; onConnect: () => void }) {
  return (
    <div className="mq-storage-form">
      <h4 className="mq-storage-subtitle">Reconnect iCloud Drive</h4>
      <p className="mq-muted">Refresh local container bindings for iCloud Drive.</p>
      <div>
        <Button variant="primary" onClick={onConnect} isLoading={isAuthenticating} loadingText="Reconnecting...">
          Reconnect iCloud Drive
        </Button>
      </div>
    </div>
  );
}
