// Browser scenarios of the first-run wizard, the projects view and the cloud storage view,
// in preview mode. Each returns [name, run] pairs for run.mjs to run in its list.

export function firstRunScenarios({ page, open, themedShots, focusStaysIn, filtersLeft, check, KEYS: keys }) {
  /** A fresh start with only the given preferences: the wizard shows, as on a first run. */
  const openWizard = async (preferences) => (await open(preferences, undefined, { wizard: true })).gate;

  /** Preview mode opens external addresses in a new tab; the tests stay on their page. */
  const keepLinksHere = () => page.evaluate(() => {
    window.open = () => null;
  });

  async function selectView(label) {
    const layout = await page.locator('.mq-frame').getAttribute('data-layout');
    if (layout === 'top') await page.getByRole('tablist', { name: 'Views' }).getByRole('tab', { name: label }).click();
    else await page.getByRole('complementary', { name: 'Sidebar' }).getByRole('button', { name: label }).click();
  }

  return [
    [
      'walks the wizard from step 1 to "Launch Context Explorer →" (screenshots of each step)',
      async () => {
        const wizard = await openWizard({ [keys.pinned]: 'true' });
        check(await wizard.evaluate((element) => element.contains(document.activeElement)), 'the wizard takes the focus');
        await focusStaysIn(wizard, 'step 1');
        await wizard.getByRole('heading', { name: 'Welcome to Marrowquill' }).waitFor();
        await themedShots('wizard-1-environment');
        await wizard.getByRole('button', { name: 'Continue to Storage Setup →' }).click();
        await wizard.getByText('Authenticated ✓').waitFor();
        await themedShots('wizard-2-storage');
        await wizard.getByRole('button', { name: 'Continue to Project Setup →' }).click();
        await wizard.getByLabel('Project Root Directory Path').fill('/home/preview/code/new-app');
        await wizard.getByLabel('Rule path').fill('docs/ai');
        await wizard.getByRole('button', { name: '+ Add Rule' }).click();
        await wizard.getByRole('list', { name: 'Custom tracking rules' }).waitFor();
        await themedShots('wizard-3-project', { narrow: true });
        await wizard.getByRole('button', { name: 'Review & Launch →' }).click();
        await wizard.getByText('GitHub (preview-user/marrowquill-context)').waitFor();
        await themedShots('wizard-4-launch');
        await wizard.getByRole('button', { name: 'Launch Context Explorer →' }).click();
        await wizard.waitFor({ state: 'detached' });
        const left = await filtersLeft(page);
        check(left.length === 0, `the launched frame is left blurred: ${left.join('; ')}`);
        await page.getByRole('heading', { name: 'new-app', level: 1 }).waitFor();
      },
    ],
    [
      'wizard: a home folder as the first project is asked about before launching; Escape keeps step 4 and its button focused (screenshots)',
      async () => {
        const wizard = await openWizard({ [keys.pinned]: 'true' });
        await wizard.getByRole('button', { name: 'Continue to Storage Setup →' }).click();
        await wizard.getByRole('button', { name: 'Continue to Project Setup →' }).click();
        await wizard.getByLabel('Project Root Directory Path').fill('/home/preview');
        await wizard.getByRole('button', { name: 'Review & Launch →' }).click();
        const launch = wizard.getByRole('button', { name: 'Launch Context Explorer →' });
        await launch.click();
        const question = page.getByRole('dialog', { name: /Track this folder\?/ });
        await question.getByText('This is your home folder: everything in it would be searched for context files.').waitFor();
        await question.getByText(/It holds the folders of 2 projects, which already track those files: "marrowquill-docs"/).waitFor();
        await themedShots('wizard-4-home-question');
        await focusStaysIn(question, 'folder question over the wizard');
        await page.keyboard.press('Escape');
        await question.waitFor({ state: 'detached' });
        await wizard.getByRole('heading', { name: 'Setup Complete & Ready to Launch' }).waitFor();
        check(await launch.evaluate((element) => element === document.activeElement), 'the focus is not back on the launch button');
        await themedShots('wizard-4-after-question');
        await launch.press('Enter');
        await question.getByRole('button', { name: 'Track Anyway' }).click();
        await wizard.waitFor({ state: 'detached' });
        await page.getByRole('heading', { name: 'preview', level: 1 }).waitFor();
      },
    ],
    [
      'skipping the wizard brings back the accent chosen before it',
      async () => {
        const wizard = await openWizard({ [keys.accent]: 'green', [keys.pinned]: 'true' });
        await wizard.getByRole('button', { name: 'Select accent Rose Crimson' }).click();
        const during = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--primary-color').trim());
        check(during === '#fb7185', `rose while the wizard is open: ${during}`);
        await wizard.getByRole('button', { name: 'Skip onboarding' }).click();
        await wizard.waitFor({ state: 'detached' });
        const left = await filtersLeft(page);
        check(left.length === 0, `the frame is left blurred after the skip: ${left.join('; ')}`);
        const after = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--primary-color').trim());
        check(after === '#3fb950', `green again after the skip: ${after}`);
      },
    ],
    [
      'projects view with 0 and 4 projects, removal dialog keeping the focus (screenshots)',
      async () => {
        await open({ [keys.pinned]: 'true' });
        await page.getByRole('heading', { name: 'AI Context Workspace' }).waitFor();
        await page.getByLabel('Project directory path').fill('/home/preview/code/new-app');
        await page.getByRole('button', { name: '+ Track Project' }).click();
        await page.getByRole('heading', { name: 'new-app', level: 1 }).waitFor();
        await selectView('Projects (4)');
        await page.getByText('Registered Projects (4)').waitFor();
        await page.getByLabel('Filter projects').waitFor();
        await themedShots('projects-4', { narrow: true });
        await page.getByLabel('Filter projects').fill('team');
        check((await page.getByRole('article').count()) === 1, 'the filter keeps one card for "team"');
        await page.getByLabel('Filter projects').fill('');

        for (let remaining = 4; remaining > 0; remaining -= 1) {
          await page.getByRole('button', { name: /^Remove project / }).first().click();
          const dialog = page.getByRole('dialog').filter({ hasText: 'Remove Project from Marrowquill?' });
          await dialog.waitFor();
          if (remaining === 4) {
            await themedShots('projects-remove-dialog');
            await focusStaysIn(dialog, 'removal dialog');
          }
          await dialog.getByRole('button', { name: 'Remove Project' }).click();
          await page.getByText(`Registered Projects (${remaining - 1})`).waitFor();
          await dialog.waitFor({ state: 'detached' });
        }
        await page.getByText('No Projects Registered Yet').waitFor();
        await themedShots('projects-0');
      },
    ],
    [
      'storage view connected with the probe banner, signed out with a device code, and without a repository (screenshots)',
      async () => {
        await open({ [keys.pinned]: 'true' });
        await keepLinksHere();
        await selectView('Cloud Storage');
        await page.getByRole('heading', { name: 'Cloud Storage Providers' }).waitFor();
        const probe = page.locator('[data-probe-banner]');
        await probe.getByText('Existing Context Found:').waitFor();
        await probe.scrollIntoViewIfNeeded();
        await themedShots('storage-connected-probe', { narrow: true });

        await page.getByRole('button', { name: 'Sign Out' }).click();
        const signOut = page.getByRole('dialog').filter({ hasText: 'Sign Out of Storage Provider?' });
        await signOut.waitFor();
        await focusStaysIn(signOut, 'sign-out dialog');
        await signOut.getByRole('button', { name: 'Confirm Sign Out' }).click();
        await signOut.waitFor({ state: 'detached' });
        await page.getByRole('button', { name: 'Start GitHub Device Flow' }).click();
        await page.getByText('MQ7K-2P4X', { exact: true }).first().waitFor();
        await page.getByText('Waiting for GitHub authorization in your browser... Keep this window open.').scrollIntoViewIfNeeded();
        await themedShots('storage-signed-out-device-code');
        await page.getByRole('button', { name: 'Cancel / Start Over' }).click();

        await page.getByRole('button', { name: /^Personal Access Token/ }).click();
        await page.getByLabel('GitHub Personal Access Token (classic or fine-grained)').fill('ghp_previewtoken');
        await page.getByRole('button', { name: 'Connect with GitHub PAT' }).click();
        await page.getByText('Configure Context Repository').waitFor();
        await page.getByText('Configure Context Repository').scrollIntoViewIfNeeded();
        await themedShots('storage-no-repository');

        await page.getByLabel('Repository Name').fill('team-context');
        await page.getByRole('button', { name: 'Create & Link Context Repository' }).click();
        await page.getByText("Created and linked private repository 'preview-user/team-context'").waitFor();
        await page.getByText(/This repository is clean/).waitFor();
      },
    ],
  ];
}
