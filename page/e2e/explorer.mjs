// Browser scenarios of the context explorer, the file viewer and inspector, the copy dialogs
// and the activity history, in preview mode, with screenshots in both themes.

const PINNED = { marrowquill_sidebar_pinned: 'true' };
const SCRIPTED_BRIDGE_KEY = 'mq-e2e-scripted-bridge';

/**
 * Two workspaces the preview's sample data cannot show run against a small scripted bridge
 * installed before the page script, only while its key is stored: a cloud-only workspace
 * without any storage connection ("cloud-only"; the sample always has a connection), and a
 * second device's folder whose files all wait in the store for the review ("waiting-review").
 */
function installScriptedBridge(key) {
  const mode = window.localStorage.getItem(key);
  if (mode !== 'cloud-only' && mode !== 'waiting-review') return;
  const waiting = mode === 'waiting-review';
  const project = {
    id: 'cloud-ws',
    name: 'team-agents',
    canonicalIdentity: 'github.com/preview-org/team-agents',
    localPath: waiting ? '/home/dev/code/team-agents' : null,
    storageConnectionId: waiting ? 'conn-gh' : null,
    syncPolicy: { type: 'manual' },
    syncEnabled: true,
    pausedUntil: null,
    remoteIngestPolicy: 'prompt_always',
    createdAt: '2026-12-05T08:30:00Z',
    updatedAt: '2026-12-05T08:30:00Z',
  };
  const answers = {
    get_app_info: { name: 'Marrowquill', version: '0.1.17', deviceId: 'e2e-device-0001', dataDir: '/tmp/mq' },
    get_database_status: { isConnected: true, schemaVersion: 8, dbPath: '/tmp/mq/marrowquill.db' },
    list_projects: [project],
    get_network_state: 'online',
    get_onboarding_version: 1,
    get_active_storage_connection: waiting
      ? { id: 'conn-gh', providerType: 'github', accountName: 'preview-user', destinationPath: 'preview-user/marrowquill-context', isActive: true, createdAt: '2026-12-05T08:30:00Z', updatedAt: '2026-12-05T08:30:00Z' }
      : null,
    get_github_connection_health: { state: 'healthy', message: 'Connected', latencyMs: 40 },
    preview_project_sync: {
      projectId: project.id,
      downloads: ['AGENTS.md', 'CLAUDE.md', 'GEMINI.md', '.cursor/rules/style.mdc', '.agents/skills/triage.md'].map((relativePath) => ({
        relativePath,
        remoteHash: 'e5'.repeat(32),
        baseHash: null,
        remoteVersionId: 'c0ffee1',
        sizeBytes: 512,
      })),
      localDeletions: [],
      conflicts: [],
    },
    list_shortcut_settings: [
      { id: 's1', actionId: 'app.open_explorer', name: 'Open Context Explorer', description: '', keyCombination: 'CommandOrControl+Shift+A', defaultKey: 'CommandOrControl+Shift+A', scope: 'app', supportedScopes: ['app'], isEnabled: true, isDestructive: false, registrationStatus: 'not_registered', registrationError: null, updatedAt: null },
    ],
    get_canonical_sync_state: { projectId: project.id, overallStatus: 'synced', items: [], pendingPushCount: 0, pendingPullCount: 0, conflictCount: 0 },
    get_project_sync_status: { projectId: project.id, syncEnabled: true, isPaused: false, pausedUntil: null, remainingPauseSeconds: null, syncPolicy: { type: 'manual' }, networkState: 'online', consecutiveFailures: 0, nextRetryAt: null, pendingChangesCount: 0, lastSyncAt: null },
    scan_project_context: { projectRoot: '', resources: [], excludedSecrets: [], skippedSymlinks: [], warnings: [], totalFiles: 0, totalBytes: 0 },
    'plugin:event|listen': 1,
  };
  let nextCallback = 1;
  window.__MARROWQUILL_BRIDGE__ = {
    invoke: async (command) => (command in answers ? answers[command] : null),
    transformCallback: () => nextCallback++,
    unregisterCallback: () => undefined,
  };
}

export function explorerTests({ page, open, themedShots, focusStaysIn, check }) {
  const explorer = async () => {
    const opened = await open(PINNED);
    await page.getByRole('complementary', { name: 'Sidebar' }).getByRole('button', { name: 'Context Explorer', exact: true }).click();
    await page.getByRole('heading', { name: 'marrowquill-docs', level: 1 }).waitFor();
    await viewerHeading('AGENTS.md').waitFor();
    return opened;
  };
  /** Runs `body` in the explorer of the scripted bridge's workspace (`mode`), and preview mode again afterwards. */
  const withScriptedBridge = async (mode, body) => {
    const script = await page.addInitScript(installScriptedBridge, SCRIPTED_BRIDGE_KEY);
    try {
      await page.evaluate(
        ([key, value]) => {
          window.localStorage.clear();
          window.localStorage.setItem(key, value);
          window.localStorage.setItem('marrowquill_sidebar_pinned', 'true');
        },
        [SCRIPTED_BRIDGE_KEY, mode],
      );
      await page.setViewportSize({ width: 1080, height: 720 });
      await page.reload({ waitUntil: 'domcontentloaded' });
      await page.getByLabel('Status bar').waitFor();
      await page.keyboard.press('Control+Shift+A');
      await body();
    } finally {
      await script.dispose();
    }
  };
  const viewer = () => page.getByRole('region', { name: 'File viewer' });
  const viewerHeading = (name) => viewer().getByRole('heading', { name, exact: true, level: 2 });
  const tree = () => page.getByRole('tree', { name: 'Context files' });
  const treeFile = (name) => tree().getByRole('treeitem').filter({ hasText: name }).first();
  const dialog = (name) => page.getByRole('dialog', { name });
  /** The header's controls sit in one row: none starts below the first. */
  const controlsInOneRow = async () => {
    const tops = await page.locator('.mq-explorer__controls > *').evaluateAll((controls) => controls.map((control) => Math.round(control.getBoundingClientRect().top)));
    check(tops.length > 0 && tops.every((top) => top === tops[0]), `the header's controls wrap: tops ${tops.join(', ')}`);
    // A label that changes ("Syncing...") keeps the width of the widest it takes.
    const reserved = await page.getByRole('button', { name: 'Sync to Remote' }).locator('.mq-stable-label__reserve').allTextContents();
    check(reserved.includes('Syncing...'), 'the sync button keeps room for "Syncing..."');
  };
  /** The policy select is wide enough for each of its options' words, none cut at its edge. */
  const policyOptionsFit = async () => {
    const cut = await page.getByRole('combobox', { name: 'Sync policy' }).evaluate((select) => {
      const style = getComputedStyle(select);
      const context = document.createElement('canvas').getContext('2d');
      context.font = style.font;
      // The room for the words: the box less its padding and the drop-down arrow.
      const room = select.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight) - 16;
      return [...select.options].filter((option) => context.measureText(option.text).width > room).map((option) => `${option.text} (${Math.ceil(context.measureText(option.text).width)} > ${room})`);
    });
    check(cut.length === 0, `the policy select cuts ${cut.join(', ')}`);
  };
  /** A file name in the tree keeps the room it needs before the badges beside it. */
  const nameHasRoom = async (name) => {
    const room = await treeFile(name).evaluate((row) => {
      const shown = row.querySelector('.mq-tree__name');
      const tail = row.querySelector('.mq-tree__name-tail');
      const pill = row.querySelector('.mq-pill').getBoundingClientRect();
      const badge = row.querySelector('.mq-type-badge').getBoundingClientRect();
      return {
        width: shown.getBoundingClientRect().width,
        tail: tail ? tail.getBoundingClientRect().width : 0,
        tailText: tail ? tail.textContent : '',
        // The pill stays in sight, left of the badge the row's Copy covers.
        pillShown: pill.width > 0 && pill.right <= badge.left,
      };
    });
    check(room.width >= 90 && room.tail > 0 && room.tailText.endsWith('.json') && room.pillShown, `the name '${name}' has no room: ${JSON.stringify(room)}`);
  };
  const buttonColours = (button) =>
    button.evaluate((element) => {
      const style = getComputedStyle(element);
      return { background: style.backgroundColor, color: style.color, disabled: element.disabled };
    });

  return [
    [
      'explorer: tree, Markdown preview with search highlights and the inspector (screenshots)',
      async () => {
        const { errors } = await explorer();
        check((await page.getByText('12 files').count()) === 1, 'tree count');
        const tree = page.getByRole('navigation', { name: 'Managed Context' });
        await tree.getByText('1 link left out').click();
        await tree.getByRole('list', { name: 'Links left out' }).getByText('.cursor/rules/shared-team.mdc').waitFor();
        await controlsInOneRow();
        await policyOptionsFit();
        await page.getByRole('textbox', { name: 'Search within this file' }).fill('agents');
        await viewer().getByText('1 of 3 matches').waitFor();
        await page.keyboard.press('Enter');
        await viewer().getByText('2 of 3 matches').waitFor();
        await page.locator('mark.mq-search-hit--active').waitFor();
        check((await viewer().locator('script').count()) === 0, 'file text must not become markup');
        await page.getByRole('complementary', { name: 'Context Inspector' }).getByText('Instruction', { exact: true }).waitFor();
        await themedShots('explorer-preview-search', { narrow: true });
        check(errors.length === 0, `page errors: ${errors.join(' | ')}`);
      },
    ],
    [
      'explorer: NOTES.MD opens in Source; rules show their explicit configuration',
      async () => {
        await explorer();
        await treeFile('NOTES.MD').click();
        await viewerHeading('NOTES.MD').waitFor();
        check((await viewer().getByRole('button', { name: 'Preview' }).count()) === 0, 'NOTES.MD offers no Preview');
        check((await viewer().getByRole('button', { name: 'Source', pressed: true }).count()) === 1, 'NOTES.MD opens in Source');
        await treeFile('lint.mdc').click();
        await page.getByText('Explicit Configuration').waitFor();
      },
    ],
    [
      'explorer: Edit mode with unsaved changes, the unsaved dialog keeps focus, saving writes (screenshots)',
      async () => {
        await explorer();
        await viewer().getByRole('button', { name: 'Edit' }).click();
        const save = viewer().getByRole('button', { name: 'Save' });
        const idle = await buttonColours(save);
        await themedShots('explorer-edit-clean');
        const area = page.getByRole('textbox', { name: 'File contents' });
        await area.click();
        await page.keyboard.press('Control+End');
        await page.keyboard.type('\n- Added from the browser test.');
        await viewer().getByText('● Unsaved Changes').waitFor();
        const live = await buttonColours(save);
        check(idle.background !== live.background && idle.color !== live.color, `a disabled Save must look off: ${JSON.stringify(idle)} against ${JSON.stringify(live)}`);
        await themedShots('explorer-edit-unsaved');
        await treeFile('CLAUDE.md').click();
        const unsaved = dialog('Unsaved Changes');
        await unsaved.waitFor();
        await unsaved.getByText('You have unsaved changes in').waitFor();
        await focusStaysIn(unsaved, 'unsaved changes dialog');
        await themedShots('explorer-unsaved-dialog');
        await unsaved.getByRole('button', { name: 'Keep Editing' }).click();
        await unsaved.waitFor({ state: 'detached' });
        check((await area.inputValue()).endsWith('Added from the browser test.'), 'the buffer survives Keep Editing');
        await area.focus();
        await page.keyboard.press('Control+s');
        await viewer().getByText('● Unsaved Changes').waitFor({ state: 'detached' });
        await treeFile('CLAUDE.md').click();
        await viewerHeading('CLAUDE.md').waitFor();
        check((await page.getByRole('dialog').count()) === 0, 'no question after saving');
      },
    ],
    [
      'explorer: oversized and binary panels (screenshots)',
      async () => {
        await explorer();
        await treeFile('context-export.json').click();
        await viewer().getByRole('heading', { name: 'Large File Warning (> 2 MiB)' }).waitFor();
        await viewer().getByText('This file is 3.4 MiB, exceeding the 2 MiB text preview threshold.', { exact: false }).waitFor();
        await nameHasRoom('context-export.json');
        check((await viewer().getByRole('group', { name: 'View mode' }).count()) === 0, 'no mode switch for an oversized file');
        check(await viewer().getByRole('button', { name: 'Copy File' }).isDisabled(), 'Copy File is off for an oversized file');
        await themedShots('explorer-oversized', { narrow: true });
        await nameHasRoom('context-export.json');
        await treeFile('architecture.png').click();
        await viewer().getByRole('heading', { name: 'Unsupported Format (Binary Data)' }).waitFor();
        await themedShots('explorer-binary');
      },
    ],
    [
      'explorer: copy dialog, its collision view and a copy under the proposed name (screenshots)',
      async () => {
        await explorer();
        await page.getByRole('button', { name: 'Copy to Agent Context' }).click();
        const copy = dialog('Copy to Agent Context');
        await copy.getByText('.agents/AGENTS.md').waitFor();
        await focusStaysIn(copy, 'copy dialog');
        await themedShots('explorer-copy-dialog');
        await copy.getByRole('button', { name: 'Copy Context' }).click();
        const collision = dialog('File Collision Detected');
        await collision.getByText('Existing Destination Content').waitFor();
        await themedShots('explorer-copy-collision');
        await collision.getByRole('button', { name: 'Rename File (e.g. file-copy.md)' }).click();
        const renamed = await collision.getByRole('textbox', { name: 'New Destination Path' }).inputValue();
        check(renamed === '.agents/AGENTS-copy.md', `proposed name ${renamed}`);
        await collision.getByRole('button', { name: 'Save with New Name' }).click();
        await page.getByText('✓ Successfully copied context to .agents/AGENTS-copy.md').waitFor();
        await viewerHeading('AGENTS-copy.md').waitFor();
      },
    ],
    [
      'explorer: folder copy dialog (screenshots)',
      async () => {
        await explorer();
        const folder = tree().getByRole('treeitem').filter({ hasText: '.cursor' }).first();
        await folder.hover();
        await folder.getByRole('button', { name: 'Copy' }).click();
        const copy = dialog('Copy Context Folder to Project');
        await copy.getByRole('combobox').waitFor();
        check((await copy.getByRole('textbox', { name: 'Destination Folder Name (relative):' }).inputValue()) === '.cursor', 'folder name starts as the source folder');
        await themedShots('explorer-folder-copy');
        await copy.getByRole('button', { name: 'Copy Folder Context' }).click();
        await page.getByText("✓ Successfully copied folder '.cursor' (2 files) to /home/preview/code/scratch-notes").waitFor();

        // A folder with a file that cannot be copied: the others are copied, it is named with its reason.
        const assets = tree().getByRole('treeitem').filter({ hasText: 'assets' }).first();
        await assets.hover();
        await assets.getByRole('button', { name: 'Copy' }).click();
        await copy.getByRole('button', { name: 'Copy Folder Context' }).click();
        const skipped = copy.getByRole('list', { name: 'Not copied' });
        await skipped.getByText('not a text file (binary or not UTF-8): only text is copied').waitFor();
        check((await skipped.getByText('assets/architecture.png').count()) === 1, 'the skipped file is named');
        await themedShots('explorer-folder-copy-skipped');
        await copy.getByRole('button', { name: 'Done' }).click();
        await copy.waitFor({ state: 'detached' });
      },
    ],
    [
      'explorer: pause menu, sync results and the review dialogs open from the header',
      async () => {
        await explorer();
        // By keyboard alone: each choice leaves the focus on the control that took the place of the one used.
        const focusedControl = () => page.evaluate(() => `${document.activeElement?.tagName.toLowerCase()}: ${document.activeElement?.textContent?.trim().slice(0, 40)}`);
        await page.getByRole('button', { name: 'Pause Sync ▾' }).focus();
        await page.keyboard.press('ArrowUp');
        await page.getByRole('menuitem', { name: 'Pause until manually resumed' }).waitFor();
        await page.keyboard.press('Enter');
        await page.getByText('Synchronization paused until manually resumed').waitFor();
        await page.getByText('Synchronization Paused:').waitFor();
        await page.getByText('Paused until manually resumed.').waitFor();
        check(await page.getByRole('button', { name: 'Sync to Remote' }).isDisabled(), 'no sync while paused');
        check((await focusedControl()) === 'button: Resume Sync', `after the pause the focus is on ${await focusedControl()}`);
        await page.keyboard.press('Enter');
        await page.getByText('Synchronization resumed').waitFor();
        check((await focusedControl()) === 'button: Pause Sync ▾', `after the resume the focus is on ${await focusedControl()}`);
        // Enter on Sync opens the conflict dialog; Escape leaves the conflict for later and gives the
        // focus back to Sync, which went disabled while the pass ran.
        await page.getByRole('button', { name: 'Sync to Remote' }).focus();
        await page.keyboard.press('Enter');
        const conflict = page.getByRole('dialog').filter({ has: page.locator('.mq-conflict__title') });
        await conflict.getByText('Spaces (two) for indentation.').first().waitFor();
        await page.keyboard.press('Escape');
        await conflict.waitFor({ state: 'detached' });
        const sync = await page.getByRole('button', { name: 'Sync to Remote' }).elementHandle();
        await page.waitForFunction((button) => document.activeElement === button, sync);
        // Left for later, it is still offered: the notice opens the dialog again, the tree marks the file.
        const notice = page.getByRole('alert').filter({ hasText: '⚡ Remote conflict detected on 1 file(s). Resolution required.' });
        await treeFile('style.mdc').getByText('Conflict', { exact: true }).waitFor();
        await themedShots('explorer-conflict-left', { narrow: true });
        await notice.getByRole('button', { name: 'Resolve…' }).focus();
        await page.keyboard.press('Enter');
        await conflict.getByText('Spaces (two) for indentation.').first().waitFor();
        await page.keyboard.press('Escape');
        await conflict.waitFor({ state: 'detached' });
        check((await focusedControl()) === 'button: Resolve…', `after closing the reopened dialog the focus is on ${await focusedControl()}`);
      },
    ],
    [
      'explorer: a cloud-only workspace without a storage connection shows the connection panel (screenshots)',
      async () => {
        await withScriptedBridge('cloud-only', async () => {
          await page.getByRole('heading', { name: 'Cloud Storage Connection Required' }).waitFor();
          check((await page.getByRole('tree').count()) === 0, 'no tree without a connection');
          await themedShots('explorer-cloud-only');
        });
      },
    ],
    [
      'explorer: files that wait in the store for the review are named where the files would be (screenshots)',
      async () => {
        await withScriptedBridge('waiting-review', async () => {
          const notice = page.getByRole('alert').filter({ hasText: '5 files in the store wait for your review.' });
          await notice.waitFor();
          await page.getByText('No context files on this device yet: the files in the store wait for your review.').waitFor();
          // Nothing in the tree to focus: the review takes the focus on entering.
          await page.waitForFunction(() => document.activeElement?.textContent?.trim() === 'Review Incoming Changes');
          check((await page.getByText('No AI context files detected in project.').count()) === 0, 'the empty tree says the project has no files');
          await themedShots('explorer-waiting-review');
          await notice.getByRole('button', { name: 'Review Incoming Changes' }).click();
          const review = page.getByRole('dialog', { name: /Incoming Remote Changes & Reconciliation — team-agents/ });
          await review.getByText('Files Affected (5 files)').waitFor();
          await review.getByRole('button', { name: 'Decide Later / Dismiss' }).click();
          await review.waitFor({ state: 'detached' });
          await notice.waitFor();
        });
      },
    ],
    [
      'activity: table with filters (screenshots)',
      async () => {
        await open(PINNED);
        await page.getByRole('complementary', { name: 'Sidebar' }).getByRole('button', { name: 'Activity History' }).click();
        await page.getByRole('heading', { name: 'Activity & Sync History' }).waitFor();
        await page.getByRole('cell', { name: 'team-agents' }).waitFor();
        await themedShots('activity-all', { narrow: true });
        await page.getByRole('combobox', { name: 'Status:' }).selectOption('conflict');
        await page.getByRole('button', { name: 'Resolve Conflicts' }).waitFor();
        check((await page.getByRole('row').count()) === 2, 'one conflict row under its header');
        await themedShots('activity-conflicts');
      },
    ],
  ];
}
