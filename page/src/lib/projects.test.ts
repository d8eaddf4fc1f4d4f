import { describe, expect, it } from 'vitest';
import { getProjectDisplayName, getProjectKind, isAppPreviewOnlyPolicy, isApplyToLocalPolicy, isPromptAlwaysPolicy, toIngestPolicyName } from './projects';

describe('getProjectDisplayName', () => {
  const ROWS = [
    { name: 'own name wins', project: { id: 'p1', name: 'docs', canonicalIdentity: 'github.com/u/x', localPath: '/a/b' }, expected: 'docs' },
    { name: 'empty name falls to identity, trailing slash ignored', project: { id: 'p1', name: '', canonicalIdentity: 'github.com/acme/tools/', localPath: '/a/b' }, expected: 'tools' },
    { name: 'identity of slashes only falls to the folder', project: { id: 'p1', canonicalIdentity: '///', localPath: '/home/u/notes' }, expected: 'notes' },
    { name: 'folder with a trailing backslash', project: { id: 'p1', localPath: 'C:\\code\\app\\' }, expected: 'app' },
    { name: 'folder with mixed separators', project: { id: 'p1', localPath: '/home/u\\work/site//' }, expected: 'site' },
    { name: 'root folder shows itself', project: { id: 'p1', localPath: '/' }, expected: '/' },
    { name: 'nothing but the id', project: { id: 'p-42', name: null, canonicalIdentity: null, localPath: null }, expected: 'p-42' },
  ];
  it.each(ROWS)('$name', ({ project, expected }) => expect(getProjectDisplayName(project)).toBe(expected));
});

describe('getProjectKind', () => {
  it.each([
    { localPath: '/p', storageConnectionId: 'c1', expected: 'LOCAL_AND_CLOUD' },
    { localPath: '/p', storageConnectionId: null, expected: 'LOCAL_ONLY' },
    { localPath: null, storageConnectionId: 'c1', expected: 'CLOUD_ONLY' },
    { localPath: '', storageConnectionId: null, expected: 'CLOUD_ONLY' },
  ])('$localPath with connection $storageConnectionId is $expected', ({ expected, ...project }) => expect(getProjectKind(project)).toBe(expected));
});

describe('ingest policy tests', () => {
  const ROWS: Array<[string | null | undefined, boolean, boolean, boolean, string]> = [
    // value, prompt-always, apply-to-local, app-preview-only, name
    [undefined, true, false, false, 'PromptAlways'],
    ['', true, false, false, 'PromptAlways'],
    ['prompt_always', true, false, false, 'PromptAlways'],
    ['PromptAlways', true, false, false, 'PromptAlways'],
    ['apply_to_local', false, true, false, 'ApplyToLocal'],
    ['APPLY_TO_LOCAL', false, true, false, 'ApplyToLocal'],
    ['appPreviewOnly', false, false, true, 'AppPreviewOnly'],
    ['something_else', false, false, false, 'PromptAlways'],
  ];
  it.each(ROWS)('%s', (value, prompt, apply, preview, name) => {
    expect([isPromptAlwaysPolicy(value), isApplyToLocalPolicy(value), isAppPreviewOnlyPolicy(value), toIngestPolicyName(value)]).toEqual([prompt, apply, preview, name]);
  });
});
