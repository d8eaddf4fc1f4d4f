import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { ConfigProvider } from 'antd';
import { describe, expect, it, vi } from 'vitest';
import type { Project, StorageConnection } from '../../api/types';
import { STORAGE_KEYS } from '../../lib/storage';
import { AuthProvider } from '../../state/AuthProvider';
import { FakeBridge, flushAsync } from '../../test/fakeBridge';
import { AppThemeProvider } from '../../theme/AppThemeProvider';
import { OnboardingWizard } from './OnboardingWizard';
import { clickWhenEnabled } from '../../test/kit';

const github = (fields: Partial<StorageConnection> = {}): StorageConnection => ({
  id: 'gh-1',
  providerType: 'github',
  accountName: 'octo',
  destinationPath: null,
  isActive: true,
  createdAt: '2026-01-01T00:00:00Z',
  updatedAt: '2026-01-01T00:00:00Z',
  ...fields,
});

const registered = (args: Record<string, unknown>): Project => ({
  id: 'p-new',
  localPath: String(args.localPath),
  storageConnectionId: (args.storageConnectionId as string | null) ?? null,
  syncPolicy: args.syncPolicy as Project['syncPolicy'],
  syncEnabled: true,
  createdAt: '',
  updatedAt: '',
});

function backend(active: StorageConnection | null) {
  return FakeBridge.install()
    .respond('get_active_storage_connection', active)
    .respond('get_icloud_platform_status', { status: 'platform_not_supported', isSupported: false, message: 'macOS only' })
    .respond('get_github_connection_health', { state: 'healthy' })
    .respond('list_github_repositories', [])
    .respond('register_project', registered)
    .respond('discover_remote_workspaces', [])
    .respond('set_onboarding_version', null)
    .respond('open_external_url', null);
}

function renderWizard() {
  const host = { onComplete: vi.fn(), onDismiss: vi.fn(), onNavLayoutChange: vi.fn() };
  const view = render(
    <ConfigProvider theme={{ token: { motion: false } }}>
      <AppThemeProvider>
        <AuthProvider>
          <button type="button">Header button behind</button>
          <OnboardingWizard {...host} />
        </AuthProvider>
      </AppThemeProvider>
    </ConfigProvider>,
  );
  return { host, view, dialog: () => screen.getByRole('dialog', { name: 'Welcome to Marrowquill' }) };
}

const click = (name: string | RegExp) => clickWhenEnabled('button', { name });

async function walkToStep(step: 2 | 3 | 4) {
  await click('Continue to Storage Setup →');
  if (step === 2) return;
  await click('Continue to Project Setup →');
  await screen.findByRole('heading', { name: 'Track Your First Project & Rules' });
  if (step === 3) return;
  await click('Review & Launch →');
  await screen.findByRole('heading', { name: 'Setup Complete & Ready to Launch' });
}

describe('finishing', () => {
  it('with a blank project path registers nothing, stores version 1 and opens the dashboard', async () => {
    const bridge = backend(null);
    const { host } = renderWizard();
    await walkToStep(4);
    expect(screen.getByRole('button', { name: 'Launch Dashboard & Workspaces →' })).toBeInTheDocument();
    await click('Launch Dashboard & Workspaces →');
    await waitFor(() => expect(host.onComplete).toHaveBeenCalledWith(undefined, undefined));
    expect(bridge.callsNamed('register_project')).toEqual([]);
    expect(bridge.callsNamed('set_onboarding_version')).toEqual([{ name: 'set_onboarding_version', args: { version: 1 } }]);
  });

  it.each([
    ['Launch Context Explorer →', true],
    ['Go to Dashboard', false],
  ])('"%s" registers the project with the connection and the schedule', async (button, opensExplorer) => {
    const bridge = backend(github({ destinationPath: 'octo/marrowquill-context' }));
    const { host } = renderWizard();
    await walkToStep(2);
    // The default name is the repository already linked: the step shows it selected, to stay linked.
    expect(await screen.findByText(/will be linked to/)).toHaveTextContent('Your AI context will be linked to octo/marrowquill-context upon setup completion.');
    expect(screen.getByRole('button', { name: 'Select Existing Repo' })).toHaveAttribute('aria-pressed', 'true');
    await click('Continue to Project Setup →');
    fireEvent.change(await screen.findByLabelText(/Project Root Directory Path/), { target: { value: '  /home/me/app ' } });
    fireEvent.change(screen.getByLabelText('Synchronization Schedule'), { target: { value: 'immediate' } });
    await click('Review & Launch →');
    await click(button);
    await waitFor(() => expect(host.onComplete).toHaveBeenCalled());
    expect(bridge.callsNamed('register_project')[0].args).toEqual({ localPath: '/home/me/app', storageConnectionId: 'gh-1', syncPolicy: { type: 'immediate' } });
    const [project, connectionId] = host.onComplete.mock.calls[0];
    expect(connectionId).toBe('gh-1');
    expect(project === undefined).toBe(!opensExplorer);
    if (opensExplorer) expect(project).toMatchObject({ id: 'p-new' });
    // Already linked to the staged repository: the finish creates nothing.
    expect(bridge.callsNamed('create_github_context_repository')).toEqual([]);
    expect(bridge.callsNamed('discover_remote_workspaces')[0].args).toEqual({ connectionId: 'gh-1' });
    expect(window.localStorage.getItem(STORAGE_KEYS.navLayout)).toBe('sidebar');
  });

  it('creates the named repository and reports the linked connection', async () => {
    const bridge = backend(github()).respond('create_github_context_repository', { full_name: 'octo/team-ctx' });
    const { host } = renderWizard();
    await click('Continue to Storage Setup →');
    fireEvent.change(await screen.findByLabelText('Repository name'), { target: { value: ' team-ctx ' } });
    await click('Continue to Project Setup →');
    await click('Review & Launch →');
    expect(screen.getByText('GitHub (octo/team-ctx)')).toBeInTheDocument();
    await click('Launch Dashboard & Workspaces →');
    await waitFor(() => expect(host.onComplete).toHaveBeenCalled());
    expect(bridge.callsNamed('create_github_context_repository')[0].args).toEqual({ connectionId: 'gh-1', repoName: 'team-ctx', private: true });
  });

  it('returns to step 2 when the repository cannot be created, storing nothing', async () => {
    const bridge = backend(github()).fail('create_github_context_repository', { code: 'PROVIDER_ERROR', message: "Repository 'marrowquill-context' already exists or name is invalid" });
    const { host } = renderWizard();
    await walkToStep(4);
    await click('Launch Dashboard & Workspaces →');
    expect(await screen.findByRole('heading', { name: 'Choose Your Storage Provider' })).toBeInTheDocument();
    expect(screen.getByText("Repository 'marrowquill-context' already exists or name is invalid")).toBeInTheDocument();
    expect(bridge.callsNamed('set_onboarding_version')).toEqual([]);
    expect(host.onComplete).not.toHaveBeenCalled();
  });

  it('returns to step 3 when registering fails, with the fallback text for an empty failure', async () => {
    backend(null).fail('register_project', '');
    const { host } = renderWizard();
    await walkToStep(3);
    fireEvent.change(screen.getByLabelText(/Project Root Directory Path/), { target: { value: '/home/me/app' } });
    await click('Review & Launch →');
    await click('Launch Context Explorer →');
    expect(await screen.findByText('Failed to complete onboarding')).toBeInTheDocument();
    expect(screen.getByRole('heading', { name: 'Track Your First Project & Rules' })).toBeInTheDocument();
    expect(host.onComplete).not.toHaveBeenCalled();
  });

  it('asks about a home folder before setting anything up: Cancel creates and registers nothing, Track Anyway finishes', async () => {
    const bridge = backend(github())
      .respond('create_github_context_repository', { full_name: 'octo/marrowquill-context' })
      .respond('inspect_project_folder', { localPath: '/home/me', isHome: true, holdsHome: false, entryCount: 200_000, entryLimit: 200_000, overEntryLimit: true, overlaps: [] });
    const { host } = renderWizard();
    await walkToStep(3);
    fireEvent.change(screen.getByLabelText(/Project Root Directory Path/), { target: { value: '/home/me' } });
    await click('Review & Launch →');
    await click('Launch Context Explorer →');
    const question = await screen.findByRole('dialog', { name: /Track this folder\?/ });
    expect(question).toHaveTextContent('This is your home folder: everything in it would be searched for context files.');
    expect(question).toHaveTextContent('It holds more than 200,000 folders and files');
    expect(bridge.callsNamed('create_github_context_repository')).toEqual([]);
    fireEvent.click(within(question).getByRole('button', { name: 'Cancel' }));
    await waitFor(() => expect(screen.queryByRole('dialog', { name: /Track this folder\?/ })).toBeNull());
    await flushAsync();
    expect(bridge.callsNamed('create_github_context_repository')).toEqual([]);
    expect(bridge.callsNamed('register_project')).toEqual([]);
    expect(host.onComplete).not.toHaveBeenCalled();
    expect(screen.getByRole('button', { name: 'Launch Context Explorer →' })).toBeEnabled();

    await click('Launch Context Explorer →');
    fireEvent.click(within(await screen.findByRole('dialog', { name: /Track this folder\?/ })).getByRole('button', { name: 'Track Anyway' }));
    await waitFor(() => expect(host.onComplete).toHaveBeenCalled());
    expect(bridge.callsNamed('create_github_context_repository')).toHaveLength(1);
    expect(bridge.callsNamed('register_project')[0].args.localPath).toBe('/home/me');
  });

  it('with an active Dropbox connection keeps that provider and registers with it', async () => {
    const dropbox = github({ id: 'db-1', providerType: 'dropbox', accountName: 'me@example.test', destinationPath: '/Apps/Marrowquill' });
    const bridge = backend(dropbox);
    const { host } = renderWizard();
    await click('Continue to Storage Setup →');
    expect(await screen.findByText(/Connected to Dropbox as me@example.test/)).toBeInTheDocument();
    // Choosing another card, or none, comes back to the connection's own kind.
    fireEvent.click(screen.getByRole('radio', { name: /GitHub/ }));
    expect(await screen.findByText(/Connected to Dropbox as me@example.test/)).toBeInTheDocument();
    await click('Local-Only Mode (Configure Later)');
    fireEvent.change(await screen.findByLabelText(/Project Root Directory Path/), { target: { value: '/home/me/app' } });
    await click('Review & Launch →');
    await waitFor(() => expect(screen.getByText('Dropbox')).toBeInTheDocument());
    await click('Launch Context Explorer →');
    await waitFor(() => expect(host.onComplete).toHaveBeenCalled());
    expect(bridge.callsNamed('register_project')[0].args.storageConnectionId).toBe('db-1');
    expect(bridge.callsNamed('create_github_context_repository')).toEqual([]);
    expect(bridge.callsNamed('select_github_repository')).toEqual([]);
  });
});

describe('skipping', () => {
  it('brings back the accent, theme and layout of before the wizard and stores version 1', async () => {
    window.localStorage.setItem(STORAGE_KEYS.accent, 'green');
    window.localStorage.setItem(STORAGE_KEYS.theme, 'dark');
    const bridge = backend(null);
    const { host } = renderWizard();
    const root = document.documentElement;
    expect(root.style.getPropertyValue('--primary-color')).toBe('#3fb950');
    fireEvent.click(screen.getByRole('button', { name: 'Select accent Rose Crimson' }));
    fireEvent.click(screen.getByRole('button', { name: 'Light' }));
    fireEvent.click(screen.getByRole('button', { name: 'Top Tabs' }));
    expect(root.style.getPropertyValue('--primary-color')).toBe('#e11d48');
    expect(host.onNavLayoutChange).toHaveBeenLastCalledWith('top');

    await click('Skip onboarding');
    await waitFor(() => expect(host.onDismiss).toHaveBeenCalled());
    await waitFor(() => expect(root.style.getPropertyValue('--primary-color')).toBe('#3fb950'));
    expect(window.localStorage.getItem(STORAGE_KEYS.accent)).toBe('green');
    expect(window.localStorage.getItem(STORAGE_KEYS.theme)).toBe('dark');
    expect(window.localStorage.getItem(STORAGE_KEYS.navLayout)).toBe('sidebar');
    expect(host.onNavLayoutChange).toHaveBeenLastCalledWith('sidebar');
    expect(bridge.callsNamed('set_onboarding_version')).toEqual([{ name: 'set_onboarding_version', args: { version: 1 } }]);
  });

  it('restores the rules added in the wizard when the root hides it', async () => {
    window.localStorage.setItem(STORAGE_KEYS.customTrackingRules, JSON.stringify([{ id: 'rule-1', type: 'file', path: 'prompts.json' }]));
    backend(null);
    const { view } = renderWizard();
    await walkToStep(3);
    fireEvent.change(screen.getByLabelText('Rule path'), { target: { value: 'docs/ai' } });
    fireEvent.keyDown(screen.getByLabelText('Rule path'), { key: 'Enter' });
    expect(JSON.parse(window.localStorage.getItem(STORAGE_KEYS.customTrackingRules)!)).toHaveLength(2);
    view.unmount();
    expect(JSON.parse(window.localStorage.getItem(STORAGE_KEYS.customTrackingRules)!)).toEqual([{ id: 'rule-1', type: 'file', path: 'prompts.json' }]);
  });

  it('shows the fallback text when storing the version fails without a message', async () => {
    backend(null).fail('set_onboarding_version', null);
    const { host } = renderWizard();
    await click('Skip Setup');
    expect(await screen.findByText('Failed to skip onboarding')).toBeInTheDocument();
    expect(host.onDismiss).not.toHaveBeenCalled();
  });
});

describe('GitHub sign-in in step 2', () => {
  it('refuses a token of only blanks without sending it', async () => {
    const bridge = backend(null);
    renderWizard();
    await click('Continue to Storage Setup →');
    await click('Personal Access Token');
    const field = screen.getByLabelText('GitHub Personal Access Token');
    fireEvent.change(field, { target: { value: '   ' } });
    expect(screen.getByRole('button', { name: 'Connect Token' })).toBeDisabled();
    fireEvent.submit(field.closest('form')!);
    expect(await screen.findByText('Please enter a valid GitHub Personal Access Token.')).toBeInTheDocument();
    expect(bridge.callsNamed('authenticate_github_pat')).toEqual([]);
  });

  it('signs in by token, then offers the repository choice', async () => {
    const bridge = backend(null).respond('authenticate_github_pat', { status: { status: 'complete' }, connection: github(), user: { login: 'octo' } });
    renderWizard();
    await click('Continue to Storage Setup →');
    await click('Personal Access Token');
    fireEvent.change(screen.getByLabelText('GitHub Personal Access Token'), { target: { value: ' ghp_abc ' } });
    await click('Connect Token');
    expect(await screen.findByText('Authenticated successfully as @octo!')).toBeInTheDocument();
    expect(bridge.callsNamed('authenticate_github_pat')[0].args).toEqual({ token: 'ghp_abc' });
    expect(screen.getByText('Authenticated ✓')).toBeInTheDocument();
    expect(bridge.callsNamed('list_github_repositories')).toHaveLength(1);
  });

  it('polls the device flow at 5, 10 and 15 seconds after two slow_down answers, and stops at expiry', async () => {
    vi.useFakeTimers();
    const polls: number[] = [];
    const started = Date.now();
    const bridge = backend(null)
      .respond('start_github_device_flow', { device_code: 'd1', user_code: 'ABCD-EFGH', verification_uri: 'https://github.com/login/device', expires_in: 40, interval: 5 })
      .respond('poll_github_device_flow', () => {
        polls.push((Date.now() - started) / 1000);
        return { status: { status: polls.length <= 2 ? 'slow_down' : 'pending' } };
      });
    renderWizard();
    await act(() => vi.advanceTimersByTimeAsync(0));
    fireEvent.click(screen.getByRole('button', { name: 'Continue to Storage Setup →' }));
    await act(() => vi.advanceTimersByTimeAsync(0));
    fireEvent.click(screen.getByRole('button', { name: 'Sign In with GitHub' }));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(screen.getByText('ABCD-EFGH')).toBeInTheDocument();
    expect(bridge.callsNamed('open_external_url')[0].args).toEqual({ url: 'https://github.com/login/device' });
    await act(() => vi.advanceTimersByTimeAsync(30_000));
    expect(polls).toEqual([5, 15, 30]);
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(polls).toEqual([5, 15, 30]);
    expect(screen.getByText('The device code expired. Please try again.')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Sign In with GitHub' })).toBeEnabled();
  });

  it('"Select Existing Repo" without repositories loads once, says so, and loads again only when chosen again', async () => {
    const bridge = backend(github());
    renderWizard();
    await click('Continue to Storage Setup →');
    await screen.findByText('Authenticated ✓');
    await waitFor(() => expect(bridge.callsNamed('list_github_repositories')).toHaveLength(1));
    await click('Select Existing Repo');
    await waitFor(() => expect(bridge.callsNamed('list_github_repositories')).toHaveLength(2));
    // The select is disabled until the list arrives: a press before that opens nothing.
    await waitFor(() => expect(screen.getByRole('combobox')).toBeEnabled());
    fireEvent.mouseDown(screen.getByRole('combobox'));
    expect(await screen.findByText('No repositories found')).toBeInTheDocument();
    await flushAsync();
    expect(bridge.callsNamed('list_github_repositories')).toHaveLength(2);
    await click('Select Existing Repo');
    await waitFor(() => expect(bridge.callsNamed('list_github_repositories')).toHaveLength(3));
  });

  it('keeps step 2 with a blank repository name', async () => {
    backend(github());
    renderWizard();
    await click('Continue to Storage Setup →');
    fireEvent.change(await screen.findByLabelText('Repository name'), { target: { value: ' ' } });
    await click('Continue to Project Setup →');
    expect(screen.getByText('Please enter a repository name.')).toBeInTheDocument();
    expect(screen.getByRole('heading', { name: 'Choose Your Storage Provider' })).toBeInTheDocument();
  });
});

const repo = (fullName: string) => ({ id: fullName.length, name: fullName.split('/')[1], full_name: fullName, private: true, html_url: '', default_branch: 'main', description: null });

describe('the repository of a second device', () => {
  it('"Select Existing Repo" shows the linked repository, and finishing links nothing new', async () => {
    const bridge = backend(github({ destinationPath: 'octo/legacy' })).respond('list_github_repositories', [repo('octo/ctx'), repo('octo/legacy')]);
    const { host } = renderWizard();
    await click('Continue to Storage Setup →');
    await screen.findByText('Authenticated ✓');
    await click('Select Existing Repo');
    await waitFor(() => expect(bridge.callsNamed('list_github_repositories').length).toBeGreaterThan(0));
    await flushAsync();
    expect(screen.getByText(/will be linked to/)).toHaveTextContent('Your AI context will be linked to octo/legacy upon setup completion.');
    await click('Continue to Project Setup →');
    await click('Review & Launch →');
    expect(screen.getByText('GitHub (octo/legacy)')).toBeInTheDocument();
    await click('Launch Dashboard & Workspaces →');
    await waitFor(() => expect(host.onComplete).toHaveBeenCalled());
    expect(bridge.callsNamed('select_github_repository')).toEqual([]);
  });

  it('a blank name in create mode names the default, never an empty repository', async () => {
    backend(github());
    renderWizard();
    await click('Continue to Storage Setup →');
    fireEvent.change(await screen.findByLabelText('Repository name'), { target: { value: ' ' } });
    expect(screen.queryByText(/is already linked/)).toBeNull();
    expect(screen.getByText(/will be created and linked/)).toHaveTextContent('A private GitHub repository named marrowquill-context will be created');
  });

  // Faults: the step promised a new repository where the account already listed one of that name,
  // then said it would link that one while "Create New Repo" stayed chosen.
  it('shows a name the account already holds as that repository selected, and links it without creating one', async () => {
    const linked = github({ destinationPath: 'octo/Marrowquill-Context' });
    const bridge = backend(github())
      .respond('list_github_repositories', [repo('octo/other'), repo('octo/Marrowquill-Context')])
      .respond('select_github_repository', linked);
    const { host } = renderWizard();
    await click('Continue to Storage Setup →');
    const mode = (name: string) => screen.getByRole('button', { name }).getAttribute('aria-pressed');
    expect(await screen.findByText(/will be linked to/)).toHaveTextContent('Your AI context will be linked to octo/Marrowquill-Context upon setup completion.');
    expect([mode('Create New Repo'), mode('Select Existing Repo')]).toEqual(['false', 'true']);
    expect(screen.queryByText(/will be created and linked/)).toBeNull();

    // Creating after all: the name makes room for a new one; typing the existing one selects it again.
    await click('Create New Repo');
    expect(screen.getByLabelText('Repository name')).toHaveValue('');
    fireEvent.change(screen.getByLabelText('Repository name'), { target: { value: 'team-ctx' } });
    expect(screen.getByText(/will be created and linked/)).toHaveTextContent('A private GitHub repository named team-ctx will be created');
    expect(mode('Create New Repo')).toBe('true');
    act(() => screen.getByLabelText('Repository name').focus());
    fireEvent.change(screen.getByLabelText('Repository name'), { target: { value: 'marrowquill-context' } });
    await waitFor(() => expect(mode('Select Existing Repo')).toBe('true'));
    expect(screen.getByRole('button', { name: 'Select Existing Repo' })).toHaveFocus();
    await click('Continue to Project Setup →');
    await click('Review & Launch →');
    await click('Launch Dashboard & Workspaces →');
    await waitFor(() => expect(host.onComplete).toHaveBeenCalled());
    expect(bridge.callsNamed('create_github_context_repository')).toEqual([]);
    expect(bridge.callsNamed('select_github_repository')[0].args).toEqual({ connectionId: 'gh-1', repoFullName: 'octo/Marrowquill-Context' });
  });

  it('offers the repository that already exists when creating it fails, in view and focused, and links it', async () => {
    const linked = github({ destinationPath: 'octo/marrowquill-context' });
    // Made by another device after this one listed the account's repositories.
    let listings = 0;
    const bridge = backend(github())
      .fail('create_github_context_repository', { code: 'VALIDATION_ERROR', message: "Repository 'marrowquill-context' already exists or name is invalid" })
      .respond('list_github_repositories', () => (listings++ === 0 ? [repo('octo/other')] : [repo('octo/other'), repo('octo/marrowquill-context')]))
      .respond('select_github_repository', linked);
    const { host } = renderWizard();
    await walkToStep(4);
    await click('Launch Dashboard & Workspaces →');
    const alert = await screen.findByText(/already exists or name is invalid/);
    // The first thing in the step's body, holding the focus.
    const banner = alert.closest('.mq-wiz-error') as HTMLElement;
    expect(banner).toHaveFocus();
    expect(banner.parentElement?.firstElementChild).toBe(banner);
    await click('Use the existing repository');
    await waitFor(() => expect(host.onComplete).toHaveBeenCalled());
    expect(bridge.callsNamed('select_github_repository')[0].args).toEqual({ connectionId: 'gh-1', repoFullName: 'octo/marrowquill-context' });
    expect(host.onComplete.mock.calls[0][1]).toBe('gh-1');
  });

  it('offers nothing when no repository of that name is among the account\'s', async () => {
    backend(github()).fail('create_github_context_repository', { code: 'VALIDATION_ERROR', message: "Repository 'marrowquill-context' already exists or name is invalid" });
    renderWizard();
    await walkToStep(4);
    await click('Launch Dashboard & Workspaces →');
    await screen.findByText(/already exists or name is invalid/);
    expect(screen.queryByRole('button', { name: 'Use the existing repository' })).toBeNull();
  });
});

// Faults: a local folder in use, typed as iCloud Drive, was named "iCloud Drive", and the choice
// went back and forth between it and GitHub for as long as the step showed.
describe('with a local folder connected', () => {
  it('names the folder in use and keeps it chosen', async () => {
    const folder = github({ id: 'lf-1', providerType: 'icloud_drive', accountName: 'Apple iCloud Drive', destinationPath: '/mnt/shared/mq-store' });
    // The connection answers after the platform status, as a slower read does.
    const bridge = backend(folder)
      .respond('get_icloud_connection_health', { state: 'healthy' })
      .respond('get_active_storage_connection', () => new Promise((resolve) => setTimeout(() => resolve(folder), 0)));
    renderWizard();
    await click('Continue to Storage Setup →');
    expect(await screen.findByText(/Connected to Local folder/)).toHaveTextContent('Connected to Local folder /mnt/shared/mq-store.');
    const asked = bridge.callsNamed('get_active_storage_connection').length;
    await act(async () => flushAsync());
    await act(async () => flushAsync());
    expect(bridge.callsNamed('get_active_storage_connection').length).toBe(asked);
    await click('Continue to Project Setup →');
    await click('Review & Launch →');
    expect(screen.getByText('Local folder')).toBeInTheDocument();
  });
});

describe('step 3 rules', () => {
  it('refuses "node_modules" as a whole code directory', async () => {
    backend(null);
    renderWizard();
    await walkToStep(3);
    fireEvent.change(screen.getByLabelText('Rule path'), { target: { value: 'node_modules' } });
    await click('+ Add Rule');
    expect(screen.getByRole('alert')).toHaveTextContent("Whole code directory 'node_modules' cannot be tracked directly");
    expect(screen.queryByRole('list', { name: 'Custom tracking rules' })).toBeNull();
  });

  it('fills a browsed file inside the project root as a relative path, and removes a rule', async () => {
    const bridge = backend(null).respond('pick_project_file', '/home/me/app/config/ai.yaml');
    renderWizard();
    await walkToStep(3);
    fireEvent.change(screen.getByLabelText(/Project Root Directory Path/), { target: { value: '/home/me/app/' } });
    fireEvent.click(screen.getByTitle('Browse file'));
    await waitFor(() => expect(screen.getByLabelText('Rule path')).toHaveValue('config/ai.yaml'));
    expect(bridge.callsNamed('pick_project_file')[0].args).toEqual({ defaultPath: '/home/me/app/' });
    await click('+ Add Rule');
    const rules = screen.getByRole('list', { name: 'Custom tracking rules' });
    expect(rules).toHaveTextContent('Fileconfig/ai.yaml');
    fireEvent.click(within(rules).getByRole('button', { name: 'Remove rule config/ai.yaml' }));
    expect(screen.queryByRole('list', { name: 'Custom tracking rules' })).toBeNull();
  });

  it('says the standard files are tracked, not that unticked presets stop syncing', async () => {
    backend(null);
    renderWizard();
    await walkToStep(3);
    expect(screen.getByText('Marrowquill tracks the standard context files of this project:')).toBeInTheDocument();
    fireEvent.click(screen.getByLabelText('Track CLAUDE.md'));
    await click('Review & Launch →');
    expect(screen.getByText('4 Presets Active')).toBeInTheDocument();
  });
});

describe('focus', () => {
  it('takes the focus and keeps Tab and Shift+Tab inside the dialog', async () => {
    backend(null);
    const user = userEvent.setup();
    const { dialog } = renderWizard();
    await flushAsync();
    expect(dialog()).toHaveFocus();
    const header = screen.getByRole('button', { name: 'Header button behind' });
    for (let press = 0; press < 30; press += 1) {
      await user.tab();
      expect(dialog().contains(document.activeElement)).toBe(true);
    }
    for (let press = 0; press < 30; press += 1) {
      await user.tab({ shift: true });
      expect(dialog().contains(document.activeElement)).toBe(true);
    }
    act(() => header.focus());
    expect(dialog().contains(document.activeElement)).toBe(true);
    expect(header).not.toHaveFocus();
  });

  it('puts the focus on the new step\'s first field after Continue, and keeps it in the dialog after signing in', async () => {
    backend(null).respond('authenticate_github_pat', { status: { status: 'complete' }, connection: github(), user: { login: 'octo' } });
    const { dialog } = renderWizard();
    const proceed = await screen.findByRole('button', { name: 'Continue to Storage Setup →' });
    act(() => proceed.focus());
    fireEvent.click(proceed);
    await screen.findByRole('heading', { name: 'Choose Your Storage Provider' });
    expect(screen.getAllByRole('radio')[0]).toHaveFocus();
    await click('Personal Access Token');
    const token = screen.getByLabelText('GitHub Personal Access Token');
    fireEvent.change(token, { target: { value: 'ghp_abc' } });
    const connect = screen.getByRole('button', { name: 'Connect Token' });
    act(() => connect.focus());
    fireEvent.click(connect);
    await screen.findByText('Authenticated ✓');
    expect(dialog().contains(document.activeElement)).toBe(true);
    expect(document.activeElement).not.toBe(dialog());
  });

  it('wraps from the last control to the first and back', async () => {
    backend(null);
    const user = userEvent.setup();
    renderWizard();
    await flushAsync();
    const last = screen.getByRole('button', { name: 'Continue to Storage Setup →' });
    const first = screen.getByRole('button', { name: 'Skip onboarding' });
    act(() => last.focus());
    await user.tab();
    expect(first).toHaveFocus();
    await user.tab({ shift: true });
    expect(last).toHaveFocus();
  });
});
