import { useCallback, useEffect, useRef, useState } from 'react';
import { getErrorMessage } from '../../api/client';
import {
  authenticateGithubPat,
  createGithubContextRepository,
  discoverRemoteWorkspaces,
  getActiveStorageConnection,
  getIcloudPlatformStatus,
  inspectProjectFolder,
  listGithubRepositories,
  openExternalUrl,
  pickProjectDirectory,
  pickProjectFile,
  registerProject,
  selectGithubRepository,
  setOnboardingVersion,
  startGithubDeviceFlow,
} from '../../api/commands';
import type { DeviceCodeResponse, GitHubRepo, ICloudPlatformStatus, Project, StorageConnection } from '../../api/types';
import { STORAGE_KEYS, parseNavLayout, readPreference, removePreference, writePreference, type NavLayout } from '../../lib/storage';
import { addTrackingRule, readTrackingRules, removeTrackingRule, type CustomTrackingRule } from '../../shell/trackingRules';
import { useOptionalAuth } from '../../state/AuthProvider';
import { useAppTheme } from '../../theme/AppThemeProvider';
import { failureMessage, policyFromChoice, type PolicyChoice } from '../projects/projectsModel';
import { startDeviceFlowPolling } from '../storage/deviceFlow';
import { useTrackFolderQuestion } from '../common/TrackFolderQuestion';
import { CONTEXT_PRESETS, CURRENT_ONBOARDING_VERSION, DEFAULT_REPO_NAME, listedRepository, relativeRulePath, stagedRepository, takenRepository, type RepoMode, type WizardStep } from './wizardModel';

export interface WizardHost {
  onComplete: (project?: Project, connectionId?: string) => void;
  onDismiss: () => void;
  onNavLayoutChange: (layout: NavLayout) => void;
}

interface Snapshot {
  theme: string;
  accent: string;
  customHex: string;
  navLayout: NavLayout;
  customRules: CustomTrackingRule[];
}

const list = <T>(value: unknown): T[] => (Array.isArray(value) ? (value as T[]) : []);

/** State and actions of the first-run wizard; the step components only render them. */
export function useWizard(host: WizardHost) {
  const theme = useAppTheme();
  const auth = useOptionalAuth();

  const [step, setStep] = useState<WizardStep>(1);
  const [navLayout, setNavLayout] = useState<NavLayout>(() => parseNavLayout(readPreference(STORAGE_KEYS.navLayout)));
  const [customRules, setCustomRules] = useState<CustomTrackingRule[]>(readTrackingRules);
  const [snapshot] = useState<Snapshot>(() => ({
    theme: theme.theme,
    accent: theme.accentColor,
    customHex: theme.customHex,
    navLayout: parseNavLayout(readPreference(STORAGE_KEYS.navLayout)),
    customRules: readTrackingRules(),
  }));
  const [selectedProvider, setSelectedProvider] = useState<string>('github');
  const [icloudStatus, setIcloudStatus] = useState<ICloudPlatformStatus | null>(null);
  const [currentConnection, setCurrentConnection] = useState<StorageConnection | null>(auth?.connection ?? null);
  const [authMode, setAuthMode] = useState<'device' | 'pat'>('device');
  const [patInput, setPatInput] = useState('');
  const [deviceCodeData, setDeviceCodeData] = useState<DeviceCodeResponse | null>(null);
  const [isPollingDevice, setPollingDevice] = useState(false);
  const [isAuthenticating, setAuthenticating] = useState(false);
  const [authError, setAuthError] = useState<string | null>(null);
  const [authSuccess, setAuthSuccess] = useState<string | null>(null);
  const [repos, setRepos] = useState<GitHubRepo[]>([]);
  const [loadingRepos, setLoadingRepos] = useState(false);
  const [repoMode, setRepoModeState] = useState<RepoMode>('create');
  const [newRepoName, setNewRepoName] = useState(DEFAULT_REPO_NAME);
  const [selectedRepoFullName, setSelectedRepoFullName] = useState('');
  const [projectPath, setProjectPathState] = useState('');
  const [selectedPresets, setSelectedPresets] = useState<string[]>(() => CONTEXT_PRESETS.map((preset) => preset.id));
  const [customRuleType, setCustomRuleType] = useState<'file' | 'folder'>('file');
  const [customRuleInput, setCustomRuleInputState] = useState('');
  const [customRuleError, setCustomRuleError] = useState<string | null>(null);
  const [syncPolicyType, setSyncPolicyType] = useState<PolicyChoice>('15m');
  const [isSubmitting, setSubmitting] = useState(false);
  const [errorMessage, setErrorMessage] = useState<string | null>(null);
  // A repository the creation found already there, among those this account can use.
  const [existingRepository, setExistingRepository] = useState<string | null>(null);

  // How the wizard ended: a finish keeps the choices, anything else brings the snapshot back.
  const endedRef = useRef<'completed' | 'restored' | null>(null);
  const reposLoadedFor = useRef<string | null>(null);
  const activeTypeRef = useRef<string | null>(null);
  const selectedRef = useRef<string | null>(null);
  selectedRef.current = selectedRepoFullName;

  const connectionInForce = currentConnection ?? auth?.connection ?? null;

  const restoreSnapshot = useCallback(() => {
    theme.setTheme(snapshot.theme);
    theme.setAccentColor(snapshot.accent, snapshot.customHex);
    host.onNavLayoutChange(snapshot.navLayout);
    writePreference(STORAGE_KEYS.navLayout, snapshot.navLayout);
    writePreference(STORAGE_KEYS.customTrackingRules, JSON.stringify(snapshot.customRules));
  }, [host, snapshot, theme]);

  const restoreRef = useRef(restoreSnapshot);
  restoreRef.current = restoreSnapshot;
  useEffect(
    () => () => {
      // Hidden by the root without a finish or a skip: nothing is kept.
      if (endedRef.current === null) restoreRef.current();
    },
    [],
  );

  // The connection's own destination is what the select shows first: a repository the user never
  // chose (the first of the list) would be linked at the finish.
  const loadRepos = useCallback(async (connection: StorageConnection) => {
    reposLoadedFor.current = connection.id;
    setLoadingRepos(true);
    try {
      const answer = list<GitHubRepo>(await listGithubRepositories(connection.id));
      setRepos(answer);
      if (!selectedRef.current && connection.destinationPath) setSelectedRepoFullName(connection.destinationPath);
    } catch (failure) {
      console.error('Failed to list GitHub repos for onboarding:', failure);
    } finally {
      setLoadingRepos(false);
    }
  }, []);

  // An active connection always brings the provider choice back to its own kind.
  useEffect(() => {
    let current = true;
    getIcloudPlatformStatus(null)
      .then((status) => {
        if (!current) return;
        setIcloudStatus(status);
        // A connection of that type is the local folder in use, which stays chosen; without one
        // the choice went back and forth between the two answers for ever.
        if (status?.status === 'platform_not_supported' && selectedProvider === 'icloud_drive' && activeTypeRef.current !== 'icloud_drive') setSelectedProvider('github');
      })
      .catch(() => undefined);
    getActiveStorageConnection()
      .then((active) => {
        if (!current || !active) return;
        activeTypeRef.current = active.providerType;
        setCurrentConnection(active);
        setSelectedProvider(active.providerType);
        if (active.destinationPath) setSelectedRepoFullName(active.destinationPath);
        if (active.providerType === 'github' && reposLoadedFor.current !== active.id) void loadRepos(active);
      })
      .catch(() => undefined);
    return () => {
      current = false;
    };
  }, [selectedProvider, loadRepos]);

  const selectProvider = (type: string) => {
    setSelectedProvider(type);
    setAuthError(null);
    setAuthSuccess(null);
  };

  // A name that stands for a repository there already is no new one: the step shows the choice the
  // finish makes, the existing repository selected, rather than "Create New Repo" and a promise to link.
  useEffect(() => {
    if (repoMode !== 'create' || selectedProvider !== 'github') return;
    const taken = takenRepository(connectionInForce, repos, newRepoName);
    if (taken === null) return;
    setRepoModeState('select');
    setSelectedRepoFullName(taken);
  }, [repoMode, selectedProvider, connectionInForce, repos, newRepoName]);

  const setRepoMode = (mode: RepoMode) => {
    // Back to creating: the name that stood for an existing repository makes room for a new one.
    if (mode === 'create' && takenRepository(connectionInForce, repos, newRepoName) !== null) setNewRepoName('');
    setRepoModeState(mode);
    if (mode === 'select' && connectionInForce) void loadRepos(connectionInForce);
  };

  const adoptSignIn = (signedIn: StorageConnection, login: string | undefined) => {
    setCurrentConnection(signedIn);
    auth?.notifyAuthSuccess(signedIn);
    setAuthSuccess(`Authenticated successfully as @${login || 'user'}!`);
    void loadRepos(signedIn);
  };

  const startDeviceSignIn = async () => {
    setAuthenticating(true);
    setAuthError(null);
    setAuthSuccess(null);
    let code: DeviceCodeResponse;
    try {
      code = await startGithubDeviceFlow();
    } catch (failure) {
      setAuthError(getErrorMessage(failure));
      setAuthenticating(false);
      return;
    }
    setDeviceCodeData(code);
    setPollingDevice(true);
    if (code.verification_uri) openExternalUrl(code.verification_uri).catch((failure: unknown) => console.warn('Could not open browser automatically:', failure));
    startDeviceFlowPolling(code, {
      onComplete: (signedIn, result) => {
        setPollingDevice(false);
        setAuthenticating(false);
        setDeviceCodeData(null);
        adoptSignIn(signedIn, result.user?.login);
      },
      onEnd: (end) => {
        setPollingDevice(false);
        setAuthenticating(false);
        if (end.outcome === 'expired') setAuthError('The device code expired. Please try again.');
        else if (end.outcome === 'denied') setAuthError('Authorization was denied on GitHub.');
        else setAuthError(`Authentication error: ${end.message}`);
      },
      onPollFailure: (failure) => console.error('Device flow polling error:', failure),
    });
  };

  const openDevicePage = () => {
    if (deviceCodeData?.verification_uri) openExternalUrl(deviceCodeData.verification_uri).catch((failure: unknown) => console.warn('Could not open browser automatically:', failure));
  };

  const openTokenPage = (url: string) => {
    openExternalUrl(url).catch((failure: unknown) => console.warn('Could not open browser automatically:', failure));
  };

  const submitToken = async () => {
    const token = patInput.trim();
    if (!token) {
      setAuthError('Please enter a valid GitHub Personal Access Token.');
      return;
    }
    setAuthenticating(true);
    setAuthError(null);
    setAuthSuccess(null);
    try {
      const result = await authenticateGithubPat(token);
      if (result?.connection) {
        setPatInput('');
        adoptSignIn(result.connection, result.user?.login);
      } else {
        setAuthError('Failed to complete GitHub authentication.');
      }
    } catch (failure) {
      setAuthError(getErrorMessage(failure));
    } finally {
      setAuthenticating(false);
    }
  };

  const setProjectPath = (path: string) => {
    setProjectPathState(path);
    setErrorMessage(null);
  };

  const browseProject = async () => {
    try {
      const chosen = await pickProjectDirectory(projectPath.trim() || null);
      if (chosen) setProjectPath(chosen);
    } catch (failure) {
      setErrorMessage(failureMessage(failure, 'Failed to open native directory picker'));
    }
  };

  const togglePreset = (id: string) => setSelectedPresets((current) => (current.includes(id) ? current.filter((entry) => entry !== id) : [...current, id]));

  const setCustomRuleInput = (text: string) => {
    setCustomRuleInputState(text);
    setCustomRuleError(null);
  };

  const addRule = () => {
    const outcome = addTrackingRule(customRules, customRuleInput, customRuleType);
    setCustomRules(outcome.rules);
    if (outcome.error !== undefined) {
      setCustomRuleError(outcome.error);
      return;
    }
    setCustomRuleInputState('');
    setCustomRuleError(null);
  };

  const removeRule = (id: string) => setCustomRules(removeTrackingRule(customRules, id));

  const browseRule = async () => {
    const start = projectPath.trim() || null;
    try {
      const chosen = customRuleType === 'file' ? await pickProjectFile(start) : await pickProjectDirectory(start);
      if (!chosen) return;
      setCustomRuleInputState(relativeRulePath(projectPath, chosen));
      setCustomRuleError(null);
    } catch (failure) {
      setCustomRuleError(failureMessage(failure, 'Failed to browse context path'));
    }
  };

  const chooseLayout = (layout: NavLayout) => {
    setNavLayout(layout);
    host.onNavLayoutChange(layout);
    writePreference(STORAGE_KEYS.navLayout, layout);
  };

  const next = () => {
    if (step === 1) {
      setStep(2);
      return;
    }
    if (step !== 2) return;
    if (selectedProvider === 'github' && connectionInForce) {
      if (repoMode === 'create' && !newRepoName.trim()) {
        setAuthError('Please enter a repository name.');
        return;
      }
      if (repoMode === 'select' && !selectedRepoFullName) {
        const linked = connectionInForce.destinationPath;
        if (linked) setSelectedRepoFullName(linked);
        else if (repos.length > 0) setSelectedRepoFullName(repos[0].full_name);
      }
      setErrorMessage(null);
    }
    setStep(3);
  };

  const chooseLocalOnly = () => {
    setSelectedProvider('none');
    setStep(3);
  };

  const review = () => {
    setErrorMessage(null);
    setStep(4);
  };

  const back = () => setStep((current) => (current > 1 ? ((current - 1) as WizardStep) : current));

  /** The full name when the account can already use a repository of that name (another device created it). */
  const usableRepository = async (connection: StorageConnection, fullName: string): Promise<string | null> => {
    try {
      const answer = list<GitHubRepo>(await listGithubRepositories(connection.id));
      setRepos(answer);
      const found = answer.find((repo) => repo.full_name.toLowerCase() === fullName.toLowerCase());
      return found ? found.full_name : null;
    } catch {
      return null;
    }
  };

  /** Creates or links the staged repository; the connection to go on with, or null on failure. */
  const configureRepository = async (start: StorageConnection, choice: { mode: RepoMode; selected: string }): Promise<StorageConnection | null> => {
    const { mode, selected } = choice;
    let connection = start;
    try {
      const wanted = mode === 'create' ? stagedRepository(connection, 'create', newRepoName, '') : '';
      // A repository of that name the account already lists is linked, as the step said.
      const listed = mode === 'create' && connection.destinationPath !== wanted ? listedRepository(repos, wanted) : null;
      if (listed !== null) {
        connection = await selectGithubRepository(connection.id, listed);
        setCurrentConnection(connection);
        auth?.notifyAuthSuccess(connection);
      } else if (mode === 'create' && newRepoName.trim()) {
        // Already linked to exactly this repository (the wizard opened again): nothing to create.
        if (connection.destinationPath !== wanted) {
          const repo = await createGithubContextRepository(connection.id, newRepoName.trim(), true);
          connection = { ...connection, destinationPath: repo.full_name };
          setCurrentConnection(connection);
          auth?.notifyAuthSuccess(connection);
        }
      } else if (mode === 'select') {
        const wanted = selected || connection.destinationPath || '';
        if (wanted.trim() && wanted !== connection.destinationPath) {
          connection = await selectGithubRepository(connection.id, wanted);
          setCurrentConnection(connection);
          auth?.notifyAuthSuccess(connection);
        }
      }
      return connection;
    } catch (failure) {
      const existing = mode === 'create' ? await usableRepository(connection, stagedRepository(connection, 'create', newRepoName, '')) : null;
      setExistingRepository(existing);
      setErrorMessage(failureMessage(failure, 'Failed to configure context repository on GitHub.'));
      setStep(2);
      return null;
    }
  };

  const lastFinishRef = useRef(false);
  const folderQuestion = useTrackFolderQuestion();

  /**
   * Whether the project folder, if any, is to be tracked: what it holds is said first where that
   * needs saying, before anything is set up, so a folder the user turns down leaves the
   * repository as it was. A folder that cannot be registered fails here as its registration would.
   */
  const folderAccepted = async (path: string): Promise<boolean> => {
    if (!path) return true;
    const opener = document.activeElement;
    try {
      const inspection = await inspectProjectFolder(path);
      if (!folderQuestion.needsAsking(inspection)) return true;
      setSubmitting(false);
      const accepted = await folderQuestion.confirm(inspection, opener);
      setSubmitting(accepted);
      return accepted;
    } catch (failure) {
      setErrorMessage(failureMessage(failure, 'Failed to complete onboarding'));
      setStep(3);
      return false;
    }
  };

  const finish = async (openExplorer: boolean, choice = { mode: repoMode, selected: selectedRepoFullName }) => {
    lastFinishRef.current = openExplorer;
    setSubmitting(true);
    setErrorMessage(null);
    setExistingRepository(null);
    try {
      if (!(await folderAccepted(projectPath.trim()))) return;
      let connection = connectionInForce;
      if (selectedProvider === 'github' && connection) {
        connection = await configureRepository(connection, choice);
        if (!connection) return;
      }
      try {
        const path = projectPath.trim();
        const project = path ? await registerProject(path, connection?.id ?? null, policyFromChoice(syncPolicyType)) : undefined;
        if (connection) {
          discoverRemoteWorkspaces(connection.id).catch((failure: unknown) => console.warn('Could not auto-discover remote workspaces on finish:', failure));
        }
        await setOnboardingVersion(CURRENT_ONBOARDING_VERSION);
        endedRef.current = 'completed';
        removePreference(STORAGE_KEYS.legacyOnboardingCompleted);
        writePreference(STORAGE_KEYS.navLayout, navLayout);
        writePreference(STORAGE_KEYS.customTrackingRules, JSON.stringify(customRules));
        host.onComplete(openExplorer && project ? project : undefined, connection?.id);
      } catch (failure) {
        setErrorMessage(failureMessage(failure, 'Failed to complete onboarding'));
        setStep(3);
      }
    } finally {
      setSubmitting(false);
    }
  };

  /** A second device: the repository the creation found is linked instead, and the finish goes on. */
  const useExistingRepository = () => {
    const existing = existingRepository;
    if (!existing) return;
    setRepoModeState('select');
    setSelectedRepoFullName(existing);
    void finish(lastFinishRef.current, { mode: 'select', selected: existing });
  };

  const skip = async () => {
    setSubmitting(true);
    setErrorMessage(null);
    try {
      await setOnboardingVersion(CURRENT_ONBOARDING_VERSION);
      endedRef.current = 'restored';
      restoreSnapshot();
      removePreference(STORAGE_KEYS.legacyOnboardingCompleted);
      host.onDismiss();
    } catch (failure) {
      setErrorMessage(failureMessage(failure, 'Failed to skip onboarding'));
    } finally {
      setSubmitting(false);
    }
  };

  return {
    theme,
    step,
    folderQuestionDialog: folderQuestion.dialog,
    navLayout,
    chooseLayout,
    customRules,
    selectedProvider,
    selectProvider,
    icloudStatus,
    connection: connectionInForce,
    authMode,
    setAuthMode,
    patInput,
    setPatInput,
    deviceCodeData,
    isPollingDevice,
    isAuthenticating,
    authError,
    authSuccess,
    repos,
    loadingRepos,
    repoMode,
    setRepoMode,
    newRepoName,
    setNewRepoName,
    selectedRepoFullName,
    setSelectedRepoFullName,
    projectPath,
    setProjectPath,
    browseProject,
    selectedPresets,
    togglePreset,
    customRuleType,
    setCustomRuleType,
    customRuleInput,
    setCustomRuleInput,
    customRuleError,
    addRule,
    removeRule,
    browseRule,
    syncPolicyType,
    setSyncPolicyType,
    isSubmitting,
    errorMessage,
    existingRepository,
    useExistingRepository,
    startDeviceSignIn,
    openDevicePage,
    openTokenPage,
    submitToken,
    next,
    chooseLocalOnly,
    review,
    back,
    finish,
    skip,
  };
}

export type Wizard = ReturnType<typeof useWizard>;
