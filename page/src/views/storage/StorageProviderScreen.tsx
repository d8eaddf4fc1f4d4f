import { Hourglass, LogOut, RefreshCw, ShieldCheck, Stethoscope } from 'lucide-react';
import type { StorageConnection } from '../../api/types';
import type { ViewKey } from '../../shell/nav';
import { AlertBanner } from '../../components/AlertBanner';
import { Button } from '../../components/Button';
import { ScreenLayout } from '../../components/layout';
import { useSyncSummary } from '../../state/syncHooks';
import { SyncWaitNote } from '../common/SyncWaitNote';
import { ICloudSignInPanel, OAuthSignInPanel } from './CloudAuth';
import { ConnectedPanel } from './ConnectedPanel';
import { GitHubAuthBody } from './GitHubAuth';
import { BRAND_NEW_TEXT, probeBanner } from './probe';
import { CapabilitiesPanel, ProviderCards } from './ProviderCards';
import { connectionOption, connectionTitle, isIcloudAllowed, isLocalFolder, offeredProviders, providerOption, type StorageProviderOption } from './providers';
import { SignOutDialog, SwitchProviderDialog } from './StorageDialogs';
import { useStorageScreen, type StorageScreen } from './useStorageScreen';
import '../common/fields.css';
import './storage.css';

export interface StorageViewProps {
  /** Called with the new connection, or with nothing after a sign-out. */
  onConnectionUpdated: (connection?: StorageConnection | null) => unknown;
  onNavigateTab: (view: ViewKey) => unknown;
  projectsCount?: number;
  onTriggerDiscovery?: (connectionId?: string | null) => unknown;
  /** Not given by the root: the view switches no project of its own. */
  activeProjectId?: string;
}

function SignInPanel({ screen, option }: { screen: StorageScreen; option: StorageProviderOption }) {
  const { isAuthenticating } = screen.auth;
  if (option.type === 'github') {
    return (
      <div className="mq-storage-panel">
        <GitHubAuthBody screen={screen} variant="signin" />
      </div>
    );
  }
  if (option.type === 'icloud_drive') {
    if (!isIcloudAllowed(screen.icloudStatus)) return null;
    return (
      <ICloudSignInPanel
        status={screen.icloudStatus}
        folderPath={screen.folderPath}
        onFolderPath={screen.setFolderPath}
        isAuthenticating={isAuthenticating}
        onConnect={() => void screen.connectIcloud()}
      />
    );
  }
  return (
    <OAuthSignInPanel
      type={option.type}
      configStatuses={screen.configStatuses}
      folderPath={screen.folderPath}
      onFolderPath={screen.setFolderPath}
      manualMode={screen.manualTokenMode}
      onManualMode={screen.setManualTokenMode}
      manualToken={screen.manualToken}
      onManualToken={screen.setManualToken}
      isAuthenticating={isAuthenticating}
      onBrowserSignIn={() => void screen.oauthSignIn(option.type as 'google_drive' | 'dropbox')}
      onTokenSignIn={() => void screen.pastedTokenSignIn(option.type as 'google_drive' | 'dropbox')}
    />
  );
}

function ProbeBanners({ screen }: { screen: StorageScreen }) {
  const { syncStates } = useSyncSummary();
  if (screen.probing) return <AlertBanner variant="info">Scanning repository for existing Marrowquill context...</AlertBanner>;
  if (!screen.probe || !screen.auth.connection?.destinationPath) return null;
  if (screen.probe.type === 'brand_new') {
    return (
      <AlertBanner variant="info" title="🆕 Brand-New Context Repository:">
        {BRAND_NEW_TEXT}
      </AlertBanner>
    );
  }
  const banner = probeBanner({ probe: screen.probe, localProjects: screen.localProjects, projectsCount: screen.projectsCount, syncStates, check: screen.storeCheck });
  if (!banner) return null;
  return (
    <AlertBanner variant={banner.variant} title={`${banner.icon} ${banner.title}`} data-probe-banner="">
      <span>{banner.text}</span>
      {banner.showRestoreHint && (
        <p className="mq-storage-banner-line">
          To restore these files to this machine, register your local project directory in the <strong>Projects</strong> tab. Marrowquill will match the repository and
          download your AI context.
        </p>
      )}
      {banner.unregisteredLine && <p className="mq-storage-banner-line">{banner.unregisteredLine}</p>}
      {banner.upToDateLine && <p className="mq-storage-banner-line">{banner.upToDateLine}</p>}
      {banner.checkLine && (
        <p className="mq-storage-banner-line" role="status">
          {banner.checkLine}
        </p>
      )}
      <div className="mq-storage-banner-actions">
        {banner.showRestoreHint && (
          <Button size="sm" onClick={screen.navigateToProjects}>
            Go to Projects Tab
          </Button>
        )}
        {banner.offerCheck && (
          <Button size="sm" onClick={() => void screen.checkStore()} disabled={screen.syncing} isLoading={screen.storeCheck?.state === 'checking'} loadingText="Checking...">
            {screen.storeCheck ? 'Check Again' : 'Check Now'}
          </Button>
        )}
        {banner.syncLabel && (
          <Button size="sm" variant="primary" onClick={() => void screen.syncNow()} isLoading={screen.syncing} loadingText="Syncing...">
            {banner.syncLabel}
          </Button>
        )}
      </div>
    </AlertBanner>
  );
}

/** Signed out, Sign Out goes with the connected panel: the focus goes to the chosen provider's card. */
const chosenProviderCard = () => document.querySelector<HTMLElement>('[role="group"][aria-label="Storage providers"] [aria-pressed="true"]');

export function StorageProviderScreen(props: StorageViewProps) {
  const screen = useStorageScreen(props);
  const { connection, health } = screen.auth;
  const offered = offeredProviders(screen.icloudStatus, connection);
  // The selected provider's own entry names the panels, also for a store not offered here; the
  // connected store is named as it is (a local folder, not the iCloud Drive it is typed as).
  const selected = (connection?.providerType === screen.selectedType ? connectionOption(screen.selectedType) : providerOption(screen.selectedType)) ?? offered[0];
  const isConnectedHere = !!connection && connection.providerType === selected.type;
  const localFolder = isConnectedHere && isLocalFolder(connection);

  if (screen.loading && !connection) {
    return (
      <ScreenLayout padded maxWidth="standard" data-view-screen="storage">
        <div className="mq-storage-loading" role="status">
          <Hourglass size={28} aria-hidden="true" />
          <span>Loading storage provider status...</span>
        </div>
      </ScreenLayout>
    );
  }

  const Icon = selected.icon;
  const current = connection ? connectionTitle(connection) : null;
  return (
    <ScreenLayout padded maxWidth="standard" gap={16} data-view-screen="storage">
      <section>
        <h1 className="mq-view-title">Cloud Storage Providers</h1>
        <p className="mq-muted">Select your preferred cloud storage backend to manage and sync AI context files.</p>
      </section>
      <ProviderCards options={offered} selectedType={screen.selectedType} connection={connection} health={health} onChoose={screen.chooseCard} />
      {screen.capabilities && <CapabilitiesPanel type={selected.type} title={selected.title} capabilities={screen.capabilities} />}

      <section className="mq-storage-provider" aria-label={`${selected.title} Storage Provider`}>
        <header className="mq-storage-provider__header">
          <Icon size={22} aria-hidden="true" />
          <div className="mq-storage-provider__heading">
            <h2>{selected.title} Storage Provider</h2>
            <p className="mq-muted">{selected.description}</p>
          </div>
          {isConnectedHere && (
            <div className="mq-storage-provider__actions">
              <Button
                size="sm"
                variant="primary"
                leftIcon={<RefreshCw size={14} aria-hidden="true" className={screen.syncing ? 'mq-storage-spin' : undefined} />}
                disabled={screen.syncing}
                onClick={() => void screen.syncNow()}
              >
                {screen.syncing ? 'Syncing...' : 'Sync Now'}
              </Button>
              {/* A local folder has no credentials to renew. */}
              {!localFolder && (
                <Button size="sm" leftIcon={<ShieldCheck size={14} aria-hidden="true" />} onClick={() => screen.setReauthOpen(!screen.reauthOpen)}>
                  {screen.reauthOpen ? 'Cancel Re-auth' : 'Re-authenticate'}
                </Button>
              )}
              <Button size="sm" leftIcon={<Stethoscope size={14} aria-hidden="true" />} onClick={screen.testConnection}>
                Test Connection
              </Button>
              <Button size="sm" variant="danger-outline" leftIcon={<LogOut size={14} aria-hidden="true" />} onClick={() => screen.setSignOutOpen(true)}>
                Sign Out
              </Button>
            </div>
          )}
        </header>

        <div className="mq-storage-banners">
          <SyncWaitNote syncing={screen.syncing} providerType={connection?.providerType ?? null} />
          {screen.error !== null && <AlertBanner variant="error" title="⚠️">{screen.error}</AlertBanner>}
          {screen.warning !== null && <AlertBanner variant="warning">{screen.warning}</AlertBanner>}
          {screen.success !== null && <AlertBanner variant="success" title="✅">{screen.success}</AlertBanner>}
          {isConnectedHere && <ProbeBanners screen={screen} />}
        </div>

        {isConnectedHere ? <ConnectedPanel screen={screen} option={selected} /> : <SignInPanel screen={screen} option={selected} />}
      </section>

      <SignOutDialog
        open={screen.signOutOpen}
        localFolder={localFolder}
        isBusy={screen.signingOut}
        onCancel={() => screen.setSignOutOpen(false)}
        onConfirm={() => void screen.confirmSignOut()}
        returnFocusTo={connection ? undefined : chosenProviderCard}
      />
      <SwitchProviderDialog
        current={current}
        target={screen.switchTarget ? (providerOption(screen.switchTarget)?.title ?? screen.switchTarget) : null}
        localFolder={isLocalFolder(connection)}
        isBusy={screen.signingOut}
        onCancel={() => screen.setSwitchTarget(null)}
        onConfirm={() => void screen.confirmSwitch()}
      />
    </ScreenLayout>
  );
}
