import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AppThemeProvider } from '../../theme/AppThemeProvider';
import { BACKGROUND_CHECK_DELAY_MS, BackgroundUpdateDialogs, useBackgroundUpdateCheck } from './BackgroundUpdate';
import { UpdateAvailableDialog } from './UpdateAvailableDialog';
import { environment, UpdaterBridge } from './updaterBridge';
import { resetUpdateState, type AvailableUpdate } from './updates';

const DEB_URL = 'https://downloads.marrowquill.app/v0.2.0/Marrowquill_0.2.0_amd64.deb';

const update = (packageType: 'deb' | 'appimage' | 'local', body = 'Line one\nLine two'): AvailableUpdate => ({
  version: '0.2.0',
  currentVersion: '0.1.17',
  body,
  supportsInAppUpdate: packageType === 'appimage',
  packageType,
  downloadUrl: 'https://pellumbra.dev/marrowquill/releases/latest',
});

function show(value: AvailableUpdate | null, onClose = vi.fn()) {
  render(
    <AppThemeProvider>
      <UpdateAvailableDialog update={value} isOpen onClose={onClose} />
    </AppThemeProvider>,
  );
  return onClose;
}

beforeEach(() => resetUpdateState());
afterEach(() => vi.unstubAllGlobals());

describe('update dialog', () => {
  it('renders nothing without an update', () => {
    show(null);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('deb: shows the system-package notice, opens the manifest installer in the browser and closes', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => new Response(JSON.stringify({ version: '0.2.0', downloads: { linux: { deb: { url: DEB_URL } } } }))));
    const bridge = UpdaterBridge.installUpdater();
    const onClose = show(update('deb'));
    const dialog = screen.getByRole('dialog');
    expect(dialog).toHaveTextContent('Current Version:v0.1.17');
    expect(dialog).toHaveTextContent('New Version:v0.2.0');
    expect(dialog).toHaveTextContent('Debian Package (.deb) — Manual download required');
    expect(within(dialog).getByRole('alert')).toHaveTextContent('Installed by the Package Manager');
    expect(dialog.textContent).not.toMatch(/MSI|Windows|macOS/);
    expect(dialog.querySelector('.mq-update-notes')?.textContent).toBe('Line one\nLine two');

    fireEvent.click(within(dialog).getByRole('button', { name: 'Download Update' }));
    await waitFor(() => expect(onClose).toHaveBeenCalledTimes(1));
    expect(bridge.callsNamed('open_external_url')).toEqual([{ name: 'open_external_url', args: { url: DEB_URL } }]);
    expect(bridge.callsNamed('relaunch_app')).toHaveLength(0);
  });

  it('a copy started from its own folder says so, never that a package installed it', () => {
    UpdaterBridge.installUpdater();
    show(update('local'));
    const dialog = screen.getByRole('dialog');
    expect(dialog).toHaveTextContent('Started from its own folder — Manual download required');
    expect(within(dialog).getByRole('alert')).toHaveTextContent('This copy was started from its own folder');
    expect(dialog.textContent).not.toMatch(/\.deb|package manager|MSI/i);
  });

  it('AppImage: shows the progress, cannot be closed while installing, then offers only the relaunch', async () => {
    let finishDownload: () => void = () => undefined;
    const bridge = UpdaterBridge.installUpdater()
      .respond('plugin:updater|check', { rid: 3, currentVersion: '0.1.17', version: '0.2.0' })
      .respond('plugin:updater|download_and_install', async (args: Record<string, unknown>) => {
        const id = UpdaterBridge.channelId(args);
        bridge.deliver(id, [
          { index: 1, message: { event: 'Progress', data: { chunkLength: 40 } } },
          { index: 0, message: { event: 'Started', data: { contentLength: 100 } } },
        ]);
        await new Promise<void>((resolve) => (finishDownload = resolve));
        bridge.deliver(id, [{ index: 2, message: { event: 'Finished' } }, { index: 3, end: true }]);
        return null;
      });
    const onClose = show(update('appimage', ''));
    const dialog = screen.getByRole('dialog');
    expect(dialog).toHaveTextContent('Linux AppImage — In-app update supported');
    expect(within(dialog).queryByRole('alert')).toBeNull();
    expect(dialog.querySelector('.mq-update-notes')).toBeNull();

    fireEvent.click(within(dialog).getByRole('button', { name: 'Update Now' }));
    await within(dialog).findByText('Downloading update package...');
    await waitFor(() => expect(dialog.querySelector('.ant-progress')).toHaveAttribute('aria-valuenow', '40'));
    expect(within(dialog).getByRole('button', { name: 'Later' })).toBeDisabled();
    expect(within(dialog).queryByRole('button', { name: 'Close' })).toBeNull();
    fireEvent.keyDown(dialog, { key: 'Escape' });
    expect(onClose).not.toHaveBeenCalled();

    await act(async () => finishDownload());
    await within(dialog).findByText('Update Installed Successfully');
    expect(within(dialog).queryByRole('button', { name: 'Later' })).toBeNull();
    expect(within(dialog).queryByRole('button', { name: 'Update Now' })).toBeNull();
    fireEvent.click(within(dialog).getByRole('button', { name: 'Relaunch Now' }));
    await waitFor(() => expect(bridge.callsNamed('relaunch_app')).toHaveLength(1));
  });

  it('shows a failed installation and lets the user try again', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    UpdaterBridge.installUpdater().respond('plugin:updater|check', null);
    show(update('appimage'));
    const dialog = screen.getByRole('dialog');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Update Now' }));
    const failure = await within(dialog).findByRole('alert');
    expect(failure).toHaveTextContent('Update Failed No signed update handle available for installation');
    expect(within(dialog).getByRole('button', { name: 'Update Now' })).toBeEnabled();
    expect(within(dialog).getByRole('button', { name: 'Later' })).toBeEnabled();
  });
});

function Root() {
  const state = useBackgroundUpdateCheck();
  return (
    <AppThemeProvider>
      <BackgroundUpdateDialogs {...state} />
    </AppThemeProvider>
  );
}

describe('background update check', () => {
  function backend(packageType: 'deb' | 'appimage', automaticUpdatesEnabled: boolean) {
    return UpdaterBridge.installUpdater()
      .respond('get_update_environment', environment(packageType))
      .respond('get_user_settings', { automaticUpdatesEnabled })
      .offer('0.2.0', [{ event: 'Finished' }]);
  }

  async function startAndWait(bridge: UpdaterBridge) {
    vi.useFakeTimers();
    render(<Root />);
    await act(() => vi.advanceTimersByTimeAsync(BACKGROUND_CHECK_DELAY_MS - 1));
    expect(bridge.calls).toHaveLength(0);
    await act(() => vi.advanceTimersByTimeAsync(1));
    vi.useRealTimers();
  }

  it('with automatic updates on, installs in place and offers only the restart', async () => {
    const bridge = backend('appimage', true);
    await startAndWait(bridge);
    const ready = await screen.findByRole('dialog');
    expect(ready).toHaveTextContent('Update ready');
    expect(ready).toHaveTextContent('A new version of Marrowquill has been installed. Restart to start using it.');
    expect(bridge.callsNamed('plugin:updater|download_and_install')).toHaveLength(1);
    fireEvent.click(within(ready).getByRole('button', { name: 'Restart Now' }));
    await waitFor(() => expect(bridge.callsNamed('relaunch_app')).toHaveLength(1));
  });

  it.each([
    ['automatic updates are off', 'appimage', false],
    ['the installation is a system package', 'deb', true],
  ] as const)('opens the update dialog when %s', async (_name, packageType, automatic) => {
    const bridge = backend(packageType, automatic);
    await startAndWait(bridge);
    expect(await screen.findByRole('dialog')).toHaveTextContent('Update Available');
    expect(bridge.callsNamed('plugin:updater|download_and_install')).toHaveLength(0);
  });

  it('shows nothing when the check fails', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const bridge = UpdaterBridge.installUpdater().respond('get_update_environment', environment('appimage')).fail('plugin:updater|check', 'offline');
    await startAndWait(bridge);
    await waitFor(() => expect(warn).toHaveBeenCalledWith('Background update check silently ignored error:', 'offline'));
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});
