// Tab and Shift+Tab wrap inside every dialog of the page: one row per dialog (how it opens in
// preview mode), each checked at both ends. The dialogs the other scenarios open on their way
// (unsaved changes, conflicts, incoming changes, restore, update) get the same check there, through focusStaysIn.

export function dialogWrapTests({ page, open, wrapsAtBothEnds, KEYS }) {
  const PINNED = { [KEYS.pinned]: 'true' };
  const sidebar = () => page.getByRole('complementary', { name: 'Sidebar' });
  const goTo = async (label, heading) => {
    await open(PINNED);
    await sidebar().getByRole('button', { name: label, exact: true }).click();
    await page.getByRole('heading', { name: heading, exact: true }).waitFor();
  };
  const byText = (text) => page.getByRole('dialog').filter({ hasText: text });

  const DIALOGS = [
    ['first-run wizard', async () => (await open({}, undefined, { wizard: true })).gate],
    [
      'navigation drawer',
      async () => {
        await open();
        await page.getByRole('button', { name: 'Toggle navigation menu' }).click();
        return page.getByRole('dialog', { name: 'Navigation Drawer' });
      },
    ],
    [
      'project removal',
      async () => {
        await goTo('Projects (3)', 'AI Context Workspace');
        await page.getByRole('button', { name: /^Remove project / }).first().click();
        return byText('Remove Project from Marrowquill?');
      },
    ],
    [
      'storage sign-out',
      async () => {
        await goTo('Cloud Storage', 'Cloud Storage Providers');
        await page.getByRole('button', { name: 'Sign Out' }).click();
        return byText('Sign Out of Storage Provider?');
      },
    ],
    [
      'copy to agent context',
      async () => {
        await goTo('Context Explorer', 'marrowquill-docs');
        await page.getByRole('button', { name: 'Copy to Agent Context' }).click();
        return byText('Copy to Agent Context');
      },
    ],
    [
      'folder copy',
      async () => {
        await goTo('Context Explorer', 'marrowquill-docs');
        const folder = page.getByRole('tree').getByRole('treeitem').filter({ hasText: '.cursor' }).first();
        await folder.hover();
        await folder.getByRole('button', { name: 'Copy' }).click();
        return page.getByRole('dialog', { name: 'Copy Context Folder to Project' });
      },
    ],
    [
      'activity clearing',
      async () => {
        await goTo('Activity History', 'Activity & Sync History');
        await page.getByRole('button', { name: 'Clear History' }).click();
        return byText('Clear Activity History');
      },
    ],
    [
      'shortcut reset',
      async () => {
        await goTo('Shortcuts', 'Keyboard Shortcuts');
        await page.getByRole('button', { name: 'Reset to Defaults' }).click();
        return byText('Reset Keyboard Shortcuts?');
      },
    ],
    [
      'index rebuild',
      async () => {
        await goTo('Diagnostics & Recovery', 'System Health & Diagnostics');
        await page.getByRole('button', { name: 'Rebuild Index...' }).click();
        return byText('Rebuild Local Index from Cloud Manifest');
      },
    ],
  ];

  return DIALOGS.map(([what, openDialog]) => [
    `dialog wraps Tab and Shift+Tab at both ends: ${what}`,
    async () => {
      const dialog = await openDialog();
      await dialog.waitFor();
      // The dialog's own motion has ended, so the focus it moves in on opening is settled.
      await page.waitForFunction(() => document.querySelector('[class*="ant-zoom-"], [class*="ant-fade-"]') === null);
      await wrapsAtBothEnds(dialog, what);
    },
  ]);
}
