import { describe, expect, it } from 'vitest';
import type { StorageConnection } from '../../api/types';
import { presetSummary, relativeRulePath, stagedRepository, storageSummary, themeWord } from './wizardModel';

const connection = (destinationPath: string | null, accountName: string | null = 'octo'): StorageConnection => ({
  id: 'c',
  providerType: 'github',
  accountName,
  destinationPath,
  isActive: true,
  createdAt: '',
  updatedAt: '',
});

describe('relativeRulePath', () => {
  it.each([
    ['/code/app', '/code/app/docs/ai.md', 'docs/ai.md'],
    ['/code/app///', '/code/app/prompts.json', 'prompts.json'],
    ['  /code/app ', '/code/app/a/b', 'a/b'],
    ['/code/app', '/code/app2/notes.md', '/code/app2/notes.md'],
    ['/code/app', '/elsewhere/x.md', '/elsewhere/x.md'],
    ['', '/code/app/x.md', '/code/app/x.md'],
    ['/', '/etc/x', '/etc/x'],
  ])('root %j, chosen %s → %s', (root, chosen, expected) => expect(relativeRulePath(root, chosen)).toBe(expected));
});

describe('the review lines', () => {
  it.each([
    ['create with a name', connection('octo/old'), 'create', ' ctx ', '', 'octo/ctx'],
    ['create without an account name', connection(null, null), 'create', 'ctx', '', 'user/ctx'],
    ['create with a blank name', connection('octo/old'), 'create', '  ', '', ''],
    ['select with a choice', connection('octo/old'), 'select', 'ctx', 'octo/site', 'octo/site'],
    ['select without a choice', connection('octo/old'), 'select', 'ctx', '', 'octo/old'],
  ] as const)('staged repository: %s', (_name, conn, mode, name, selected, expected) => expect(stagedRepository(conn, mode, name, selected)).toBe(expected));

  it.each([
    ['github', connection('octo/old'), 'octo/ctx', 'GitHub (octo/ctx)'],
    ['github', connection('octo/old'), '', 'GitHub (octo/old)'],
    ['github', connection(null), '', 'GitHub (Git-Backed)'],
    ['github', null, 'user/marrowquill-context', 'GitHub (Git-Backed)'],
    ['dropbox', connection(null), '', 'Dropbox'],
    ['google_drive', null, '', 'Google Drive'],
    ['icloud_drive', null, '', 'Local folder'],
    ['none', connection('octo/old'), '', 'Local-Only Mode'],
  ] as const)('storage %s → %s', (provider, conn, staged, expected) => expect(storageSummary(provider, conn, staged)).toBe(expected));

  it('names the first four ticked presets and counts the rest and the custom rules', () => {
    expect(presetSummary(['agents', 'cursor', 'github', 'claude', 'gemini'], 2)).toEqual({
      activeText: '5 Presets Active',
      customText: '+2 Custom Rules',
      names: ['.agents/', '.cursor/rules/', '.github/instructions/', 'CLAUDE.md'],
      moreText: '+1 more',
    });
    expect(presetSummary(['gemini'], 0)).toEqual({ activeText: '1 Presets Active', customText: undefined, names: ['GEMINI.md'], moreText: undefined });
  });

  it.each([
    ['dark', 'Dark Mode'],
    ['system', 'System Mode'],
  ])('theme %s reads %s', (theme, text) => expect(themeWord(theme)).toBe(text));
});
