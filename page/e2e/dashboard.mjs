// Browser tests of the dashboard, the conflict dialog, the incoming-change review and the
// restore dialog (opened from the explorer). The built page runs in preview mode, or against
// the scripted backend where the sample data has too few projects, conflicts or divergent files.
import { withScriptedBackend as withScriptedBackendIn } from './scriptedBackend.mjs';

/**
 * The tests as [name, run] pairs for the runner's loop. `open(preferences, viewport)` reloads
 * the shared page with those stored preferences, past the first-run wizard.
 */
export function dashboardTests({ page, open, themedShots, focusStaysIn, check, KEYS }) {
  const sidebarDashboard = () => page.getByRole('complementary', { name: 'Sidebar' }).getByRole('button', { name: 'Dashboard', exact: true });
  const feedback = (text) => page.getByRole('alert').filter({ hasText: text });
  const card = (name) => page.getByRole('article', { name });
  const conflictDialog = () => page.getByRole('dialog').filter({ has: page.locator('.mq-conflict__title') });

  async function showDashboard(preferences, viewport) {
    const opened = await open({ [KEYS.pinned]: 'true', ...preferences }, viewport);
    await sidebarDashboard().click();
    await page.getByRole('heading', { name: 'Developer Context Dashboard' }).waitFor();
    return opened;
  }

  const withScriptedBackend = (body) => withScriptedBackendIn(page, body);

  const scriptedCalls = (command) => page.evaluate((name) => window.__scriptedBackend.calls.filter((call) => call.command === name).map((call) => call.args), command);

  return [
    [
      'projects view: a home folder is asked about before it is tracked, by keyboard; a project too large to watch says so on its card and in its explorer (screenshots)',
      () =>
        withScriptedBackend(async () => {
          const { errors } = await open({ [KEYS.pinned]: 'true' });
          await page.getByRole('heading', { name: 'AI Context Workspace' }).waitFor();
          const docs = page.getByRole('article', { name: 'Project docs-site' });
          await docs.getByRole('status').filter({ hasText: 'too large to watch, so it is synced on demand only' }).waitFor();
          check((await docs.innerText()).includes('on demand only'), 'the card of a project too large to watch names a policy that runs');
          await docs.scrollIntoViewIfNeeded();
          await themedShots('projects-too-large-card', { narrow: true });

          const field = page.getByLabel('Project directory path');
          await field.fill('/home/dev');
          await field.press('Enter');
          const question = page.getByRole('dialog', { name: /Track this folder\?/ });
          await question.waitFor();
          const findings = await question.getByRole('listitem').allInnerTexts();
          check(findings.length === 3, `findings: ${findings.join(' | ')}`);
          check(findings[0] === 'This is your home folder: everything in it would be searched for context files.', `first: ${findings[0]}`);
          check(findings[1].startsWith('It holds more than 200,000 folders and files'), `second: ${findings[1]}`);
          check(findings[2].startsWith('It holds the folders of 6 projects, which already track those files: "api-gateway" (/home/dev/code/api-gateway)'), `third: ${findings[2]}`);
          await themedShots('projects-track-home-question', { narrow: true });
          await focusStaysIn(question, 'folder question');
          await page.keyboard.press('Escape');
          await question.waitFor({ state: 'detached' });
          check((await scriptedCalls('register_project')).length === 0, 'Escape registered the folder');
          check(await field.evaluate((element) => element === document.activeElement), 'the focus is not back on the path field after Escape');
          await themedShots('projects-after-question');

          // Asked again, and answered by keyboard alone: Tab from the dialog's start to "Track Anyway".
          await field.press('Enter');
          await question.waitFor();
          const anyway = question.getByRole('button', { name: 'Track Anyway' });
          for (let presses = 0; presses < 6 && !(await anyway.evaluate((element) => element === document.activeElement)); presses += 1) await page.keyboard.press('Tab');
          await page.keyboard.press('Enter');
          await question.waitFor({ state: 'detached' });
          await page.getByRole('heading', { name: 'dev', level: 1 }).waitFor();
          const registered = await scriptedCalls('register_project');
          check(registered.length === 1 && registered[0].localPath === '/home/dev', `registered: ${JSON.stringify(registered)}`);

          await page.getByTitle('Back to all projects').click();
          await docs.getByRole('button', { name: 'Context Explorer →' }).click();
          await page.getByRole('heading', { name: 'docs-site', level: 1 }).waitFor();
          await page.getByText('Not Watched:').waitFor();
          const policy = page.getByRole('combobox', { name: 'Sync policy' });
          check(await policy.isDisabled(), 'the policy of a project too large to watch can be chosen');
          check((await policy.inputValue()) === 'on_demand', `policy shown: ${await policy.inputValue()}`);
          await themedShots('explorer-too-large', { narrow: true });
          check(errors.length === 0, `page errors: ${errors.join(' | ')}`);
        }),
    ],
    [
      'dashboard: projects in six states, Sync All halting at a conflict with a deleted side (screenshots)',
      () =>
        withScriptedBackend(async () => {
          const { errors } = await showDashboard({});
          const expected = [
            ['api-gateway', 'Conflict (3)'],
            ['web-client', '2 Pending Push'],
            ['docs-site', 'Synced'],
            ['mobile-app', 'Paused'],
            ['legacy-tools', 'Sync Disabled'],
            ['new-service', 'Not Synced Yet'],
          ];
          for (const [name, badge] of expected) await card(name).locator('.mq-sync-badge', { hasText: badge }).waitFor();
          check(await card('legacy-tools').getByRole('button', { name: 'Sync' }).isDisabled(), 'a project with sync disabled offers Sync');
          await card('docs-site').getByRole('status').filter({ hasText: 'too large to watch, so it is synced on demand only' }).waitFor();
          await page.getByText("Conflict detected in 3 files for 'api-gateway'").waitFor();

          await page.getByRole('button', { name: 'Sync All' }).click();
          const dialog = conflictDialog();
          await dialog.waitFor();
          await feedback("Sync halted: 3 conflict(s) detected in 'api-gateway'. Please resolve to continue.").waitFor();
          await dialog.getByText('Run `npm test` before pushing.').waitFor();
          const pills = await dialog.getByRole('group', { name: 'Conflicted files' }).getByRole('button').allTextContents();
          check(pills.join('|') === '#1 AGENTS.md|#2 security.mdc|#3 CLAUDE.md', `pills: ${pills.join('|')}`);
          await dialog.getByRole('button', { name: '#2 security.mdc' }).click();
          await dialog.getByText('(File deleted in the store)').waitFor();
          await dialog.getByText('<script>alert(1)</script> stays text').waitFor();
          check((await dialog.locator('.mq-conflict__title').innerText()).startsWith('Conflict Resolution (2 of 3):'), 'title of the second file');
          await themedShots('conflict-dialog-deleted-side');
          await dialog.getByRole('button', { name: '#1 AGENTS.md' }).click();
          await dialog.getByText('Never commit secrets.').waitFor();
          await themedShots('conflict-dialog-split-diff', { narrow: true });

          await dialog.getByRole('button', { name: 'Cancel' }).click();
          await dialog.waitFor({ state: 'detached' });
          await feedback('Sync halted: 3 conflict(s)').waitFor();
          // Sync All went disabled while the queue ran: the focus comes back to it, not to the body.
          const syncAll = await page.getByRole('button', { name: 'Sync All' }).elementHandle();
          await page.waitForFunction((button) => document.activeElement === button, syncAll);
          // Tall enough to show every card at once.
          await page.setViewportSize({ width: 1080, height: 1150 });
          await themedShots('dashboard-states-halted', { narrow: true });
          check(errors.length === 0, `page errors: ${errors.join(' | ')}`);
        }),
    ],
    [
      'conflict dialog: resolving three files one by one lets Sync All go on, focus stays in the dialog',
      () =>
        withScriptedBackend(async () => {
          await showDashboard({});
          await page.getByRole('button', { name: 'Sync All' }).click();
          const dialog = conflictDialog();
          await dialog.getByText('Run `npm test` before pushing.').waitFor();
          await focusStaysIn(dialog, 'conflict dialog');

          await dialog.getByRole('button', { name: 'Keep Local (1/3)' }).click();
          await dialog.getByRole('button', { name: 'Keep Remote (1/2)' }).waitFor();
          await dialog.getByText('(File deleted in the store)').waitFor();
          await dialog.getByRole('button', { name: 'Keep Remote (1/2)' }).click();
          await dialog.getByRole('button', { name: 'Keep Remote (Download)' }).waitFor();
          await dialog.getByText('Ask before refactoring.').waitFor();
          await dialog.getByRole('button', { name: 'Keep Remote (Download)' }).click();
          await dialog.waitFor({ state: 'detached' });
          await feedback('Successfully synced all 6 projects.').waitFor();

          const resolved = (await scriptedCalls('resolve_project_conflict')).map((args) => `${args.relativePath}:${args.choice.type}`);
          check(resolved.join('|') === 'AGENTS.md:keep_local|.cursor/rules/security.mdc:keep_remote|CLAUDE.md:keep_remote', `resolved: ${resolved.join('|')}`);
          const synced = (await scriptedCalls('sync_project_to_remote')).map((args) => `${args.projectId}:${args.customCommitMsg}`);
          check(synced.slice(0, 3).join('|') === 'p-api:manual_sync_all|p-api:manual_sync|p-web:manual_sync_all', `syncs: ${synced.join('|')}`);
          check(synced.length === 7, `${synced.length} syncs`);
          await card('api-gateway').locator('.mq-sync-badge', { hasText: 'Synced' }).waitFor();
        }),
    ],
    [
      'preview: Sync All halts at the sample conflict; the incoming review deletes two files only after confirming them',
      async () => {
        const { errors } = await showDashboard({});
        await page.getByRole('button', { name: 'Sync All' }).click();
        const dialog = conflictDialog();
        await dialog.getByText('Spaces (two) for indentation.').waitFor();
        await feedback("Sync halted: 1 conflict(s) detected in 'marrowquill-docs'. Please resolve to continue.").waitFor();
        await dialog.getByRole('button', { name: 'Keep Remote (Download)' }).click();
        await dialog.waitFor({ state: 'detached' });
        // The sync that follows the resolution meets the sample's incoming changes: their review
        // opens at once, in place of a success the run has not reached.
        const review = page.getByRole('dialog', { name: /Incoming Remote Changes & Reconciliation — marrowquill-docs/ });
        await review.waitFor();
        await feedback("Remote updates detected in 'marrowquill-docs'. Please review to continue.").waitFor();
        await review.getByText('Files Affected (2 files)').waitFor();
        await focusStaysIn(review, 'incoming changes review');
        await review.getByText('Custom Per-File Decisions (Restore, Delete, or Keep Remote)').click();
        for (const path of ['.github/copilot-instructions.md', '.claude/commands/review.md']) {
          await review.getByRole('combobox', { name: `Decision for ${path}` }).selectOption('delete_from_both');
        }
        await themedShots('incoming-per-file');
        await review.getByRole('button', { name: 'Apply (2 Deletions)' }).click();

        const confirm = page.getByRole('dialog', { name: /Confirm Destructive Deletion/ });
        await confirm.waitFor();
        await review.waitFor({ state: 'hidden' });
        const listed = await confirm.getByRole('list', { name: 'Paths to delete' }).getByRole('listitem').allInnerTexts();
        check(listed.join('|') === '.github/copilot-instructions.md|.claude/commands/review.md', `listed: ${listed.join('|')}`);
        await confirm.getByText('2 file(s)').waitFor();
        await themedShots('incoming-confirm-deletion');
        await confirm.getByRole('button', { name: 'Confirm & Delete from Both' }).click();
        // Reviewed, the halted Sync All goes on to its end.
        await feedback('Successfully synced all 3 projects.').waitFor();
        check((await page.getByRole('dialog').count()) === 0, 'a dialog is still open');
        check(errors.length === 0, `page errors: ${errors.join(' | ')}`);
      },
    ],
    [
      'a local folder as the store: named so, with its path, on the dashboard, the storage view and diagnostics (screenshots)',
      () =>
        withScriptedBackend(async () => {
          const { errors } = await showDashboard({ 'mq-e2e-store': 'local-folder' });
          const store = page.locator('.mq-dash-metric').filter({ hasText: 'Cloud Storage' });
          await store.getByText('LOCAL FOLDER', { exact: true }).waitFor();
          await store.getByText('Connected & Active').waitFor();
          await themedShots('dashboard-local-folder');

          await page.getByRole('complementary', { name: 'Sidebar' }).getByRole('button', { name: 'Cloud Storage', exact: true }).click();
          const panel = page.getByRole('region', { name: 'Local folder Storage Provider' });
          await panel.getByText('/mnt/team-share/marrowquill-store').waitFor();
          await page.getByRole('button', { name: 'Local folder: ● Active Sync' }).waitFor();
          check((await panel.getByRole('button', { name: 'Start GitHub Device Flow' }).count()) === 0, 'the GitHub sign-in shows beside a connected local folder');
          check((await page.getByText(/iCloud/).count()) === 0, 'the local folder is named iCloud Drive');
          await themedShots('storage-local-folder', { narrow: true });

          await page.getByRole('complementary', { name: 'Sidebar' }).getByRole('button', { name: 'Diagnostics & Recovery', exact: true }).click();
          await page.getByRole('heading', { name: 'System Health & Diagnostics' }).waitFor();
          await page.getByText('LOCAL FOLDER', { exact: true }).waitFor();
          await page.getByText('CONNECTED', { exact: true }).waitFor();
          check((await page.getByText('UNAVAILABLE (macOS Only)').count()) === 0, 'diagnostics call the folder in use unavailable');
          await themedShots('diagnostics-local-folder', { narrow: true });
          await page.getByText('Build Configuration', { exact: true }).evaluate((element) => element.scrollIntoView({ block: 'start' }));
          await themedShots('diagnostics-local-folder-build');
          check(errors.length === 0, `page errors: ${errors.join(' | ')}`);
        }),
    ],
    [
      'a local folder that cannot be reached: said so with its path, checked again on request, no sign-in offered (screenshots)',
      () =>
        withScriptedBackend(async () => {
          const { errors } = await showDashboard({ 'mq-e2e-store': 'local-folder-missing' });
          const banner = page.getByRole('alert').filter({ hasText: 'Storage Folder Not Reachable:' });
          await banner.getByText('The local folder /mnt/team-share/marrowquill-store cannot be reached', { exact: false }).waitFor();
          check(!/authenticat/i.test(await banner.innerText()), `the banner asks for a sign-in: ${await banner.innerText()}`);
          await page.locator('.mq-dash-metric').filter({ hasText: 'Cloud Storage' }).getByText('⚠️ Folder not reachable').waitFor();
          // A sync would only fail with the folder's error: the buttons are held, and say why.
          const held = [page.getByRole('button', { name: 'Sync All' }), card('api-gateway').getByRole('button', { name: 'Sync', exact: true })];
          for (const button of held) {
            check(await button.isDisabled(), 'a Sync button is offered while the store folder cannot be reached');
            const title = await button.getAttribute('title');
            check(title?.startsWith("Cannot sync now: The storage folder '/mnt/team-share/marrowquill-store' does not exist"), `its reason: ${title}`);
          }
          const checks = async () => (await page.evaluate(() => window.__scriptedBackend.calls.filter((call) => call.command === 'get_icloud_connection_health').length));
          const before = await checks();
          await banner.getByRole('button', { name: 'Check Again' }).focus();
          await page.keyboard.press('Enter');
          await page.waitForFunction((count) => window.__scriptedBackend.calls.filter((call) => call.command === 'get_icloud_connection_health').length > count, before);
          await themedShots('dashboard-local-folder-unreachable', { narrow: true });

          await banner.getByRole('button', { name: 'Open Cloud Storage →' }).click();
          const panel = page.getByRole('region', { name: 'Local folder Storage Provider' });
          await page.getByRole('button', { name: 'Local folder: ⚠️ Not reachable' }).waitFor();
          await panel.getByText('does not exist or is not a folder', { exact: false }).waitFor();
          check((await panel.getByRole('region', { name: /Re-authenticate/ }).count()) === 0, 'a sign-in is offered for a local folder');
          await themedShots('storage-local-folder-unreachable', { narrow: true });

          // Diagnostics say what the check found, not only that the connection is the active one.
          await page.getByRole('complementary', { name: 'Sidebar' }).getByRole('button', { name: 'Diagnostics & Recovery', exact: true }).click();
          const providers = page.locator('.mqs-diag__provider');
          await providers.getByText('Offline', { exact: true }).waitFor();
          await providers.getByText('Status: disconnected', { exact: false }).waitFor();
          await providers.getByText('does not exist or is not a folder', { exact: false }).waitFor();
          await page.getByText('0 connected', { exact: true }).waitFor();
          await themedShots('diagnostics-local-folder-unreachable');
          // The build configuration's row of the folder says what the check found too.
          const config = page.locator('.mqs-diag__config').filter({ hasText: 'LOCAL FOLDER' });
          await config.getByText('NOT REACHABLE', { exact: true }).waitFor();
          check((await page.getByText('CONNECTED', { exact: true }).count()) === 0, 'diagnostics call the folder that cannot be reached connected');
          await page.getByText('Build Configuration', { exact: true }).evaluate((element) => element.scrollIntoView({ block: 'start' }));
          await themedShots('diagnostics-local-folder-unreachable-build');

          // The explorer does not read the store it could not check as holding nothing for review.
          await page.getByRole('complementary', { name: 'Sidebar' }).getByRole('button', { name: 'Context Explorer', exact: true }).click();
          await page.getByRole('heading', { name: 'api-gateway', level: 1 }).waitFor();
          const unread = page.getByRole('alert').filter({ hasText: 'Could not check the store:' });
          await unread.getByText('does not exist or is not a folder', { exact: false }).waitFor();
          check((await page.getByText(/wait for your review\./).count()) === 0, 'the explorer says files wait for review');
          await themedShots('explorer-store-unread', { narrow: true });
          check(errors.length === 0, `page errors: ${errors.join(' | ')}`);
        }),
    ],
    [
      'a recent activity that cannot be read says why in its panel (screenshots)',
      () =>
        withScriptedBackend(async () => {
          const { errors } = await showDashboard({ 'mq-e2e-activity': 'unreadable' });
          const panel = page.locator('section').filter({ has: page.getByRole('heading', { name: 'Recent Activity' }) });
          await panel.getByRole('alert').filter({ hasText: 'Recent activity could not be loaded: database is locked' }).waitFor();
          check((await panel.getByText('No recent synchronization activity recorded yet.').count()) === 0, 'a history that could not be read is called empty');
          await panel.scrollIntoViewIfNeeded();
          await themedShots('dashboard-activity-unreadable', { narrow: true });
          // The failure is logged as well; nothing else may be.
          const others = errors.filter((line) => !line.startsWith('Failed to load dashboard metrics:'));
          check(others.length === 0, `page errors: ${others.join(' | ')}`);
        }),
    ],
    [
      'activity: the status filter offers Warning, reached by keyboard, and keeps the warning row, shown amber (screenshots)',
      () =>
        withScriptedBackend(async () => {
          const { errors } = await open({ [KEYS.pinned]: 'true' });
          await page.getByRole('complementary', { name: 'Sidebar' }).getByRole('button', { name: 'Activity History', exact: true }).click();
          await page.getByRole('heading', { name: 'Activity & Sync History' }).waitFor();
          const status = page.getByRole('combobox', { name: 'Status:' });
          const options = await status.locator('option').allTextContents();
          check(options.join('|') === 'All Statuses|Success|Warning|Conflict|Failed|In Progress', `status options: ${options.join('|')}`);
          // From the project filter, Tab reaches the status filter.
          await page.getByRole('combobox', { name: 'Project:' }).focus();
          await page.keyboard.press('Tab');
          check(await status.evaluate((element) => element === document.activeElement), 'Tab from the project filter does not reach the status filter');
          await status.selectOption('warning');
          const rows = page.locator('tbody tr');
          await rows.first().getByText('AGENTS.md is 3.0 MiB', { exact: false }).waitFor();
          check((await rows.count()) === 1, `${await rows.count()} rows under Warning`);
          const badge = rows.first().locator('.mq-badge--activity');
          check((await badge.innerText()) === 'Warning', `badge: ${await badge.innerText()}`);
          const [badgeColour, textColour] = await badge.evaluate((element) => [getComputedStyle(element).color, getComputedStyle(element.closest('td') ?? document.body).color]);
          check(badgeColour !== textColour, `the Warning badge has the text's colour: ${badgeColour}`);
          await themedShots('activity-warning', { narrow: true });
          check(errors.length === 0, `page errors: ${errors.join(' | ')}`);
        }),
    ],
    [
      'storage: the probe of a store this device has not pulled every project from is never "up to date" (screenshots)',
      () =>
        withScriptedBackend(async () => {
          const { errors } = await open({ [KEYS.pinned]: 'true' });
          await page.getByRole('complementary', { name: 'Sidebar' }).getByRole('button', { name: 'Cloud Storage', exact: true }).click();
          const banner = page.locator('[data-probe-banner]');
          await banner.getByText('📦 Existing Context Found:').waitFor();
          check(!/up to date/i.test(await banner.innerText()), `the probe says up to date: ${await banner.innerText()}`);
          await banner.getByRole('button', { name: 'Pull & Restore Context' }).waitFor();
          await banner.scrollIntoViewIfNeeded();
          await themedShots('storage-probe-not-pulled', { narrow: true });
          check(errors.length === 0, `page errors: ${errors.join(' | ')}`);
        }),
    ],
    [
      'restore dialog from the explorer: divergent rows with their strategies, restored with the one changed, after the running sync (screenshots)',
      () =>
        withScriptedBackend(async () => {
          const dialog = page.getByRole('dialog', { name: /Restore AI Context from Cloud/ });
          await open({ [KEYS.pinned]: 'true' });
          await page.getByRole('complementary', { name: 'Sidebar' }).getByRole('button', { name: 'Context Explorer', exact: true }).click();
          await page.getByRole('heading', { name: 'api-gateway', level: 1 }).waitFor();
          await page.getByRole('button', { name: 'Restore Context' }).click();
          await dialog.getByText('Divergent (Collision)').first().waitFor();
          await dialog.getByText('2 file(s) exist locally with different content.', { exact: false }).waitFor();
          await themedShots('restore-divergent');
          await focusStaysIn(dialog, 'restore dialog');
          await dialog.getByRole('combobox', { name: 'Action for AGENTS.md' }).selectOption('overwrite');
          // A sync of the project runs: the restore waits for it, and says so until it ends.
          await page.evaluate(() => {
            window.__scriptedBackend.hold('execute_project_restore');
            window.__scriptedBackend.emitSyncEvent('syncStarted', 'p-api');
          });
          await dialog.getByRole('button', { name: 'Restore Context Now' }).click();
          const waiting = dialog.getByRole('status').filter({ hasText: 'Waiting for the running sync to finish…' });
          await waiting.waitFor();
          await themedShots('restore-waiting-for-sync');
          await page.evaluate(() => window.__scriptedBackend.emitSyncEvent('syncCompleted', 'p-api'));
          await waiting.waitFor({ state: 'detached' });
          await page.evaluate(() => window.__scriptedBackend.release('execute_project_restore'));
          await dialog.waitFor({ state: 'detached' });
          await page.getByText('✓ Restore completed successfully').waitFor();
          const [sent] = await scriptedCalls('execute_project_restore');
          const expected = { projectId: 'p-api', options: { overwriteDivergent: false, strategies: { 'AGENTS.md': 'overwrite', '.cursor/rules/style.mdc': 'backup_local' } } };
          check(JSON.stringify(sent) === JSON.stringify(expected), `sent: ${JSON.stringify(sent)}`);
        }),
    ],
  ];
}
