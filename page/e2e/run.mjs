// Browser tests of the built page in preview mode: headless Chromium driven by playwright-core,
// the page served from dist/ (or PAGE_DIST) on 127.0.0.1. Screenshots go to SCREENSHOT_DIR.
import { mkdir, readdir, readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { dashboardTests } from './dashboard.mjs';
import { startStaticServer } from './server.mjs';
import { firstRunScenarios } from './firstRun.mjs';
import { settingsScenarios } from './settings.mjs';
import { explorerTests } from './explorer.mjs';
import { dialogWrapTests } from './dialogs.mjs';
import { focusReturnTests } from './focusReturn.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const distDir = path.resolve(process.env.PAGE_DIST ?? path.join(here, '..', 'dist'));
const shotDir = path.resolve(process.env.SCREENSHOT_DIR ?? path.join(here, '..', '..', 'build', 'page-screenshots'));
const executablePath = process.env.CHROMIUM_PATH ?? '/usr/bin/chromium';
// A deadline only bounds a failure: a loaded two-core machine must pass too.
const STEP_TIMEOUT_MS = 60_000;

const KEYS = {
  theme: 'marrowquill-theme',
  accent: 'marrowquill-accent',
  accentCustom: 'marrowquill-accent-custom',
  layout: 'marrowquill_nav_layout',
  pinned: 'marrowquill_sidebar_pinned',
  collapsed: 'marrowquill_sidebar_collapsed',
};

const VIEWS = [
  { label: 'Dashboard', heading: 'Developer Context Dashboard' },
  { label: 'Projects (3)', heading: 'AI Context Workspace' },
  { label: 'Context Explorer', heading: 'marrowquill-docs' },
  { label: 'Cloud Storage', heading: 'Cloud Storage Providers' },
  { label: 'Activity History', heading: 'Activity & Sync History' },
  { label: 'Shortcuts', heading: 'Keyboard Shortcuts' },
  { label: 'Tray & Notifications', heading: 'System Tray & Desktop Notifications' },
  { label: 'Diagnostics & Recovery', heading: 'System Health & Diagnostics' },
  { label: 'Settings', heading: 'Application Settings' },
];

/**
 * Every click of a locator first waits for the page to come to rest. The component kit starts
 * a dialog's zoom with its animation paused and the dialog drawn small, then runs it from the
 * next frame; the browser's own check for a still target passes in that stage, and on a loaded
 * machine the click then lands on the grown dialog beside its button and is lost.
 */
function clickOnlyAtRest(page) {
  const locatorType = Object.getPrototypeOf(page.locator('body'));
  const plainClick = locatorType.click;
  locatorType.click = async function clickAtRest(options) {
    await this.page().waitForFunction(() => {
      const moving = document.getAnimations().some(
        (animation) =>
          (animation.playState === 'running' || animation.playState === 'paused') &&
          animation.effect !== null &&
          animation.effect.getComputedTiming().iterations !== Infinity,
      );
      if (moving) return false;
      const stage = /(^|\s)ant-[a-z-]+-(appear|enter|leave)(-prepare|-start|-active)?(\s|$)/;
      return !Array.from(document.querySelectorAll('[class*="-appear"], [class*="-enter"], [class*="-leave"]')).some((element) =>
        stage.test(String(element.className)),
      );
    });
    return plainClick.call(this, options);
  };
}

function check(condition, message) {
  if (!condition) throw new Error(message);
}

async function main() {
  await mkdir(shotDir, { recursive: true });
  const server = await startStaticServer(distDir);
  const browser = await chromium.launch({
    executablePath,
    headless: true,
    // Root in a container: Chromium's own sandbox cannot start, and there is no GPU.
    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage', '--no-first-run', '--no-default-browser-check'],
  });

  // One page for every scenario: a new renderer costs about two seconds, a reload far less.
  const context = await browser.newContext({ viewport: { width: 1080, height: 720 }, colorScheme: 'dark' });
  const page = await context.newPage();
  clickOnlyAtRest(page);
  page.setDefaultTimeout(STEP_TIMEOUT_MS);
  let errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  page.on('console', (message) => {
    if (message.type() === 'error') errors.push(message.text());
  });
  await page.goto(server.url, { waitUntil: 'load' });

  /** The page follows the system's colour scheme (no theme stored): this sets that scheme. */
  async function setScheme(theme) {
    await page.emulateMedia({ colorScheme: theme });
    await page.waitForFunction((mode) => document.documentElement.dataset.theme === mode, theme);
  }

  // Preview mode starts past the first-run wizard while this tab's session says so (set by
  // open() before each load): setting up a scenario then costs no wizard to skip.
  const PAST_WIZARD = 'marrowquill-e2e-past-wizard';
  await context.addInitScript((key) => {
    if (window.sessionStorage.getItem(key) === '1') window.__MARROWQUILL_PREVIEW_ONBOARDING__ = 1;
  }, PAST_WIZARD);

  /**
   * The page loaded afresh with exactly the given stored preferences (and the address query,
   * if any) and the system's scheme dark; past the first-run wizard, or with `wizard` on a
   * first run, its gate open and returned as `gate`.
   */
  async function open(preferences = {}, viewport = { width: 1080, height: 720 }, { query = '', wizard = false } = {}) {
    await page.setViewportSize(viewport);
    await page.emulateMedia({ colorScheme: 'dark' });
    await page.evaluate(
      ({ entries, key, pastWizard }) => {
        window.localStorage.clear();
        for (const [name, value] of entries) window.localStorage.setItem(name, value);
        if (pastWizard) window.sessionStorage.setItem(key, '1');
        else window.sessionStorage.removeItem(key);
      },
      { entries: Object.entries(preferences), key: PAST_WIZARD, pastWizard: !wizard },
    );
    errors = [];
    await page.goto(query ? `${server.url}/?${query}` : server.url, { waitUntil: 'domcontentloaded' });
    await page.getByLabel('Status bar').waitFor();
    if (!wizard) return { page, errors };
    const gate = page.getByRole('dialog', { name: 'Welcome to Marrowquill' });
    await gate.waitFor();
    return { page, errors, gate };
  }

  // The component kit's motion classes stay on while a dialog or a drop-down comes or goes.
  const KIT_MOTION = '[class*="ant-zoom-"], [class*="ant-fade-"], [class*="ant-slide-"], [class*="ant-move-"]';
  /**
   * With nothing open over the page (wizard, drawer, dialog), the elements that keep a filter or
   * a backdrop filter, else none; the kit's popups (a tooltip's shadow) hide nothing.
   */
  const filtersLeft = (page) =>
    page.evaluate(() => {
      const overlays = '.mq-wiz-overlay, .mq-drawer-mask, [aria-modal="true"], .ant-modal-wrap, .ant-modal-mask';
      if ([...document.querySelectorAll(overlays)].some((element) => element.getClientRects().length > 0)) return [];
      return [...document.querySelectorAll('*')]
        .filter((element) => element.closest('.ant-tooltip, .ant-popover, .ant-dropdown, .ant-select-dropdown') === null)
        .map((element) => [element, getComputedStyle(element)])
        .filter(([, style]) => style.filter !== 'none' || style.backdropFilter !== 'none')
        .map(([element, style]) => `${element.tagName.toLowerCase()}.${element.classList.value}: ${style.filter} / ${style.backdropFilter}`);
    });
  /**
   * A screenshot of the page at rest: no dialog still coming or going, other finite animations
   * run to their end; with nothing open over the page, nothing is left blurred.
   */
  const shot = async (page, name) => {
    await page.waitForFunction((selector) => document.querySelector(selector) === null, KIT_MOTION);
    const left = await filtersLeft(page);
    check(left.length === 0, `${name}: with nothing open over the page, filters are left on ${left.join('; ')}`);
    await page.screenshot({ path: path.join(shotDir, `${name}.png`), animations: 'disabled' });
  };
  const cssVar = (page, name) => page.evaluate((property) => getComputedStyle(document.documentElement).getPropertyValue(property).trim(), name);

  /**
   * Screenshots of the page as it is, in the dark and the light scheme at its width
   * ("<theme>-<width>-<name>.png"), and with `narrow` also dark at 1000 pixels. The page must
   * follow the system's scheme (no theme stored); it is left dark at its width.
   */
  async function themedShots(name, { narrow = false } = {}) {
    const viewport = page.viewportSize();
    for (const theme of ['dark', 'light']) {
      await setScheme(theme);
      await shot(page, `${theme}-${viewport.width}-${name}`);
    }
    await setScheme('dark');
    if (narrow && viewport.width !== 1000) {
      await page.setViewportSize({ ...viewport, width: 1000 });
      await shot(page, `dark-1000-${name}`);
      await page.setViewportSize(viewport);
    }
  }

  /**
   * Tab presses, one more than the dialog has controls (so they wrap past its last one), then
   * two Shift+Tab presses (back past its first) never take the focus out of the dialog. The page
   * notes where the focus is as each key goes down (where the press before left it), so the
   * presses need no round trip each.
   */
  async function focusStaysIn(dialog, what) {
    const controls = await dialog.evaluate((element) => {
      const inside = [];
      const note = (event) => event.key === 'Tab' && inside.push(element.contains(document.activeElement) ? '' : (document.activeElement?.outerHTML.slice(0, 120) ?? 'none'));
      window.addEventListener('keydown', note, true);
      window.__focusNotes = { inside, stop: () => window.removeEventListener('keydown', note, true) };
      return [...element.querySelectorAll('a[href], button, input, select, textarea, [tabindex]')].filter((control) => control.tabIndex >= 0 && !control.disabled && control.getClientRects().length > 0).length;
    });
    const keys = [...Array(controls + 1).fill('Tab'), 'Shift+Tab', 'Shift+Tab'];
    for (const key of keys) await page.keyboard.press(key);
    const notes = await dialog.evaluate((element) => {
      window.__focusNotes.stop();
      const now = element.contains(document.activeElement) && document.hasFocus() ? '' : (document.activeElement?.outerHTML.slice(0, 120) ?? 'none');
      return [...window.__focusNotes.inside.slice(1), now];
    });
    // A press that took the focus out of the page leaves the presses after it unnoted.
    check(notes.length === keys.length, `${what}: ${keys.length - notes.length} key presses did not reach the page`);
    const left = notes.findIndex((where) => where !== '');
    check(left < 0, `${what}: focus left the dialog after ${left + 1} presses (${keys[left]}) for ${notes[left]}`);
    await wrapsAtBothEnds(dialog, what);
  }

  /**
   * Tab from the dialog's last control lands on its first, Shift+Tab from its first on its last:
   * the controls a user reaches, not a hidden one of the kit's (its focus sentinels) nor the
   * dialog's own frame.
   */
  async function wrapsAtBothEnds(dialog, what) {
    const mark = (end) =>
      dialog.evaluate((element, which) => {
        const controls = [...element.querySelectorAll('a[href], button, input, select, textarea, [tabindex]')].filter(
          (control) => control.tabIndex >= 0 && !control.disabled && control.getClientRects().length > 0 && !control.closest('[hidden], [inert], [aria-hidden="true"]'),
        );
        window.__dialogEnds = { first: controls[0], last: controls[controls.length - 1] };
        window.__dialogEnds[which === 'first' ? 'last' : 'first'].focus();
        return controls.length;
      }, end);
    const focusedEnd = () =>
      page.evaluate(() => {
        const active = document.activeElement;
        if (active === window.__dialogEnds.first) return 'first';
        if (active === window.__dialogEnds.last) return 'last';
        return active?.outerHTML.slice(0, 120) ?? 'none';
      });
    check((await mark('first')) > 1, `${what}: fewer than two controls to wrap between`);
    await page.keyboard.press('Tab');
    const afterTab = await focusedEnd();
    check(afterTab === 'first', `${what}: Tab from the last control went to ${afterTab}`);
    await mark('last');
    await page.keyboard.press('Shift+Tab');
    const afterShiftTab = await focusedEnd();
    check(afterShiftTab === 'last', `${what}: Shift+Tab from the first control went to ${afterShiftTab}`);
  }

  const helpers = { page, server, open, shot, filtersLeft, themedShots, focusStaysIn, wrapsAtBothEnds, setScheme, check, KEYS };

  const tests = [
    [
      'ships every script in plain ASCII, the form the window keeps without a second copy',
      async () => {
        const assets = path.join(distDir, 'assets');
        for (const name of (await readdir(assets)).filter((file) => file.endsWith('.js'))) {
          const bytes = await readFile(path.join(assets, name));
          const at = bytes.findIndex((byte) => byte > 0x7f);
          check(at < 0, `${name} holds a byte above ASCII at ${at}: ${bytes.subarray(Math.max(0, at - 20), at + 8).toString('latin1')}`);
        }
      },
    ],
    [
      'runs under the strict content policy: no eval, no inline script, no frame',
      async () => {
        const { errors } = await open();
        const response = await page.goto(server.url, { waitUntil: 'domcontentloaded' });
        await page.getByLabel('Status bar').waitFor();
        const header = response.headers()['content-security-policy'];
        check(header === server.policy, `content policy header: ${header}`);
        for (const directive of ["script-src 'self';", "frame-src 'none'", "object-src 'none'", "base-uri 'none'", "img-src 'self' data:"]) {
          check(header.includes(directive), `the policy lacks ${directive}: ${header}`);
        }
        // The page itself needs nothing the policy refuses; the refusals provoked below are no page errors.
        check(errors.length === 0, `page errors: ${errors.join(' | ')}`);
        const refused = await page.evaluate(async () => {
          const violations = [];
          document.addEventListener('securitypolicyviolation', (event) => violations.push(event.effectiveDirective));
          // Run from a task of the page's own: the test driver's evaluation is exempt from the policy.
          const evaluated = await new Promise((resolve) =>
            setTimeout(() => {
              try {
                resolve(eval('"ran"'));
              } catch (error) {
                resolve(error.name);
              }
            }, 0),
          );
          const inline = document.createElement('script');
          inline.textContent = 'window.__inlineRan = true;';
          document.body.appendChild(inline);
          const frame = document.createElement('iframe');
          frame.src = `${location.origin}/index.html`;
          document.body.appendChild(frame);
          // Each refusal is reported as an event of its own; the deadline only bounds a failure.
          const deadline = Date.now() + 60_000;
          while (violations.length < 3 && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 10));
          frame.remove();
          inline.remove();
          return { evaluated, inlineRan: window.__inlineRan === true, violations };
        });
        check(refused.evaluated === 'EvalError', `eval: ${refused.evaluated}`);
        check(!refused.inlineRan, 'an inline script ran');
        // An inline script element is refused under "script-src-elem", which falls back to "script-src".
        const directives = refused.violations.map((directive) => directive.replace(/-elem$/, '')).sort();
        check(JSON.stringify(directives) === JSON.stringify(['frame-src', 'script-src', 'script-src']), `violations: ${refused.violations}`);
      },
    ],
    [
      'starts in preview mode with the preview marker and the first-run gate',
      async () => {
        const { page, errors, gate } = await open({ [KEYS.pinned]: 'true' }, undefined, { wizard: true });
        const status = page.getByLabel('Status bar');
        await status.getByText('Preview data').waitFor();
        const text = await status.innerText();
        check(text.includes('DB: Connected (v8)'), `status bar: ${text}`);
        check(text.includes('Version: 0.1.17'), `status bar: ${text}`);
        await gate.getByRole('button', { name: 'Skip onboarding' }).click();
        await gate.waitFor({ state: 'detached' });
        await page.getByRole('heading', { name: 'AI Context Workspace' }).waitFor();
        check(errors.length === 0, `page errors: ${errors.join(' | ')}`);
      },
    ],
    [
      'navigates through every item of the docked sidebar',
      async () => {
        const { page, errors } = await open({ [KEYS.pinned]: 'true' });
        const sidebar = page.getByRole('complementary', { name: 'Sidebar' });
        for (const view of VIEWS) {
          await sidebar.getByRole('button', { name: view.label, exact: true }).click();
          await page.getByRole('heading', { name: view.heading, exact: true }).waitFor();
          const current = await sidebar.locator('[aria-current="page"]').getAttribute('aria-label');
          check(current === view.label, `active entry ${current} after choosing ${view.label}`);
        }
        await sidebar.getByRole('button', { name: 'Context Explorer' }).click();
        await page.getByRole('heading', { name: 'marrowquill-docs', level: 1 }).waitFor();
        check(errors.length === 0, `page errors: ${errors.join(' | ')}`);
      },
    ],
    [
      'opens the navigation drawer from the menu and closes it with Escape',
      async () => {
        const { page } = await open();
        await page.getByRole('button', { name: 'Toggle navigation menu' }).click();
        const drawer = page.getByRole('dialog', { name: 'Navigation Drawer' });
        await drawer.waitFor();
        await page.keyboard.press('Escape');
        await drawer.waitFor({ state: 'detached' });
        const afterEscape = await filtersLeft(page);
        check(afterEscape.length === 0, `the view is left blurred after Escape: ${afterEscape.join('; ')}`);
        await page.getByRole('button', { name: 'Toggle navigation menu' }).click();
        await drawer.getByRole('button', { name: 'Cloud Storage' }).click();
        await drawer.waitFor({ state: 'detached' });
        await page.getByRole('heading', { name: 'Cloud Storage Providers' }).waitFor();
        const afterChoice = await filtersLeft(page);
        check(afterChoice.length === 0, `the view is left blurred after choosing an entry: ${afterChoice.join('; ')}`);
      },
    ],
    [
      'switches between sidebar, top tabs and both layouts',
      async () => {
        for (const [layout, menu, tabs] of [
          ['top', false, true],
          ['both', true, true],
          ['sidebar', true, false],
        ]) {
          const { page } = await open({ [KEYS.layout]: layout, [KEYS.pinned]: 'true' });
          const hasMenu = (await page.getByRole('button', { name: 'Toggle navigation menu' }).count()) > 0;
          const hasTabs = (await page.getByRole('tablist', { name: 'Views' }).count()) > 0;
          check(hasMenu === menu && hasTabs === tabs, `${layout}: menu ${hasMenu}, tabs ${hasTabs}`);
          if (tabs) {
            await page.getByRole('tab', { name: 'Diagnostics & Recovery' }).click();
            await page.getByRole('heading', { name: 'System Health & Diagnostics' }).waitFor();
          }
          }
      },
    ],
    [
      'applies the light theme and an accent palette from the stored preferences',
      async () => {
        const { page } = await open({ [KEYS.theme]: 'light', [KEYS.accent]: 'rose', [KEYS.pinned]: 'true' });
        const mode = await page.evaluate(() => [document.documentElement.className, document.documentElement.dataset.theme]);
        check(mode[0].includes('light') && mode[1] === 'light', `root element: ${mode}`);
        const primary = await cssVar(page, '--primary-color');
        check(primary === '#e11d48', `light rose primary: ${primary}`);
        const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
        check(background === 'rgb(246, 248, 250)', `light canvas: ${background}`);

        const custom = await open({ [KEYS.theme]: 'dark', [KEYS.accent]: 'custom', [KEYS.accentCustom]: 'abc', [KEYS.layout]: 'top' });
        const customPrimary = await cssVar(custom.page, '--primary-color');
        check(customPrimary === '#becfe0', `custom dark primary: ${customPrimary}`);
      },
    ],
    [
      'runs global shortcut keys',
      async () => {
        const { page } = await open({ [KEYS.pinned]: 'true' });
        await page.keyboard.press('Control+Shift+A');
        await page.getByRole('status').getByText('Switched to Context Explorer').waitFor();
        await page.getByRole('heading', { name: 'marrowquill-docs' }).waitFor();
        await page.keyboard.press('Control+Shift+S');
        await page.getByRole('status').getByText("Dispatched shortcut action 'Sync Now'").waitFor();
      },
    ],
    [
      'shows short labels and hides the version badge at 1000 pixels wide',
      async () => {
        const { page } = await open({ [KEYS.layout]: 'top' }, { width: 1000, height: 720 });
        const tabs = page.getByRole('tablist', { name: 'Views' });
        for (const label of ['Explorer', 'Storage', 'Tray', 'Diagnostics']) {
          check(await tabs.getByText(label, { exact: true }).isVisible(), `${label} should be visible`);
        }
        check(!(await tabs.getByText('Context Explorer', { exact: true }).isVisible()), 'full label should be hidden');
        check(!(await page.getByText('v0.1.17', { exact: true }).first().isVisible()), 'version badge should be hidden');
      },
    ],
    [
      'renders every layout in both modes at 1080 pixels wide, the docked and top layouts dark at 1000 (screenshots)',
      async () => {
        const LAYOUTS = [
          { name: 'sidebar-docked', preferences: { [KEYS.pinned]: 'true' }, drawer: false },
          { name: 'drawer-open', preferences: {}, drawer: true },
          { name: 'top-tabs', preferences: { [KEYS.layout]: 'top' }, drawer: false },
        ];
        for (const layout of LAYOUTS) {
          const { page } = await open(layout.preferences);
          if (layout.drawer) {
            await page.getByRole('button', { name: 'Toggle navigation menu' }).click();
            await page.getByRole('dialog', { name: 'Navigation Drawer' }).waitFor();
          }
          // The drawer lies over the page at any width: the narrow frame is seen in the others.
          await themedShots(layout.name, { narrow: !layout.drawer });
        }
      },
    ],
  ];
  tests.push(...dashboardTests(helpers));
  tests.push(...firstRunScenarios(helpers));
  tests.push(...(await settingsScenarios(helpers)));
  tests.push(...explorerTests(helpers));
  tests.push(...dialogWrapTests(helpers));
  tests.push(...focusReturnTests(helpers));

  let passed = 0;
  let failed = 0;
  const started = Date.now();
  // E2E_ONLY=<text> runs only the scenarios whose name contains it (while working on them).
  const only = process.env.E2E_ONLY;
  for (const [name, run] of tests.filter(([name]) => !only || name.includes(only))) {
    const testStarted = Date.now();
    try {
      await run();
      passed += 1;
      console.log(`  ok   ${name} (${((Date.now() - testStarted) / 1000).toFixed(1)} s)`);
    } catch (error) {
      failed += 1;
      // What the page showed when the scenario failed, for the log's reader.
      await page.screenshot({ path: path.join(shotDir, `failed-${failed}.png`) }).catch(() => undefined);
      console.log(`  FAIL ${name}\n       ${error instanceof Error ? error.message.split('\n').slice(0, 4).join('\n       ') : error}`);
    }
  }
  await context.close();
  await browser.close();
  await server.close();
  console.log(`Screenshots: ${shotDir} (${((Date.now() - started) / 1000).toFixed(1)} s)`);
  console.log(`page-e2e: ${passed} passed, ${failed} failed`);
  process.exitCode = failed === 0 ? 0 : 1;
}

main().catch((error) => {
  console.error(error);
  console.log('page-e2e: 0 passed, 1 failed');
  process.exitCode = 1;
});
