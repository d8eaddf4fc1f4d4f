// Browser tests that a dialog hands the keyboard focus back when it closes: to the control
// that opened it, also when that control went disabled while its run went on (which drops its
// focus to the page's body), or, when the control is gone, to the one that took its place.
// Where a run must be seen going on, the scripted backend holds its command back until the
// control has gone disabled. One row per dialog and way of closing it.
import { withScriptedBackend } from './scriptedBackend.mjs';

export function focusReturnTests({ page, open, check, KEYS }) {
  const PINNED = { [KEYS.pinned]: 'true' };
  const sidebar = (label) => page.getByRole('complementary', { name: 'Sidebar' }).getByRole('button', { name: label, exact: true });
  const backend = (method, ...args) => page.evaluate(([name, values]) => window.__scriptedBackend[name](...values), [method, args]);
  const card = (name) => page.getByRole('article', { name });
  const review = () => page.getByRole('dialog', { name: /Incoming Remote Changes & Reconciliation/ });
  const conflict = () => page.getByRole('dialog').filter({ has: page.locator('.mq-conflict__title') });

  /** Settles once the dialogs have gone and their motion has ended. */
  const dialogsGone = () => page.waitForFunction(() => document.querySelector('.ant-modal-wrap, [class*="ant-zoom-"], [class*="ant-fade-"]') === null);
  const focusedText = () => page.evaluate(() => `${document.activeElement?.tagName.toLowerCase()}: ${(document.activeElement?.getAttribute('aria-label') || document.activeElement?.textContent || '').trim().slice(0, 60)}`);
  /** Waits until `target` holds the focus; a failure names where the focus is instead. */
  async function focusIsOn(target, what) {
    const handle = await target.elementHandle();
    try {
      await page.waitForFunction((element) => document.activeElement === element, handle, { timeout: 60_000 });
    } catch {
      check(false, `${what}: the focus is on ${await focusedText()}`);
    }
  }
  /** Enter on the control, with its command held back until the control has gone disabled and lost its focus. */
  async function pressHeld(control, command) {
    await backend('hold', command);
    await control.focus();
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.activeElement === document.body || document.activeElement === null);
    await backend('release', command);
  }
  async function pressOn(control) {
    await control.focus();
    await page.keyboard.press('Enter');
  }

  const onDashboard = async () => {
    await open(PINNED);
    await sidebar('Dashboard').click();
    await page.getByRole('heading', { name: 'Developer Context Dashboard' }).waitFor();
  };
  const inExplorerOf = async (name) => {
    await onDashboard();
    await card(name).getByRole('button', { name: 'Context Explorer →' }).click();
    await page.getByRole('heading', { name, level: 1 }).waitFor();
  };

  const scripted = [
    [
      'dashboard: a project whose Sync went disabled while it ran gets the focus back from its review, closed with Escape',
      async () => {
        await onDashboard();
        await backend('awaitReview', 'p-new', ['AGENTS.md', 'CLAUDE.md']);
        const sync = card('new-service').getByRole('button', { name: 'Sync', exact: true });
        await pressHeld(sync, 'sync_project_to_remote');
        await review().getByText('Files Affected (2 files)').waitFor();
        await page.keyboard.press('Escape');
        await dialogsGone();
        await focusIsOn(sync, 'after Escape');
      },
    ],
    [
      'dashboard: the review applied, the focus waits for the project\'s Sync to be enabled again',
      async () => {
        await onDashboard();
        await backend('awaitReview', 'p-new', ['AGENTS.md']);
        const sync = card('new-service').getByRole('button', { name: 'Sync', exact: true });
        await pressHeld(sync, 'sync_project_to_remote');
        await review().waitFor();
        await backend('hold', 'apply_remote_preview_to_disk');
        await pressOn(review().getByRole('button', { name: 'Apply Selection' }));
        await page.getByRole('button', { name: 'Sync All' }).waitFor();
        await backend('release', 'apply_remote_preview_to_disk');
        await dialogsGone();
        await focusIsOn(sync, 'after applying');
      },
    ],
    [
      'dashboard: Recent Activity\'s Resolve gets the focus back from the conflict dialog closed with Escape',
      async () => {
        await onDashboard();
        const resolve = page.getByRole('button', { name: 'Resolve' }).first();
        await pressOn(resolve);
        await conflict().getByText('Run `npm test` before pushing.').waitFor();
        await page.keyboard.press('Escape');
        await dialogsGone();
        await focusIsOn(resolve, 'after Escape');
      },
    ],
    [
      'explorer: Sync to Remote, gone disabled while it ran, gets the focus back from its review, closed with Escape',
      async () => {
        await inExplorerOf('new-service');
        await backend('awaitReview', 'p-new', ['AGENTS.md']);
        const sync = page.getByRole('button', { name: 'Sync to Remote' });
        await pressHeld(sync, 'sync_project_to_remote');
        await review().waitFor();
        await page.keyboard.press('Escape');
        await dialogsGone();
        await focusIsOn(sync, 'after Escape');
      },
    ],
    [
      'explorer: Restore Context gets the focus back from the restore, done',
      async () => {
        await inExplorerOf('new-service');
        const restore = page.getByRole('button', { name: 'Restore Context' });
        await pressOn(restore);
        const dialog = page.getByRole('dialog', { name: /Restore AI Context from Cloud/ });
        await backend('hold', 'execute_project_restore');
        await pressOn(dialog.getByRole('button', { name: 'Restore Context Now' }));
        await page.waitForFunction(() => document.activeElement === document.body || document.activeElement === null);
        await backend('release', 'execute_project_restore');
        await page.getByText('✓ Restore completed successfully').waitFor();
        await dialogsGone();
        await focusIsOn(restore, 'after restoring');
      },
    ],
    [
      'activity: the conflicts of a row resolved, its Resolve Conflicts gone, the focus goes to the activity records',
      async () => {
        await open(PINNED);
        await sidebar('Activity History').click();
        await pressOn(page.getByRole('button', { name: 'Resolve Conflicts' }));
        await conflict().getByText('Run `npm test` before pushing.').waitFor();
        await pressOn(conflict().getByRole('button', { name: 'Accept All Local (3)' }));
        await dialogsGone();
        await page.getByText("Conflict detected in 3 files for 'api-gateway'").waitFor();
        check((await page.getByRole('button', { name: 'Resolve Conflicts' }).count()) === 0, 'a resolved row still offers Resolve Conflicts');
        await focusIsOn(page.getByRole('region', { name: 'Activity records' }), 'after resolving');
      },
    ],
    [
      'activity: the history cleared, Clear History disabled, the focus goes to the activity records',
      async () => {
        await open(PINNED);
        await sidebar('Activity History').click();
        await pressOn(page.getByRole('button', { name: 'Clear History' }));
        await pressOn(page.getByRole('dialog').getByRole('button', { name: 'Yes, Clear All' }));
        await page.getByText('Activity history cleared successfully.').waitFor();
        await dialogsGone();
        await focusIsOn(page.getByRole('region', { name: 'Activity records' }), 'after clearing');
      },
    ],
    [
      'projects: a removed project\'s card gone, the focus goes to the card that took its place',
      async () => {
        await open(PINNED);
        await page.getByRole('heading', { name: 'AI Context Workspace' }).waitFor();
        await pressOn(page.getByRole('button', { name: 'Remove project web-client' }));
        await pressOn(page.getByRole('dialog').getByRole('button', { name: 'Remove Project' }));
        await dialogsGone();
        await focusIsOn(card('Project docs-site'), 'after removing');
        // Cancelled, the removal gives the focus back to the control that asked for it.
        const remove = page.getByRole('button', { name: 'Remove project docs-site' });
        await pressOn(remove);
        await page.getByRole('dialog').getByRole('button', { name: 'Cancel' }).waitFor();
        await page.keyboard.press('Escape');
        await dialogsGone();
        await focusIsOn(remove, 'after cancelling');
      },
    ],
    [
      'storage: signed out, Sign Out gone, the focus goes to the chosen provider',
      async () => {
        await open(PINNED);
        await sidebar('Cloud Storage').click();
        await pressOn(page.getByRole('button', { name: 'Sign Out' }));
        await pressOn(page.getByRole('dialog').getByRole('button', { name: 'Confirm Sign Out' }));
        await dialogsGone();
        await page.getByRole('button', { name: 'Start GitHub Device Flow' }).waitFor();
        await focusIsOn(page.locator('.mq-storage-card[aria-pressed="true"]'), 'after signing out');
      },
    ],
  ].map(([name, run]) => [name, () => withScriptedBackend(page, run)]);

  const preview = [
    [
      'explorer: the open file deleted, its inspector gone, the focus goes to the tree',
      async () => {
        await open(PINNED);
        await sidebar('Context Explorer').click();
        await page.getByRole('heading', { name: 'marrowquill-docs', level: 1 }).waitFor();
        await pressOn(page.getByRole('button', { name: 'Delete from Project' }));
        await pressOn(page.getByRole('dialog').getByRole('button', { name: 'Delete Permanently' }));
        await dialogsGone();
        const tree = page.getByRole('tree', { name: 'Context files' });
        const handle = await tree.elementHandle();
        await page.waitForFunction((element) => element.contains(document.activeElement), handle, { timeout: 60_000 }).catch(async () => check(false, `after deleting: the focus is on ${await focusedText()}`));
      },
    ],
  ];

  return [...scripted, ...preview].map(([name, run]) => [`focus comes back: ${name}`, run]);
}
