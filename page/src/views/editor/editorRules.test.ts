import { describe, expect, it } from 'vitest';
import type { ContextFileInsight } from '../../api/types';
import { insightView } from './insight';
import { inspectorSize, viewerSize } from './sizes';

describe('sizes', () => {
  it.each([
    [0, '0 B', '0 B'],
    [1023, '1023 B', '1023 B'],
    [1536, '1.5 KiB', '1.5 KiB (1,536 bytes)'],
    [3_565_158, '3.4 MiB', '3.4 MiB (3,565,158 bytes)'],
    // The size the sync banner gives a file too large to sync ("3.0 MiB (limit 2 MiB)").
    [3 * 1024 * 1024, '3.0 MiB', '3.0 MiB (3,145,728 bytes)'],
  ])('%i bytes: viewer %s, inspector %s', (bytes, viewer, inspector) => {
    expect(viewerSize(bytes)).toBe(viewer);
    expect(inspectorSize(bytes)).toBe(inspector);
  });
});

const INSIGHT: ContextFileInsight = {
  relativePath: 'x',
  fileType: 'genericContext',
  convention: 'Generic context file',
  scope: 'unspecified',
  purpose: 'p',
  triggers: [],
  globs: [],
  isExplicitConfig: false,
  heuristics: [],
  headings: ['H'],
  stats: { lineCount: 1, charCount: 1 },
  relatedFiles: ['other.md'],
};

describe('insight display', () => {
  it('shows nothing for a generic, unscoped, inferred insight without heuristics', () => {
    expect(insightView(INSIGHT)).toBeNull();
    expect(insightView({ ...INSIGHT, convention: 'Plain Text Context' })).toBeNull();
    expect(insightView(null)).toBeNull();
  });

  it.each([
    [{ fileType: 'rule' }, { typeLabel: 'Rule' }],
    [{ fileType: 'skill', scope: 'projectLevel' }, { typeLabel: 'Skill', scopeLabel: 'Project-level' }],
    [{ scope: 'fileScoped' }, { scopeLabel: 'File-scoped' }],
    [{ scope: 'global' }, { scopeLabel: 'Global' }],
    [{ convention: 'Cursor rule (.mdc)' }, { convention: 'Cursor rule (.mdc)' }],
    [{ convention: 'GENERIC markdown' }, null],
  ])('%j shows %j', (fields, expected) => {
    expect(insightView({ ...INSIGHT, ...fields })).toEqual(expected);
  });

  it('shows the explicit card instead of heuristics for an explicit configuration', () => {
    expect(insightView({ ...INSIGHT, isExplicitConfig: true, globs: ['src/**'], triggers: ['on save'], heuristics: ['ignored'] })).toEqual({
      explicit: { globs: ['src/**'], triggers: ['on save'] },
    });
    expect(insightView({ ...INSIGHT, heuristics: ['Has headings'] })).toEqual({ heuristics: ['Has headings'] });
  });
});
