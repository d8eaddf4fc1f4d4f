import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { PREVIEW_PROJECTS } from '../../api/preview/data';
import type { SyncActivity } from '../../api/types';
import { STATUS_FILTERS, activityFacts, conflictList, filterActivities, openConflictsOf, projectLabel, readableSummary, shownStatus, statusLabel } from './activityRows';

const [DOCS] = PREVIEW_PROJECTS;

describe('activity labels', () => {
  it.each([
    [null, 'Global'],
    ['', 'Global'],
    [DOCS.id, 'marrowquill-docs'],
    ['github.com/preview-user/marrowquill-docs', 'marrowquill-docs'],
    ['github.com/someone/gone-repo/', 'gone-repo'],
    ['3f2b9c1e-8d4a-4b6f-9e0a-1c2d3e4f5a6b', 'Project'],
    ['short-id', 'short-id'],
  ])('project %j reads %s', (projectId, label) => {
    expect(projectLabel(projectId, PREVIEW_PROJECTS)).toBe(label);
  });

  it.each([
    ['success', 'Success'],
    ['warning', 'Warning'],
    ['conflict', 'Conflict'],
    ['failed', 'Failed'],
    ['in_progress', 'In Progress'],
    ['already_syncing', 'Already Syncing'],
    ['queued', 'queued'],
  ])('status %s reads %s', (status, label) => {
    expect(statusLabel(status)).toBe(label);
  });

  it('replaces revision groups by the project name', () => {
    expect(readableSummary('Pushed 3 files (revision: 0123456789abcdef0123) and (REVISION:ABCDEF0123456789ABCDEF0123456789ABCDEF01)', 'docs')).toBe("Pushed 3 files for 'docs' and for 'docs'");
    expect(readableSummary('Kept (revision: 0123abc) as is', 'docs')).toBe('Kept (revision: 0123abc) as is');
  });
});

describe('activity details', () => {
  it.each([
    ['{"durationMs":842,"filesCount":2,"provider":"github"}', { durationMs: 842, filesCount: 2, provider: 'github' }],
    ['{"durationMs":"slow"}', {}],
    ['["a.md"]', null],
    ['not json', null],
    [null, null],
    [`{"pad":"${'x'.repeat(70_000)}"}`, null],
  ])('%j gives %j', (details, facts) => {
    expect(activityFacts(details)).toEqual(facts);
  });

  it('reads a recorded conflict list of paths or records, dropping anything else', () => {
    expect(conflictList('["a.md",{"relativePath":"b.md"},{"x":1},7]')).toEqual(['a.md', { relativePath: 'b.md' }]);
    expect(conflictList('{"durationMs":1}')).toBeNull();
  });
});

describe('a conflict activity\'s action', () => {
  const state = (...conflicted: string[]) => ({ items: [{ relativePath: 'AGENTS.md', status: 'synced' }, ...conflicted.map((relativePath) => ({ relativePath, status: 'conflict' }))] });
  it.each<[string, string, string | null, ReturnType<typeof state> | undefined, unknown[]]>([
    ['still in conflict', 'conflict', '["a.md",{"relativePath":"b.md"}]', state('b.md'), [{ relativePath: 'b.md' }]],
    ['resolved since', 'conflict', '["a.md"]', state(), []],
    ['state not known', 'conflict', '["a.md"]', undefined, []],
    ['no files recorded: whatever is in conflict now', 'conflict', null, state('c.md'), ['c.md']],
    ['not a conflict activity', 'success', '["a.md"]', state('a.md'), []],
  ])('%s', (_, status, detailsJson, current, open) => {
    expect(openConflictsOf({ status, detailsJson }, current)).toEqual(open);
  });
});

describe('activity filters', () => {
  const activity = (id: string, status: string, summary: string): SyncActivity => ({ id, projectId: null, status, summary, detailsJson: null, createdAt: '2026-01-01T00:00:00Z' });
  const list = [
    activity('a1', 'success', 'Pushed AGENTS.md'),
    activity('b2', 'conflict', 'Conflict in style.mdc'),
    activity('c3', 'failed', 'Network down'),
    activity('d4', 'warning', 'Synchronized 2 files. 1 file not synced: big.md is 3.0 MiB (limit 2 MiB)'),
    // Recorded as a success before such runs were warnings: its summary says what it was.
    activity('e5', 'success', 'Synchronized 1 files. 1 file not synced: raw.bin is unreadable'),
  ];

  it.each([
    ['all', '', ['a1', 'b2', 'c3', 'd4', 'e5']],
    ['conflict', '', ['b2']],
    ['warning', '', ['d4', 'e5']],
    ['success', '', ['a1']],
    ['all', 'agents', ['a1']],
    ['all', 'C3', ['c3']],
    ['success', 'style', []],
    ['all', '  ', ['a1', 'b2', 'c3', 'd4', 'e5']],
  ] as const)('status %s and search %j keep %j', (status, search, ids) => {
    expect(filterActivities(list, status, search).map((entry) => entry.id)).toEqual(ids);
  });

  it('shows a success that left files out as the warning it was', () => {
    expect(list.map(shownStatus)).toEqual(['success', 'conflict', 'failed', 'warning', 'warning']);
  });

  // Every status the core can give a row has words and a colour; every one it records has a
  // filter option (a Warning row once had none). Read from the core's own list of words.
  it('has a label, a badge colour and a filter for each status of the core', () => {
    const header = readFileSync(path.resolve(__dirname, '../../../../core/model/sync_activity_status.h'), 'utf8');
    const words = /MQ_ENUM_WORDS\(SyncActivityStatus,([^)]*)\)/.exec(header)?.[1].match(/"([a-z_]+)"/g)?.map((word) => word.slice(1, -1)) ?? [];
    expect(words).toContain('warning');
    const badgeStyles = readFileSync(path.resolve(__dirname, '../editor/editor.css'), 'utf8');
    const filters = STATUS_FILTERS.map((filter) => filter.value as string);
    for (const word of words) {
      expect(statusLabel(word), word).not.toBe(word);
      expect(badgeStyles, word).toMatch(new RegExp(`\\.mq-badge--${word}\\b`));
      // A run the guard refused answers "already_syncing" and records no row.
      if (word !== 'already_syncing') expect(filters, word).toContain(word);
    }
  });
});
