// Browser scenarios of the first-run wizard, the projects view and the cloud storage view,
// in preview mode. Each returns [name, run] pairs for run.mjs to run in its list.
import path from 'node:path';

const THEMES = ['dark', 'light'];
const WIDTHS = [1080, 1000];

export function firstRunScenarios({ page, open, shotDir, check, keys }) {
  /** One screenshot per width, resizing the same page (no reload), ending at the first width. */
  async function shots(name) {
    for (const width of [...WIDTHS].reverse()) {
      await page.setViewportSize({ width, height: 720 });
      await page.screenshot({ path: path.join(shotDir, `${name}-${width}.png`) });
    }
  }

  /** Waits until the element's own animations (a dialog zooming in) have ended. */
  const settled = (locator) => locator.evaluate((element) => Promise.all(element.getAnimations({ subtree: true }).map((animation) => animation.finished)));

  /** A fresh start with only the given preferences: the wizard shows, as on a first run. */
  async function openWizard(preferences, viewport) {
    await page.setViewportSize(viewport);
    await page.evaluate((entries) => {
      window.localStorage.clear();
      for (const [key, value] of entries) window.localStorage.setItem(key, value);
    }, Object.entries(preferences));
    await page.reload({ waitUntil: 'load' });
    const wizard = page.getByRole('dialog', { name: 'Welcome to Marrowquill' });
    await wizard.waitFor();
    return wizard;
  }

  /** Preview mode opens external addresses in a new tab; the tests stay on their page. */
  const keepLinksHere = () => page.evaluate(() => {
    window.open = () => null;
  });

  async function focusStaysIn(dialog, what) {
    for (let press = 0; press < 24; press += 1) {
      await page.keyboard.press(press % 5 === 4 ? 'Shift+Tab' : 'Tab');
      const inside = await dialog.evaluate((element) => element.contains(document.activeElement));
      check(inside, `${what}: Tab press ${press + 1} left the dialog for ${await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 80))}`);
    }
  }

  async function selectView(label) {
    const layout = await page.locator('.mq-frame').getAttribute('data-layout');
    if (layout === 'top') await page.getByRole('tablist', { name: 'Views' }).getByRole('tab', { name: label }).click();
    else await page.getByRole('complementary', { name: 'Sidebar' }).getByRole('button', { name: label }).click();
  }

  return [
    [
      'walks the wizard from step 1 to "Launch Context Explorer →" (screenshots of each step)',
      async () => {
        for (const theme of THEMES) {
          const wizard = await openWizard({ [keys.theme]: theme, [keys.pinned]: 'true' }, { width: WIDTHS[0], height: 720 });
          const name = (step) => `wizard-${step}-${theme}`;
          check(await wizard.evaluate((element) => element.contains(document.activeElement)), 'the wizard takes the focus');
          await focusStaysIn(wizard, `${theme} step 1`);
          await wizard.getByRole('heading', { name: 'Welcome to Marrowquill' }).waitFor();
          await shots(name('1-environment'));
          await wizard.getByRole('button', { name: 'Continue to Storage Setup →' }).click();
          await wizard.getByText('Authenticated ✓').waitFor();
          await shots(name('2-storage'));
          await wizard.getByRole('button', { name: 'Continue to Project Setup →' }).click();
          await wizard.getByLabel('Project Root Directory Path').fill('/home/preview/code/new-app');
          await wizard.getByLabel('Rule path').fill('docs/ai');
          await wizard.getByRole('button', { name: '+ Add Rule' }).click();
          await wizard.getByRole('list', { name: 'Custom tracking rules' }).waitFor();
          await shots(name('3-project'));
          await wizard.getByRole('button', { name: 'Review & Launch →' }).click();
          await wizard.getByText('GitHub (preview-user/marrowquill-context)').waitFor();
          await shots(name('4-launch'));
          await wizard.getByRole('button', { name: 'Launch Context Explorer →' }).click();
          await wizard.waitFor({ state: 'detached' });
          await page.getByRole('heading', { name: 'new-app', level: 1 }).waitFor();
        }
      },
    ],
    [
      'skipping the wizard brings back the accent chosen before it',
      async () => {
        const wizard = await openWizard({ [keys.accent]: 'green', [keys.pinned]: 'true' }, { width: 1080, height: 720 });
        await wizard.getByRole('button', { name: 'Select accent Rose Crimson' }).click();
        const during = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--primary-color').trim());
        check(during === '#fb7185', `rose while the wizard is open: ${during}`);
        await wizard.getByRole('button', { name: 'Skip onboarding' }).click();
        await wizard.waitFor({ state: 'detached' });
        const after = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--primary-color').trim());
        check(after === '#3fb950', `green again after the skip: ${after}`);
      },
    ],
    [
      'projects view with 0 and 4 projects, removal dialog keeping the focus (screenshots)',
      async () => {
        for (const theme of THEMES) {
          await open({ [keys.theme]: theme, [keys.pinned]: 'true' }, { width: WIDTHS[0], height: 720 });
          await page.getByRole('heading', { name: 'AI Context Workspace' }).waitFor();
          await page.getByLabel('Project directory path').fill('/home/preview/code/new-app');
          await page.getByRole('button', { name: '+ Track Project' }).click();
          await page.getByRole('heading', { name: 'new-app', level: 1 }).waitFor();
          await selectView('Projects (4)');
          await page.getByText('Registered Projects (4)').waitFor();
          await page.getByLabel('Filter projects').waitFor();
          await shots(`projects-4-${theme}`);
          await page.getByLabel('Filter projects').fill('team');
          check((await page.getByRole('article').count()) === 1, 'the filter keeps one card for "team"');
          await page.getByLabel('Filter projects').fill('');

          for (let remaining = 4; remaining > 0; remaining -= 1) {
            await page.getByRole('button', { name: /^Remove project / }).first().click();
            const dialog = page.getByRole('dialog').filter({ hasText: 'Remove Project from Marrowquill?' });
            await dialog.waitFor();
            if (remaining === 4) {
              await settled(dialog);
              await shots(`projects-remove-dialog-${theme}`);
              await focusStaysIn(dialog, 'removal dialog');
            }
            await dialog.getByRole('button', { name: 'Remove Project' }).click();
            await page.getByText(`Registered Projects (${remaining - 1})`).waitFor();
            await dialog.waitFor({ state: 'detached' });
          }
          await page.getByText('No Projects Registered Yet').waitFor();
          await shots(`projects-0-${theme}`);
        }
      },
    ],
    [
      'storage view connected with the probe banner, signed out with a device code, and without a repository (screenshots)',
      async () => {
        for (const theme of THEMES) {
          await open({ [keys.theme]: theme, [keys.pinned]: 'true' }, { width: WIDTHS[0], height: 720 });
          await keepLinksHere();
          await selectView('Cloud Storage');
          await page.getByRole('heading', { name: 'Cloud Storage Providers' }).waitFor();
          const probe = page.locator('[data-probe-banner]');
          await probe.getByText('Existing Context Found:').waitFor();
          await probe.scrollIntoViewIfNeeded();
          await shots(`storage-connected-probe-${theme}`);

          await page.getByRole('button', { name: 'Sign Out' }).click();
          const signOut = page.getByRole('dialog').filter({ hasText: 'Sign Out of Storage Provider?' });
          await settled(signOut);
          await focusStaysIn(signOut, 'sign-out dialog');
          await signOut.getByRole('button', { name: 'Confirm Sign Out' }).click();
          await signOut.waitFor({ state: 'detached' });
          await page.getByRole('button', { name: 'Start GitHub Device Flow' }).click();
          await page.getByText('MQ7K-2P4X', { exact: true }).first().waitFor();
          await page.getByText('Waiting for GitHub authorization in your browser... Keep this window open.').scrollIntoViewIfNeeded();
          await shots(`storage-signed-out-device-code-${theme}`);
          await page.getByRole('button', { name: 'Cancel / Start Over' }).click();

          await page.getByRole('button', { name: /^Personal Access Token/ }).click();
          await page.getByLabel('GitHub Personal Access Token (classic or fine-grained)').fill('ghp_previewtoken');
          await page.getByRole('button', { name: 'Connect with GitHub PAT' }).click();
          await page.getByText('Configure Context Repository').waitFor();
          await page.getByText('Configure Context Repository').scrollIntoViewIfNeeded();
          await shots(`storage-no-repository-${theme}`);

          await page.getByLabel('Repository Name').fill('team-context');
          await page.getByRole('button', { name: 'Create & Link Context Repository' }).click();
          await page.getByText("Created and linked private repository 'preview-user/team-context'").waitFor();
          await page.getByText(/This repository is clean/).waitFor();
        }
      },
    ],
  ];
}
