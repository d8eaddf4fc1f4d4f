import { describe, expect, it } from 'vitest';
import type { ContextFileInsight } from '../../api/types';
import { insightView } from './insight';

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
