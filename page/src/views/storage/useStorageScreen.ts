import { useCallback, useEffect, useRef, useState } from 'react';
import { getErrorMessage } from '../../api/client';
import {
  authenticateDropboxToken,
  authenticateGithubPat,
  authenticateGoogleDriveToken,
  connectIcloudDrive,
  createGithubContextRepository,
  disconnectGithub,
  disconnectStorageConnection,
  discoverRemoteWorkspaces,
  getActiveStorageConnection,
  getIcloudPlatformStatus,
  getProviderCapabilities,
  getProviderConfigStatuses,
  listGithubRepositories,
  listProjects,
  listStorageConnections,
  openExternalUrl,
  previewProjectRestore,
  previewProjectSync,
  probeGithubRepository,
  selectGithubRepository,
  startDropboxOauthFlow,
  startGithubDeviceFlow,
  startGoogleDriveOauthFlow,
  triggerImmediateSync,
} from '../../api/commands';
import type {
  CommitResult,
  DeviceCodeResponse,
  GitHubRepo,
  GitHubRepositoryProbe,
  ICloudPlatformStatus,
  Project,
  ProviderCapabilities,
  ProviderConfigStatus,
  StorageConnection,
} from '../../api/types';
import type { ViewKey } from '../../shell/nav';
import { useAuth } from '../../state/AuthProvider';
import type { OAuthProviderType } from './CloudAuth';
import { startDeviceFlowPolling, type DeviceFlowLoop } from './deviceFlow';
import { DEFAULT_DESTINATIONS, isIcloudAllowed, isLocalFolder, providerOption } from './providers';
import { syncNowOutcome } from './syncNow';
import type { StoreCheck } from './probe';
import { getProjectDisplayName } from '../../lib/projects';
import type { GitHubMode } from './types';

export const OAUTH_REDIRECT_PORT = 8080;

export interface StorageScreenHost {
  onConnectionUpdated: (connection?: StorageConnection | null) => unknown;
  onNavigateTab: (view: ViewKey) => unknown;
  projectsCount?: number;
  onTriggerDiscovery?: (connectionId?: string | null) => unknown;
}

const list = <T>(value: unknown): T[] => (Array.isArray(value) ? (value as T[]) : []);
const providerName = (type: string): string => providerOption(type)?.title ?? type;

/** A local folder has no credentials: signing out of it leaves the folder and its files as they are. */
function signedOutText(connection: StorageConnection): string {
  if (!isLocalFolder(connection)) return 'Signed out from storage provider. Tokens removed from the desktop keyring.';
  const folder = connection.destinationPath ? ` ${connection.destinationPath}` : '';
  return `Disconnected the local folder${folder}. The folder and the files in it stay as they are.`;
}

/** The key a probe belongs to: a new connection, store or repository asks again. */
const probeKey = (connection: StorageConnection | null): string | null =>
  connection && connection.providerType === 'github' && connection.destinationPath ? `${connection.id}\u0000${connection.destinationPath}` : null;

/** State and actions of the cloud storage view; the components only render them. */
export function useStorageScreen(host: StorageScreenHost) {
  const auth = useAuth();
  const { connection, isAuthError, notifyAuthSuccess, notifyDisconnect, refreshHealth, setIsAuthenticating } = auth;
  const projectsCount = host.projectsCount ?? 0;

  const [selectedType, setSelectedType] = useState<string>('github');
  const [capabilities, setCapabilities] = useState<ProviderCapabilities | null>(null);
  const [connections, setConnections] = useState<StorageConnection[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [success, setSuccess] = useState<string | null>(null);
  /** A run that went through but not all the way: refused, halted, files left out. */
  const [warning, setWarning] = useState<string | null>(null);
  // A local folder has no sign-in to renew: a failed check of it opens no sign-in panel.
  const needsSignIn = isAuthError && !isLocalFolder(connection);
  const [reauthOpen, setReauthOpen] = useState(needsSignIn);
  const [githubMode, setGithubMode] = useState<GitHubMode>('device');
  const [token, setToken] = useState('');
  const [deviceCode, setDeviceCode] = useState<DeviceCodeResponse | null>(null);
  const [polling, setPolling] = useState(false);
  const [repos, setRepos] = useState<GitHubRepo[]>([]);
  const [reposLoading, setReposLoading] = useState(false);
  const [repoMode, setRepoMode] = useState<'create' | 'select'>('create');
  const [repoName, setRepoName] = useState('marrowquill-context');
  const [chosenRepo, setChosenRepo] = useState('');
  const [repoBusy, setRepoBusy] = useState(false);
  const [probe, setProbeState] = useState<GitHubRepositoryProbe | null>(null);
  const [storeCheck, setStoreCheck] = useState<StoreCheck | null>(null);
  // A check of the store belongs to the probe it was made under and to the state before a sync.
  const checkToken = useRef(0);
  const forgetStoreCheck = useCallback(() => {
    checkToken.current += 1;
    setStoreCheck(null);
  }, []);
  const setProbe = useCallback(
    (next: GitHubRepositoryProbe | null) => {
      setProbeState(next);
      forgetStoreCheck();
    },
    [forgetStoreCheck],
  );
  const [probing, setProbing] = useState(false);
  const [syncing, setSyncing] = useState(false);
  const [localProjects, setLocalProjects] = useState<Project[]>([]);
  const [folderPath, setFolderPath] = useState('');
  const [icloudStatus, setIcloudStatus] = useState<ICloudPlatformStatus | null>(null);
  const [configStatuses, setConfigStatuses] = useState<ProviderConfigStatus[]>([]);
  const [manualTokenMode, setManualTokenMode] = useState(false);
  const [manualToken, setManualToken] = useState('');
  const [signOutOpen, setSignOutOpen] = useState(false);
  const [signingOut, setSigningOut] = useState(false);
  const [switchTarget, setSwitchTarget] = useState<string | null>(null);

  const connectionRef = useRef(connection);
  connectionRef.current = connection;
  const selectedTypeRef = useRef(selectedType);
  selectedTypeRef.current = selectedType;
  const loopRef = useRef<DeviceFlowLoop | null>(null);
  const reposLoadedFor = useRef<string | null>(null);
  const reposLoadingRef = useRef(false);
  const probedKey = useRef<string | null>(null);

  const clearBanners = () => {
    setError(null);
    setSuccess(null);
    setWarning(null);
  };
  const fail = (failure: unknown) => setError(getErrorMessage(failure));

  const loadCapabilities = useCallback((type: string) => {
    getProviderCapabilities(type)
      .then((answer) => {
        if (selectedTypeRef.current === type) setCapabilities(answer);
      })
      .catch((failure: unknown) => console.error('Failed to load capabilities:', failure));
  }, []);

  const loadRepos = useCallback(async (target: StorageConnection) => {
    reposLoadedFor.current = target.id;
    reposLoadingRef.current = true;
    setReposLoading(true);
    try {
      const answer = list<GitHubRepo>(await listGithubRepositories(target.id));
      setRepos(answer);
      if (answer.length > 0) setChosenRepo(target.destinationPath || answer[0].full_name);
    } catch (failure) {
      console.error('Failed to list repositories:', failure);
    } finally {
      reposLoadingRef.current = false;
      setReposLoading(false);
    }
  }, []);

  const reloadLocalProjects = useCallback(async (): Promise<Project[] | null> => {
    try {
      const answer = list<Project>(await listProjects());
      setLocalProjects(answer);
      return answer;
    } catch (failure) {
      console.error('Failed to load local projects for probe status:', failure);
      return null;
    }
  }, []);

  const loadSequence = useCallback(async () => {
    setLoading(true);
    setError(null);
    try {
      const [active, all, statuses, platform] = await Promise.all([
        getActiveStorageConnection(),
        listStorageConnections(),
        getProviderConfigStatuses().catch(() => [] as ProviderConfigStatus[]),
        getIcloudPlatformStatus(null).catch(() => null),
      ]);
      setConnections(list<StorageConnection>(all));
      setConfigStatuses(list<ProviderConfigStatus>(statuses));
      if (platform) setIcloudStatus(platform);
      let type = active?.providerType ?? selectedTypeRef.current;
      // The iCloud panel has nothing to offer here, but a connection of that type is the local
      // folder in use: its panel shows it connected.
      if (platform?.status === 'platform_not_supported' && type === 'icloud_drive' && active?.providerType !== 'icloud_drive') type = 'github';
      setSelectedType(type);
      selectedTypeRef.current = type;
      loadCapabilities(type);
      // A connection made through the commands (another window, the tray) is not yet the one
      // the page holds: the view and every other one take it, so the connected panel shows.
      if (active && (connectionRef.current?.id !== active.id || connectionRef.current?.providerType !== active.providerType)) notifyAuthSuccess(active, 0);
      // The effect below may already have asked for this connection's list: once is enough.
      if (active?.providerType === 'github' && reposLoadedFor.current !== active.id) void loadRepos(active);
    } catch (failure) {
      console.error('Failed to load storage connections:', failure);
      fail(failure);
    } finally {
      setLoading(false);
    }
  }, [loadCapabilities, loadRepos, notifyAuthSuccess]);

  useEffect(() => {
    void loadSequence();
    void reloadLocalProjects();
  }, [loadSequence, reloadLocalProjects]);

  useEffect(() => {
    if (needsSignIn) setReauthOpen(true);
  }, [needsSignIn]);

  // The repository list of a GitHub connection is loaded once; an empty answer is not retried.
  useEffect(() => {
    if (connection?.providerType !== 'github') return;
    if (reposLoadedFor.current === connection.id || reposLoadingRef.current) return;
    void loadRepos(connection);
  }, [connection, loadRepos]);

  const runProbe = useCallback(async (target: StorageConnection) => {
    const key = probeKey(target);
    probedKey.current = key;
    setProbing(true);
    try {
      const answer = await probeGithubRepository(target.id);
      // An answer for a repository that is no longer the linked one is dropped.
      if (probedKey.current === key) setProbe(answer);
    } catch (failure) {
      console.error('Failed to probe repository on load:', failure);
    } finally {
      if (probedKey.current === key) setProbing(false);
    }
  }, []);

  useEffect(() => {
    const key = probeKey(connection);
    if (key === probedKey.current) return;
    if (key === null || !connection) {
      probedKey.current = null;
      setProbe(null);
      setProbing(false);
      return;
    }
    void runProbe(connection);
  }, [connection, runProbe]);

  // While the iCloud panel is shown, every change of the path override asks the platform again.
  useEffect(() => {
    if (selectedType !== 'icloud_drive' || !isIcloudAllowed(icloudStatus)) return;
    getIcloudPlatformStatus(folderPath.trim() || null)
      .then(setIcloudStatus)
      .catch((failure: unknown) => console.error('Failed to detect iCloud platform status:', failure));
    // The status itself is not a trigger: only the panel and the override are.
  }, [selectedType, folderPath]);

  const discover = (connectionId: string) => {
    if (host.onTriggerDiscovery) {
      host.onTriggerDiscovery(connectionId);
      return;
    }
    discoverRemoteWorkspaces(connectionId)
      .then(() => reloadLocalProjects())
      .catch((failure: unknown) => console.error('Discovery error:', failure));
  };

  /** A new sign-in keeps the repository the previous connection was linked to. */
  const keepRepository = async (previous: StorageConnection | null, next: StorageConnection): Promise<StorageConnection> => {
    if (!previous?.destinationPath || next.destinationPath) return next;
    try {
      return (await selectGithubRepository(next.id, previous.destinationPath)) ?? next;
    } catch (failure) {
      console.error('Could not preserve existing repo selection:', failure);
      return next;
    }
  };

  const adoptGithubSignIn = async (previous: StorageConnection | null, signedIn: StorageConnection, text: string) => {
    const kept = await keepRepository(previous, signedIn);
    setReauthOpen(false);
    setSuccess(text);
    host.onConnectionUpdated(kept);
    void loadRepos(kept);
    notifyAuthSuccess(kept);
  };

  const chooseType = (type: string) => {
    setSelectedType(type);
    selectedTypeRef.current = type;
    loadCapabilities(type);
  };

  const chooseCard = (type: string) => {
    if (connection && connection.providerType !== type) {
      setSwitchTarget(type);
      return;
    }
    chooseType(type);
  };

  const submitToken = async () => {
    const trimmed = token.trim();
    if (!trimmed) {
      setError('Please enter a valid GitHub Personal Access Token.');
      return;
    }
    const previous = connectionRef.current;
    setIsAuthenticating(true);
    clearBanners();
    try {
      const result = await authenticateGithubPat(trimmed);
      if (result?.connection) {
        setToken('');
        await adoptGithubSignIn(previous, result.connection, `Successfully authenticated as GitHub user '${result.user?.login ?? result.connection.accountName ?? 'user'}'`);
      } else {
        setError('Failed to complete GitHub authentication.');
      }
    } catch (failure) {
      fail(failure);
    } finally {
      setIsAuthenticating(false);
    }
  };

  const openVerification = (url: string) => {
    openExternalUrl(url).catch((failure: unknown) => console.error('Could not automatically open browser:', failure));
  };

  const startDeviceFlow = async () => {
    if (loopRef.current || deviceCode) return;
    const before = connectionRef.current;
    setIsAuthenticating(true);
    setError(null);
    let code: DeviceCodeResponse;
    try {
      code = await startGithubDeviceFlow();
    } catch (failure) {
      fail(failure);
      setIsAuthenticating(false);
      return;
    }
    setDeviceCode(code);
    setPolling(true);
    if (code.verification_uri) openVerification(code.verification_uri);
    loopRef.current = startDeviceFlowPolling(code, {
      onComplete: (signedIn, result) => {
        loopRef.current = null;
        setPolling(false);
        setIsAuthenticating(false);
        setDeviceCode(null);
        void adoptGithubSignIn(connectionRef.current ?? before, signedIn, `Authenticated successfully as '${result.user?.login ?? signedIn.accountName ?? 'user'}'!`);
      },
      onEnd: (end) => {
        loopRef.current = null;
        setPolling(false);
        setIsAuthenticating(false);
        if (end.outcome === 'denied') setError('Authorization was denied on GitHub.');
        else if (end.outcome === 'expired') setError('The device code has expired. Please try again.');
        else setError(`Authentication error: ${end.message}`);
      },
      onPollFailure: (failure) => console.error('Error during device polling:', failure),
    });
  };

  const cancelDeviceFlow = () => {
    loopRef.current?.cancel();
    loopRef.current = null;
    setDeviceCode(null);
    setPolling(false);
    setIsAuthenticating(false);
  };

  const createRepository = async () => {
    if (!connection) return;
    const name = repoName.trim();
    if (!name) {
      setError('Please enter a repository name.');
      return;
    }
    setRepoBusy(true);
    clearBanners();
    try {
      const repo = await createGithubContextRepository(connection.id, name, true);
      const updated = { ...connection, destinationPath: repo.full_name };
      host.onConnectionUpdated(updated);
      setSuccess(`Created and linked private repository '${repo.full_name}'`);
      notifyAuthSuccess(updated);
      discover(updated.id);
    } catch (failure) {
      fail(failure);
    } finally {
      setRepoBusy(false);
    }
  };

  const linkRepository = async (fullName: string, successText: (name: string) => string) => {
    if (!connection) return;
    if (!fullName) {
      setError('Please select a repository.');
      return;
    }
    setRepoBusy(true);
    clearBanners();
    setProbe(null);
    try {
      const updated = await selectGithubRepository(connection.id, fullName);
      host.onConnectionUpdated(updated);
      setSuccess(successText(fullName));
      notifyAuthSuccess(updated);
      discover(updated.id);
      // A changed repository is probed when the connection arrives; the same one again here.
      if (probeKey(updated) === probedKey.current) void runProbe(updated);
    } catch (failure) {
      fail(failure);
    } finally {
      setRepoBusy(false);
    }
  };

  const changeRepository = (fullName: string) => {
    if (!connection || fullName === connection.destinationPath) return;
    void linkRepository(fullName, (name) => `Switched context repository to '${name}'`);
  };

  /**
   * Reads the store for every project with a folder here: the restore preview reads the
   * project's manifest (and fails when it cannot), the sync preview then says what a pull would
   * bring. Only a check that read the store for each of them can find that nothing waits.
   */
  const checkStore = async () => {
    const projects = localProjects.filter((project) => project.localPath);
    const token = ++checkToken.current;
    setStoreCheck({ state: 'checking' });
    const outcomes = await Promise.all(
      projects.map(async (project) => {
        try {
          await previewProjectRestore(project.id);
          const plan = await previewProjectSync(project.id);
          return { waiting: list(plan?.downloads).length + list(plan?.localDeletions).length + list(plan?.conflicts).length };
        } catch (failure) {
          return { waiting: 0, failed: { name: getProjectDisplayName(project), message: getErrorMessage(failure) } };
        }
      }),
    );
    if (token !== checkToken.current) return;
    setStoreCheck({
      state: 'done',
      waiting: outcomes.reduce((total, outcome) => total + outcome.waiting, 0),
      failed: outcomes.flatMap((outcome) => (outcome.failed ? [outcome.failed] : [])),
    });
  };

  const syncNow = async () => {
    setSyncing(true);
    forgetStoreCheck();
    clearBanners();
    try {
      const results = list<CommitResult>(await triggerImmediateSync());
      const reloaded = await reloadLocalProjects();
      const outcome = syncNowOutcome(results, projectsCount, reloaded ?? localProjects);
      if (outcome.kind === 'error') setError(outcome.text);
      else if (outcome.kind === 'warning') setWarning(outcome.text);
      else setSuccess(outcome.text);
    } catch (failure) {
      fail(failure);
    } finally {
      setSyncing(false);
    }
  };

  const testConnection = () => {
    if (!connection) return;
    refreshHealth();
    setSuccess('Health check completed.');
  };

  /** Signs out of the current connection; true when it worked. */
  const signOut = async (): Promise<boolean> => {
    if (!connection) return true;
    setError(null);
    setSigningOut(true);
    try {
      if (connection.providerType === 'github') await disconnectGithub(connection.id);
      else await disconnectStorageConnection(connection.id);
      notifyDisconnect();
      reposLoadedFor.current = null;
      setRepos([]);
      setSuccess(signedOutText(connection));
      // No panel of the iCloud Drive type signs in here: the next connection is offered as GitHub.
      if (connection.providerType === 'icloud_drive' && !isIcloudAllowed(icloudStatus)) chooseType('github');
      host.onConnectionUpdated(null);
      return true;
    } catch (failure) {
      fail(failure);
      return false;
    } finally {
      setSigningOut(false);
    }
  };

  const confirmSignOut = async () => {
    if (await signOut()) setSignOutOpen(false);
  };

  const confirmSwitch = async () => {
    const target = switchTarget;
    if (!target || !(await signOut())) return;
    setSwitchTarget(null);
    chooseType(target);
  };

  const adoptOtherConnection = (signedIn: StorageConnection, text: string) => {
    setSuccess(text);
    setReauthOpen(false);
    notifyAuthSuccess(signedIn);
    host.onConnectionUpdated(signedIn);
    discover(signedIn.id);
  };

  const folderFor = (type: OAuthProviderType) => folderPath.trim() || DEFAULT_DESTINATIONS[type];

  const oauthSignIn = async (type: OAuthProviderType) => {
    setIsAuthenticating(true);
    clearBanners();
    try {
      const signedIn =
        type === 'google_drive' ? await startGoogleDriveOauthFlow(OAUTH_REDIRECT_PORT, folderFor(type)) : await startDropboxOauthFlow(OAUTH_REDIRECT_PORT, folderFor(type));
      adoptOtherConnection(signedIn, `Successfully connected ${providerName(type)} (${signedIn.accountName || 'Account'})!`);
    } catch (failure) {
      fail(failure);
    } finally {
      setIsAuthenticating(false);
    }
  };

  const pastedTokenSignIn = async (type: OAuthProviderType) => {
    const trimmed = manualToken.trim();
    if (!trimmed) {
      setError(type === 'google_drive' ? 'Please enter a valid Google OAuth access token.' : 'Please enter a valid Dropbox OAuth access token.');
      return;
    }
    setIsAuthenticating(true);
    clearBanners();
    try {
      const signedIn =
        type === 'google_drive' ? await authenticateGoogleDriveToken(trimmed, folderFor(type)) : await authenticateDropboxToken(trimmed, folderFor(type));
      setManualToken('');
      setManualTokenMode(false);
      adoptOtherConnection(signedIn, `Successfully authenticated ${providerName(type)} (${signedIn.accountName || 'Account'})!`);
    } catch (failure) {
      fail(failure);
    } finally {
      setIsAuthenticating(false);
    }
  };

  const connectIcloud = async () => {
    setIsAuthenticating(true);
    clearBanners();
    try {
      const signedIn = await connectIcloudDrive(folderPath.trim() || null);
      adoptOtherConnection(signedIn, `Successfully initialized iCloud Drive storage (${signedIn.accountName || 'iCloud Drive'})!`);
    } catch (failure) {
      fail(failure);
    } finally {
      setIsAuthenticating(false);
    }
  };

  return {
    auth,
    projectsCount,
    selectedType,
    capabilities,
    connections,
    loading,
    error,
    success,
    warning,
    reauthOpen,
    setReauthOpen,
    githubMode,
    setGithubMode,
    token,
    setToken,
    deviceCode,
    polling,
    repos,
    reposLoading,
    repoMode,
    setRepoMode,
    repoName,
    setRepoName,
    chosenRepo,
    setChosenRepo,
    repoBusy,
    probe,
    probing,
    storeCheck,
    checkStore,
    syncing,
    localProjects,
    folderPath,
    setFolderPath,
    icloudStatus,
    configStatuses,
    manualTokenMode,
    setManualTokenMode,
    manualToken,
    setManualToken,
    signOutOpen,
    setSignOutOpen,
    signingOut,
    switchTarget,
    setSwitchTarget,
    chooseCard,
    submitToken,
    startDeviceFlow,
    cancelDeviceFlow,
    openVerification,
    createRepository,
    linkChosenRepository: () => linkRepository(chosenRepo, (name) => `Linked repository '${name}'`),
    changeRepository,
    syncNow,
    testConnection,
    confirmSignOut,
    confirmSwitch,
    oauthSignIn,
    pastedTokenSignIn,
    connectIcloud,
    navigateToProjects: () => host.onNavigateTab('projects'),
  };
}

export type StorageScreen = ReturnType<typeof useStorageScreen>;
