// Browser scenarios of the settings, shortcuts, tray, diagnostics and update views, and of the
// frame's layout at narrow widths. Called by run.mjs with its page and helpers.

// The delay of the page's background update check.
const BACKGROUND_CHECK_DELAY_MS = 3_000;

/** Preview mode offers a sample update when the page is opened with ?preview-update=<type>. */
function offerPreviewUpdate() {
  const type = new URLSearchParams(window.location.search).get('preview-update');
  if (!type) return;
  let release = () => undefined;
  const hold = new Promise((resolve) => (release = resolve));
  window.__releasePreviewUpdate = release;
  window.__MARROWQUILL_PREVIEW_UPDATE__ = { packageType: type, hold: type === 'appimage' ? hold : undefined };
}

export async function settingsScenarios({ page, open, themedShots, focusStaysIn, check, KEYS }) {
  await page.addInitScript(offerPreviewUpdate);

  const sidebar = () => page.getByRole('complementary', { name: 'Sidebar' });
  const goTo = async (label, heading) => {
    await sidebar().getByRole('button', { name: label, exact: true }).click();
    await page.getByRole('heading', { name: heading, exact: true }).waitFor();
  };
  const scrollMainTo = (text) =>
    page
      .getByText(text, { exact: true })
      .first()
      .evaluate((element) => element.scrollIntoView({ block: 'start' }));

  /** Whether the last header tab lies wholly inside the visible strip, with no button over it. */
  const lastTabVisible = () =>
    page.evaluate(() => {
      const strip = document.querySelector('.mq-tabs__strip');
      const tabs = strip.querySelectorAll('[role="tab"]');
      const last = tabs[tabs.length - 1].getBoundingClientRect();
      const box = strip.getBoundingClientRect();
      const covered = document.querySelector('.mq-tabs__scroll--right') !== null;
      return last.left >= box.left - 1 && last.right <= box.right + 1 && !covered;
    });

  /**
   * The page offers the update from its background check a few seconds after it starts; the
   * page's clock (installed once, running on as usual) jumps over that delay instead of waiting.
   */
  async function openWithUpdate(type) {
    await open({ [KEYS.pinned]: 'true' }, undefined, { query: `preview-update=${type}` });
    await page.clock.fastForward(BACKGROUND_CHECK_DELAY_MS);
  }

  async function updateDialogs() {
    await page.clock.install();
    await openWithUpdate('deb');
    const deb = page.getByRole('dialog', { name: 'Update Available' });
    await deb.getByText('Installed by the Package Manager').waitFor();
    await deb.getByText('Debian Package (.deb) — Manual download required').waitFor();
    await focusStaysIn(deb, 'update dialog');
    await themedShots('update-deb');
    // The installer address opens in a new tab; the test answers it instead of the network.
    await page.context().route('https://pellumbra-releases.s3.eu-central-1.amazonaws.com/**', (route) => route.fulfill({ status: 200, body: '' }));
    const opened = page.context().waitForEvent('page');
    await deb.getByRole('button', { name: 'Download Update' }).click();
    const installer = await opened;
    check(installer.url().endsWith('/marrowquill/releases/v0.2.0/linux/Marrowquill_0.2.0_amd64.deb'), `opened ${installer.url()}`);
    await installer.close();
    await page.context().unrouteAll();
    await deb.waitFor({ state: 'hidden' });

    await openWithUpdate('appimage');
    const inApp = page.getByRole('dialog', { name: 'Update Available' });
    await inApp.getByRole('button', { name: 'Update Now' }).click();
    await inApp.getByText('Downloading update package...').waitFor();
    check(await inApp.getByRole('button', { name: 'Later' }).isDisabled(), 'Later must be disabled while installing');
    await page.keyboard.press('Escape');
    check(await inApp.isVisible(), 'Escape closed the dialog while installing');
    await themedShots('update-appimage-downloading');
    await page.evaluate(() => window.__releasePreviewUpdate());
    await inApp.getByText('Update Installed Successfully').waitFor();
    await inApp.getByRole('button', { name: 'Relaunch Now' }).waitFor();
  }

  return [
    [
      'keeps the status bar on one line inside its 28 pixels at 640 pixels wide',
      async () => {
        await open({}, { width: 640, height: 720 });
        const layout = await page.evaluate(() => {
          const bar = document.querySelector('.mq-statusbar');
          const items = [...bar.querySelectorAll('.mq-statusbar__group > *')].map((item) => item.getBoundingClientRect());
          return { height: bar.getBoundingClientRect().height, scrollHeight: bar.scrollHeight, tallest: Math.max(...items.map((item) => item.height)) };
        });
        check(layout.height === 28 && layout.scrollHeight <= 28 && layout.tallest <= 24, `status bar ${JSON.stringify(layout)}`);
      },
    ],
    [
      'shows the last tab at 1280 pixels wide in the top and both layouts',
      async () => {
        for (const layout of ['top', 'both']) {
          await open({ [KEYS.layout]: layout, [KEYS.pinned]: 'true' }, { width: 1280, height: 720 });
          check(await lastTabVisible(), `${layout}: the last tab is clipped at 1280 pixels`);
        }
      },
    ],
    [
      'one press of "Scroll tabs right" at 820 pixels brings the last tab into view',
      async () => {
        await open({ [KEYS.layout]: 'top' }, { width: 820, height: 720 });
        check(!(await lastTabVisible()), 'the last tab should start out of view at 820 pixels');
        await page.getByRole('button', { name: 'Scroll tabs right' }).click();
        await page.waitForFunction(() => document.querySelector('.mq-tabs__scroll--right') === null);
        await page.waitForFunction(() => {
          const strip = document.querySelector('.mq-tabs__strip');
          return Math.abs(strip.scrollWidth - strip.clientWidth - strip.scrollLeft) <= 1;
        });
        check(await lastTabVisible(), 'the last tab is still clipped after one press');
        await page.getByRole('button', { name: 'Scroll tabs left' }).waitFor();
      },
    ],
    [
      'declares the logo as the page icon',
      async () => {
        await open({ [KEYS.pinned]: 'true' });
        const icon = await page.evaluate(async () => {
          const link = document.querySelector('link[rel~="icon"]');
          if (!link) return null;
          const response = await fetch(link.href);
          return { href: link.getAttribute('href'), type: response.headers.get('content-type') };
        });
        check(icon?.href === '/marrowquill-logo.png' && icon.type === 'image/png', `icon ${JSON.stringify(icon)}`);
      },
    ],
    [
      'update dialog: a system package downloads its installer in the browser; an AppImage installs in place (screenshots)',
      async () => {
        await updateDialogs();
      },
    ],
    [
      'shortcuts: the table fits beside the docked sidebar at 1000 and 1080 pixels, in the view and in the settings, every row\'s actions in sight (screenshots)',
      async () => {
        /** The table does not scroll sideways, and every control of every row lies inside its frame. */
        const fits = async (where) => {
          const found = await page.locator('.mqs-shortcuts__table-wrap').evaluate((wrap) => {
            const frame = wrap.getBoundingClientRect();
            const outside = [...wrap.querySelectorAll('button, [role="switch"], .ant-select')]
              .filter((control) => {
                const box = control.getBoundingClientRect();
                return box.left < frame.left - 0.5 || box.right > frame.right + 0.5;
              })
              .map((control) => control.getAttribute('aria-label') || control.textContent.trim());
            return { overflow: wrap.scrollWidth - wrap.clientWidth, outside };
          });
          check(found.overflow <= 0 && found.outside.length === 0, `${where}: the table scrolls ${found.overflow} px sideways; outside its frame: ${found.outside.join(', ')}`);
        };
        for (const width of [1000, 1080]) {
          await open({ [KEYS.pinned]: 'true' }, { width, height: 720 });
          await goTo('Shortcuts', 'Keyboard Shortcuts');
          await page.getByRole('button', { name: 'Record Sync Now' }).waitFor();
          await fits(`shortcuts view at ${width}`);
          // Recording puts Save and Cancel where Record and Clear were.
          await page.getByRole('button', { name: 'Record Sync Now' }).focus();
          await page.keyboard.press('Enter');
          await page.getByRole('button', { name: 'Cancel', exact: true }).waitFor();
          await fits(`recording at ${width}`);
          await themedShots(`shortcuts-table-${width}`);
          await page.keyboard.press('Escape');
          await goTo('Settings', 'Application Settings');
          await page.getByRole('button', { name: 'Record Sync Now' }).waitFor();
          await fits(`settings panel at ${width}`);
          await themedShots(`settings-shortcuts-table-${width}`);
        }
      },
    ],
    [
      'settings panels, the shortcut table while recording, the tray and the diagnostics views (screenshots)',
      async () => {
        const { errors } = await open({ [KEYS.pinned]: 'true' });
        await goTo('Settings', 'Application Settings');
        const menu = page.getByRole('navigation', { name: 'Settings sections' });
        for (const [label, heading, file] of [
          ['Keyboard Shortcuts', 'Keyboard Shortcuts', 'shortcuts'],
          ['Appearance & Theme', 'Appearance & Theme', 'appearance'],
          ['Navigation & Layout', 'Navigation & Layout Style', 'layout'],
          ['Tray & Notifications', 'System Tray & Desktop Notifications', 'tray'],
          ['Sync Policies & Storage', 'Default Synchronization Policies', 'sync'],
          ['About & Onboarding', 'Marrowquill', 'about'],
        ]) {
          await menu.getByRole('button', { name: label }).click();
          await page.getByRole('heading', { name: heading, exact: true }).waitFor();
          if (file === 'sync') await page.getByText('notes/old-plan.md').waitFor();
          if (file === 'tray') await page.getByText('Marrowquill • ! 1 conflict detected').waitFor();
          if (file === 'about') {
            await page.getByRole('button', { name: 'Check for Updates' }).click();
            await page.getByText("Marrowquill is up to date. You're running the latest version.").waitFor();
            await scrollMainTo('Software Updates');
          }
          await themedShots(`settings-${file}`, { narrow: file === 'shortcuts' || file === 'sync' });
          if (file === 'sync') {
            await page.getByRole('textbox', { name: 'Rule path' }).fill('/src/');
            await page.getByRole('button', { name: '+ Add Rule' }).click();
            await page.getByText(/Whole code directory 'src\/' cannot be tracked/).waitFor();
            await scrollMainTo('Reconciliation & Selective Sync Decisions');
            await themedShots('settings-sync-rules');
          }
        }
        await menu.getByRole('button', { name: 'Appearance & Theme' }).click();
        await page.getByRole('button', { name: /Custom Hex/ }).click();
        await page.getByRole('textbox', { name: 'Custom hex color' }).fill('#0f9d8a');
        await scrollMainTo('Custom Brand Color Picker:');
        await themedShots('settings-appearance-custom');
        await page.getByRole('button', { name: /^Classic Blue/ }).click();

        await goTo('Shortcuts', 'Keyboard Shortcuts');
        await page.getByRole('button', { name: 'Record Toggle Sync Pause' }).click();
        await page.keyboard.press('Control+Shift+S');
        await page.getByRole('alert').getByText("Key combination 'CommandOrControl+Shift+S' is already assigned to action 'sync.now'").waitFor();
        check((await page.locator('.mqs-recording-pill').innerText()) === 'Ctrl+Shift+S', 'recording pill');
        check(await page.getByRole('button', { name: 'Save', exact: true }).isDisabled(), 'Save must wait for a free combination');
        await themedShots('shortcuts-recording-error', { narrow: true });
        await page.keyboard.press('Escape');
        await page.locator('.mqs-recording-pill').waitFor({ state: 'detached' });

        await goTo('Tray & Notifications', 'System Tray & Desktop Notifications');
        await page.getByText('Marrowquill • ! 1 conflict detected').waitFor();
        await page.getByRole('button', { name: 'Until Resumed' }).click();
        await page.getByText("Tray action 'pause_sync' executed").waitFor();
        await themedShots('tray', { narrow: true });

        await goTo('Diagnostics & Recovery', 'System Health & Diagnostics');
        await page.getByText('Schema v8').waitFor();
        await themedShots('diagnostics', { narrow: true });
        await scrollMainTo('Pending Changes Queue');
        await themedShots('diagnostics-queue');
        await page.getByRole('button', { name: 'Rebuild Index...' }).click();
        const dialog = page.getByRole('dialog', { name: 'Rebuild Local Index from Cloud Manifest' });
        await dialog.getByText('Safety guarantees:').waitFor();
        await themedShots('diagnostics-rebuild');
        await dialog.getByRole('button', { name: 'Start Rebuild' }).click();
        await page.getByText('Index successfully reconstructed from cloud manifest! Recovered 5 files.').waitFor();
        await dialog.waitFor({ state: 'hidden' });
        check(errors.length === 0, `page errors: ${errors.join(' | ')}`);
      },
    ],
  ];
}
