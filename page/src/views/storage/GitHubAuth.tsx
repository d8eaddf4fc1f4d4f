import { KeyRound, LoaderCircle, MonitorSmartphone } from 'lucide-react';
import type { FormEvent } from 'react';
import type { DeviceCodeResponse } from '../../api/types';
import { Button } from '../../components/Button';
import { CopyButton } from '../../components/CopyButton';
import { expiryMinutes } from './deviceFlow';
import type { GitHubMode } from './types';
import type { StorageScreen } from './useStorageScreen';

/** The sign-in panel (no connection yet) or the re-authentication panel of a connection. */
export type AuthVariant = 'signin' | 'reauth';

export const GITHUB_TOKEN_PLACEHOLDER = 'ghp_... or github_pat_...';

const MODE_TEXT: Record<AuthVariant, Record<GitHubMode, { title: string; badge: string; text: string }>> = {
  signin: {
    device: { title: 'OAuth Device Flow', badge: 'Recommended', text: '1-Click browser sign-in without manual token generation' },
    pat: { title: 'Personal Access Token', badge: 'Manual Token', text: 'Authenticate using classic or fine-grained GitHub PAT' },
  },
  reauth: {
    device: { title: 'OAuth Device Flow', badge: '1-Click', text: 'Authorize in browser via one-time code' },
    pat: { title: 'Personal Access Token', badge: 'PAT', text: 'Update with classic or fine-grained token' },
  },
};

export function GitHubModeButtons({ variant, mode, onMode }: { variant: AuthVariant; mode: GitHubMode; onMode: (mode: GitHubMode) => void }) {
  return (
    <div className="mq-storage-modes" role="group" aria-label="GitHub sign-in method">
      {(['device', 'pat'] as const).map((value) => {
        const text = MODE_TEXT[variant][value];
        const Icon = value === 'device' ? MonitorSmartphone : KeyRound;
        return (
          <button key={value} type="button" className="mq-storage-mode" aria-pressed={mode === value} onClick={() => onMode(value)}>
            <span className="mq-storage-mode__title">
              <Icon size={15} aria-hidden="true" />
              {text.title}
              <span className="mq-storage-pill">{text.badge}</span>
            </span>
            <span className="mq-storage-mode__text">{text.text}</span>
          </button>
        );
      })}
    </div>
  );
}

export interface GitHubTokenFormProps {
  variant: AuthVariant;
  token: string;
  onToken: (token: string) => void;
  onSubmit: () => void;
  isAuthenticating: boolean;
}

export function GitHubTokenForm({ variant, token, onToken, onSubmit, isAuthenticating }: GitHubTokenFormProps) {
  const submit = (event: FormEvent) => {
    event.preventDefault();
    onSubmit();
  };
  const blank = token.trim() === '';
  const fieldId = `mq-storage-pat-${variant}`;
  return (
    <form className="mq-storage-form" onSubmit={submit}>
      {variant === 'signin' && (
        <>
          <h4 className="mq-storage-subtitle">Personal Access Token (PAT)</h4>
          <p className="mq-muted">
            Authenticate using a personal access token generated from your GitHub developer settings with <code>repo</code> scope.
          </p>
        </>
      )}
      <label htmlFor={fieldId} className="mq-storage-label">
        {variant === 'signin' ? 'GitHub Personal Access Token (classic or fine-grained)' : 'GitHub Personal Access Token'}
      </label>
      <input
        id={fieldId}
        className="mq-field mq-storage-input"
        type="password"
        autoComplete="off"
        spellCheck={false}
        value={token}
        placeholder={GITHUB_TOKEN_PLACEHOLDER}
        onChange={(event) => onToken(event.target.value)}
      />
      {variant === 'signin' && (
        <>
          <p className="mq-storage-hint">
            Requires <code>repo</code> scope to create and sync your private context repository.
          </p>
          <p className="mq-storage-notice">Your token is never stored in SQLite or log files. It is saved directly to the system keyring.</p>
        </>
      )}
      <div>
        <Button
          type="submit"
          variant="primary"
          disabled={blank}
          isLoading={isAuthenticating}
          loadingText={variant === 'signin' ? 'Connecting...' : 'Updating Token...'}
        >
          {variant === 'signin' ? 'Connect with GitHub PAT' : 'Update Token & Re-authenticate'}
        </Button>
      </div>
    </form>
  );
}

export interface GitHubDevicePanelProps {
  variant: AuthVariant;
  deviceCode: DeviceCodeResponse | null;
  isPolling: boolean;
  isAuthenticating: boolean;
  onStart: () => void;
  onOpenVerification: () => void;
  onCancel: () => void;
}

function StartDeviceFlow({ variant, isAuthenticating, onStart }: Pick<GitHubDevicePanelProps, 'variant' | 'isAuthenticating' | 'onStart'>) {
  const button = (
    <div>
      <Button variant="primary" onClick={onStart} isLoading={isAuthenticating} loadingText="Requesting code...">
        Start GitHub Device Flow
      </Button>
    </div>
  );
  if (variant === 'reauth') {
    return (
      <div className="mq-storage-form">
        <h4 className="mq-storage-subtitle">Renew GitHub Browser Session</h4>
        <p className="mq-muted">Request a one-time code and authorize in your browser to refresh your credentials.</p>
        {button}
      </div>
    );
  }
  return (
    <div className="mq-storage-form">
      <h4 className="mq-storage-subtitle">1-Click GitHub Browser Authentication</h4>
      <p className="mq-muted">
        Authenticate directly through your web browser using GitHub's secure OAuth Device Authorization flow. No need to create, copy, or maintain Personal Access
        Tokens manually.
      </p>
      <ol className="mq-storage-steps">
        <li>
          Click <strong>Start Device Flow</strong> to request code
        </li>
        <li>Copy code &amp; open GitHub in your browser</li>
        <li>Confirm authorization — Marrowquill connects</li>
      </ol>
      <p className="mq-storage-notice">Official GitHub OAuth Device Flow. Zero plaintext secrets on disk; tokens are stored in the system keyring.</p>
      {button}
    </div>
  );
}

function CodeRow({ code }: { code: string }) {
  return (
    <div className="mq-storage-device__code-row">
      <code className="mq-device-code">{code}</code>
      <CopyButton value={code} label="Copy Code" copiedLabel="Copied!" />
    </div>
  );
}

function OpenRow({ label, primary, deviceCode, onOpen }: { label: string; primary: boolean; deviceCode: DeviceCodeResponse; onOpen: () => void }) {
  return (
    <div className="mq-storage-device__code-row">
      <Button size="sm" variant={primary ? 'primary' : 'secondary'} onClick={onOpen}>
        {label}
      </Button>
      <button type="button" className="mq-storage-link" onClick={onOpen}>
        {deviceCode.verification_uri} ↗
      </button>
    </div>
  );
}

const WAITING = {
  signin: 'Waiting for GitHub authorization in your browser... Keep this window open.',
  reauth: 'Waiting for GitHub authorization in browser...',
};

/** A running device sign-in: the code, where to enter it, and its state. */
export function GitHubDevicePanel(props: GitHubDevicePanelProps) {
  const { variant, deviceCode, isPolling, onOpenVerification, onCancel } = props;
  if (!deviceCode) return <StartDeviceFlow {...props} />;
  const signIn = variant === 'signin';
  const waiting = (
    <p className="mq-storage-waiting" role="status">
      {isPolling ? (
        <>
          <LoaderCircle size={14} className="mq-storage-spin" aria-hidden="true" /> {WAITING[variant]}
        </>
      ) : (
        'Polling completed or idle.'
      )}
    </p>
  );
  return (
    <div className="mq-storage-device">
      <div className="mq-storage-device__step">
        <span className="mq-storage-device__label">{signIn ? '1. Your One-Time Authorization Code' : '1. One-Time User Code'}</span>
        {signIn && <span className="mq-muted">Expires in {expiryMinutes(deviceCode)} minutes</span>}
        <CodeRow code={deviceCode.user_code} />
      </div>
      <div className="mq-storage-device__step">
        <span className="mq-storage-device__label">2. Authorize on GitHub</span>
        {signIn && (
          <p className="mq-muted">
            Open the GitHub device authorization page and paste your code <code>{deviceCode.user_code}</code> to authorize:
          </p>
        )}
        <OpenRow label={signIn ? 'Open GitHub in Browser ↗' : 'Open Browser ↗'} primary={signIn} deviceCode={deviceCode} onOpen={onOpenVerification} />
      </div>
      <div className={signIn ? 'mq-storage-device__step' : undefined}>
        {signIn && <span className="mq-storage-device__label">3. Verification Status</span>}
        {(signIn || isPolling) && waiting}
        <div>
          <Button size="sm" onClick={onCancel}>
            Cancel / Start Over
          </Button>
        </div>
      </div>
    </div>
  );
}

/** Mode buttons with the token form or the device flow, bound to the storage view's state. */
export function GitHubAuthBody({ screen, variant }: { screen: StorageScreen; variant: AuthVariant }) {
  const { isAuthenticating } = screen.auth;
  return (
    <>
      <GitHubModeButtons variant={variant} mode={screen.githubMode} onMode={screen.setGithubMode} />
      {screen.githubMode === 'pat' ? (
        <GitHubTokenForm variant={variant} token={screen.token} onToken={screen.setToken} onSubmit={() => void screen.submitToken()} isAuthenticating={isAuthenticating} />
      ) : (
        <GitHubDevicePanel
          variant={variant}
          deviceCode={screen.deviceCode}
          isPolling={screen.polling}
          isAuthenticating={isAuthenticating}
          onStart={() => void screen.startDeviceFlow()}
          onOpenVerification={() => screen.deviceCode && screen.openVerification(screen.deviceCode.verification_uri)}
          onCancel={screen.cancelDeviceFlow}
        />
      )}
    </>
  );
}
