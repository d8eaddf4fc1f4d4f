import { describe, expect, it } from 'vitest';
import { resource } from '../../test/kit';
import { EMPTY_EXPANSION, allFolderPaths, buildTree, filterResources, followResources, splitFileName, typeBadge, visibleRows } from './tree';

const paths = (list: { relativePath: string }[]) => list.map((entry) => entry.relativePath);
const rowNames = (rows: ReturnType<typeof visibleRows>) => rows.map((row) => `${'  '.repeat(row.depth)}${row.node.kind === 'folder' ? `${row.node.name}/` : row.node.name}`);

describe('tree filter', () => {
  const list = [resource('AGENTS.md'), resource('.agents/skills/triage.md', { resourceType: 'skill' }), resource('helpers/run.md', { resourceType: 'prompt' }), resource('my notes.md')];

  it.each([
    ['skill', ['.agents/skills/triage.md']],
    ['PROMPT', ['helpers/run.md']],
    ['.MD', paths(list)],
    ['y n', ['my notes.md']],
    ['   ', paths(list)],
    ['', paths(list)],
  ])('%j keeps the files whose path or type contains it', (filter, expected) => {
    expect(paths(filterResources(list, filter))).toEqual(expected);
  });

  it('keeps a file whose type matches although its path does not', () => {
    expect(paths(filterResources([resource('x/a.md', { resourceType: 'skill' })], 'skill'))).toEqual(['x/a.md']);
  });
});

describe('tree building', () => {
  it('puts folders before files, each in name order, indented by depth', () => {
    const root = buildTree([resource('b.md'), resource('z/rules/x.mdc'), resource('A.md'), resource('.cursor/rules/lint.mdc'), resource('z/a.md')]);
    const rows = visibleRows(root, new Set(allFolderPaths(root)), false);
    expect(rowNames(rows)).toEqual(['.cursor/', '  rules/', '    lint.mdc', 'z/', '  rules/', '    x.mdc', '  a.md', 'A.md', 'b.md']);
  });

  // Fault: a folder counted its direct children, so ".cursor" read 1 over a "rules" reading 2.
  it('counts the files anywhere below each folder, one duplicate path counted once', () => {
    const root = buildTree([resource('.cursor/rules/a.mdc'), resource('.cursor/rules/b.mdc'), resource('.cursor/rules/b.mdc'), resource('.cursor/README.md'), resource('top.md')]);
    const folders = visibleRows(root, new Set(allFolderPaths(root)), false).flatMap((row) => (row.node.kind === 'folder' ? [[row.node.path, row.node.fileCount]] : []));
    expect(Object.fromEntries(folders)).toEqual({ '.cursor': 3, '.cursor/rules': 2 });
    expect(root.fileCount).toBe(4);
  });

  it('lets a later resource with the same path replace the earlier node', () => {
    const root = buildTree([resource('a/x.md', { sizeBytes: 1 }), resource('a/x.md', { sizeBytes: 2 })]);
    const folder = root.children[0];
    expect(folder.kind === 'folder' && folder.children.length).toBe(1);
    expect(folder.kind === 'folder' && folder.children[0].kind === 'file' && folder.children[0].resource.sizeBytes).toBe(2);
  });

  it('shows a folder\'s children only while it is open, or while every folder is forced open', () => {
    const root = buildTree([resource('a/b/c.md'), resource('top.md')]);
    expect(rowNames(visibleRows(root, new Set(), false))).toEqual(['a/', 'top.md']);
    expect(rowNames(visibleRows(root, new Set(['a']), false))).toEqual(['a/', '  b/', 'top.md']);
    expect(rowNames(visibleRows(root, new Set(), true))).toEqual(['a/', '  b/', '    c.md', 'top.md']);
  });
});

describe('tree expansion', () => {
  it('opens every folder the first time, then only the folders of new paths, keeping the user\'s choices', () => {
    let state = followResources(EMPTY_EXPANSION, [resource('a/x.md'), resource('b/c/y.md')]);
    expect([...state.expanded].sort()).toEqual(['a', 'b', 'b/c']);

    // The user closes "a" and "b/c"; a new file appears under "d/e".
    state = { ...state, expanded: new Set(['b']) };
    state = followResources(state, [resource('a/x.md'), resource('b/c/y.md'), resource('d/e/z.md')]);
    expect([...state.expanded].sort()).toEqual(['b', 'd', 'd/e']);
  });

  it('changes nothing for an empty list', () => {
    const state = followResources(EMPTY_EXPANSION, [resource('a/x.md')]);
    expect(followResources(state, [])).toBe(state);
  });
});

describe('type badge', () => {
  it.each([
    ['rule', 'RULE'],
    ['skill', 'SKILL'],
    ['prompt', 'PROMPT'],
    ['instruction', 'FILE'],
    [42, 'FILE'],
  ])('%j shows %s', (type, badge) => {
    expect(typeBadge(type)).toBe(badge);
  });
});

describe('a file name cut in its middle', () => {
  it.each<[string, string, string]>([
    ['AGENTS.md', 'AGENTS.md', ''],
    ['context-export.json', 'context-ex', 'port.json'],
    ['a-very-long-rule-name-for-testing.mdc', 'a-very-long-rule-name-for-tes', 'ting.mdc'],
    ['no-extension-but-long-name', 'no-extension-but-long-', 'name'],
    ['.cursorrules-with-a-long-tail', '.cursorrules-with-a-long-', 'tail'],
  ])('%s keeps %s and always shows %s', (name, head, tail) => {
    expect(splitFileName(name)).toEqual([head, tail]);
    expect(head + tail).toBe(name);
  });
});
