import { describe, expect, it } from 'vitest';
import { STORAGE_KEYS } from '../lib/storage';
import { addTrackingRule, readTrackingRules, removeTrackingRule } from './trackingRules';

const WHOLE_DIR = (path: string) =>
  `Whole code directory '${path}' cannot be tracked directly because syncing thousands of source code files causes latency and sync bloat. Please specify a specific subfolder (e.g. 'src/modules/x') or specific file (e.g. 'prompts.json').`;

describe('custom tracking rules', () => {
  it.each([
    { typed: '   ', error: 'Please enter a valid file or folder path.' },
    { typed: '/src/', error: WHOLE_DIR('src/') },
    { typed: 'Node_Modules', error: WHOLE_DIR('Node_Modules') },
    { typed: '///', error: 'Please enter a valid file or folder path.' },
  ])('refuses $typed', ({ typed, error }) => {
    expect(addTrackingRule([], typed, 'folder').error).toBe(error);
    expect(window.localStorage.getItem(STORAGE_KEYS.customTrackingRules)).toBeNull();
  });

  it('adds a rule once, stores the list, and refuses the same path again ignoring case', () => {
    const first = addTrackingRule([], ' /docs/ai ', 'folder', 1700000000000);
    expect(first).toEqual({ rules: [{ id: 'rule-1700000000000', type: 'folder', path: 'docs/ai' }] });
    expect(readTrackingRules()).toEqual(first.rules);
    const second = addTrackingRule(first.rules, 'DOCS/AI', 'folder');
    expect(second.error).toBe("Rule for 'DOCS/AI' already exists.");
    expect(second.rules).toBe(first.rules);
  });

  it('removes a rule and stores the shortened list', () => {
    const { rules } = addTrackingRule([], 'prompts.json', 'file', 1);
    expect(removeTrackingRule(rules, 'rule-1')).toEqual([]);
    expect(readTrackingRules()).toEqual([]);
  });

  it('reads an unparsable or foreign stored value as an empty list', () => {
    window.localStorage.setItem(STORAGE_KEYS.customTrackingRules, '{not json');
    expect(readTrackingRules()).toEqual([]);
    window.localStorage.setItem(STORAGE_KEYS.customTrackingRules, JSON.stringify([{ id: 'r', type: 'dir', path: 'x' }, { id: 'ok', type: 'file', path: 'a.md' }]));
    expect(readTrackingRules()).toEqual([{ id: 'ok', type: 'file', path: 'a.md' }]);
  });
});
