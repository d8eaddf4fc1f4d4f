import { describe, expect, it } from 'vitest';
import type { ContextDestination } from '../../api/types';
import {
  browsedCustomPath,
  defaultFileName,
  destinationPath,
  initialTargetFolder,
  isAbsoluteDestination,
  isSnippetMode,
  proposeRenamePath,
  togglePreserveInCustomPath,
  type DestinationInput,
} from './copyPaths';

const DESTINATIONS: ContextDestination[] = ['.agents', '.cursor/rules', '.github/instructions', '.claude'].map((folder) => ({ folder, displayName: folder, presetType: 'x', description: '' }));

const input = (fields: Partial<DestinationInput>): DestinationInput => ({
  snippetMode: false,
  copyMode: 'create_new',
  appendTarget: '',
  customMode: false,
  customPath: '',
  targetFolder: '.agents',
  fileName: 'lint.mdc',
  preserveStructure: false,
  sourcePath: '.cursor/rules/lint.mdc',
  ...fields,
});

describe('destination path', () => {
  it.each<[string, Partial<DestinationInput>, string]>([
    ['into another agent folder', {}, '.agents/lint.mdc'],
    ['keeping the inner folders', { preserveStructure: true }, '.agents/rules/lint.mdc'],
    ['a two-segment source has no inner folders', { preserveStructure: true, sourcePath: '.cursor/lint.mdc' }, '.agents/lint.mdc'],
    ['a leading slash of the source is ignored', { preserveStructure: true, sourcePath: '/.cursor/rules/deep/lint.mdc' }, '.agents/rules/deep/lint.mdc'],
    ['trailing slashes of the folder and leading slashes of the name go', { targetFolder: '.claude//', fileName: '  /x.md ' }, '.claude/x.md'],
    ['without a target folder', { targetFolder: '', preserveStructure: true }, 'rules/lint.mdc'],
    ['a custom path, trimmed', { customMode: true, customPath: '  /tmp/out.md ' }, '/tmp/out.md'],
    ['appending a snippet', { snippetMode: true, copyMode: 'append', appendTarget: 'AGENTS.md', customMode: true }, 'AGENTS.md'],
    ['a snippet into a new file', { snippetMode: true, copyMode: 'create_new', fileName: 'snip.md' }, '.agents/snip.md'],
  ])('%s', (_, fields, expected) => {
    expect(destinationPath(input(fields))).toBe(expected);
  });
});

describe('collision rename', () => {
  it.each([
    ['.agents/AGENTS.md', '.agents/AGENTS-copy.md'],
    ['notes', 'notes-copy.md'],
    ['.cursorrules', '-copy.cursorrules'],
    ['a/b.tar.gz', 'a/b.tar-copy.gz'],
    ['dir/', 'dir/file-copy.md'],
  ])('%s becomes %s', (destination, proposed) => {
    expect(proposeRenamePath(destination)).toBe(proposed);
  });
});

describe('copy dialog start values', () => {
  it.each([
    ['.cursor/rules/lint.mdc', '.agents'],
    ['.agents/skills/triage.md', '.cursor/rules'],
    ['AGENTS.md', '.agents'],
    [null, '.agents'],
  ])('source %j goes to %s', (source, folder) => {
    expect(initialTargetFolder(DESTINATIONS, source)).toBe(folder);
  });

  it('takes the first destination when every folder is the source\'s own, and none without destinations', () => {
    expect(initialTargetFolder([DESTINATIONS[0]], '.agents/x.md')).toBe('.agents');
    expect(initialTargetFolder([], 'x.md')).toBeUndefined();
  });

  it.each([
    ['.cursor/rules/lint.mdc', 'lint.mdc'],
    ['rules/', 'context.md'],
    [null, 'context.md'],
  ])('file name of %j is %s', (source, name) => {
    expect(defaultFileName(source)).toBe(name);
  });

  it('counts a snippet of blanks as none', () => {
    expect(isSnippetMode('  \n ')).toBe(false);
    expect(isSnippetMode(null)).toBe(false);
    expect(isSnippetMode(' x ')).toBe(true);
  });
});

describe('custom paths', () => {
  const source = '.cursor/rules/lint.mdc';
  it('swaps the ending between the file name and the source path when preserve-structure flips', () => {
    expect(togglePreserveInCustomPath('/out/lint.mdc', true, source)).toBe('/out/.cursor/rules/lint.mdc');
    expect(togglePreserveInCustomPath('/out/.cursor/rules/lint.mdc', false, source)).toBe('/out/lint.mdc');
    expect(togglePreserveInCustomPath('/out/other.md', true, source)).toBe('/out/other.md');
    expect(togglePreserveInCustomPath('   ', true, source)).toBe('   ');
    expect(togglePreserveInCustomPath('/out/lint.mdc', true, null)).toBe('/out/lint.mdc');
  });

  it('builds a browsed folder into a destination', () => {
    expect(browsedCustomPath('/home/me/repo', false, source)).toBe('/home/me/repo/lint.mdc');
    expect(browsedCustomPath('/home/me/repo/', true, '/' + source)).toBe('/home/me/repo/.cursor/rules/lint.mdc');
    expect(browsedCustomPath('/home/me/repo', true, null)).toBe('/home/me/repo/context.md');
  });

  it.each([
    ['/abs/x.md', true],
    ['C:\\work\\x.md', true],
    ['.agents/x.md', false],
  ])('%s is absolute: %s', (destination, absolute) => {
    expect(isAbsoluteDestination(destination)).toBe(absolute);
  });
});
