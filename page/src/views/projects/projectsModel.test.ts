import { describe, expect, it } from 'vitest';
import type { Project } from '../../api/types';
import { failureMessage, filterProjects, isPausedNow, policyFromChoice, policyText } from './projectsModel';

const project = (fields: Partial<Project>): Project => ({
  id: 'p',
  syncPolicy: { type: 'manual' },
  syncEnabled: true,
  createdAt: '2026-01-01T00:00:00Z',
  updatedAt: '2026-01-01T00:00:00Z',
  ...fields,
});

describe('sync policy texts', () => {
  it.each([
    [{ type: 'interval', seconds: 1800 }, '30m interval'],
    [{ type: 'interval', seconds: 90 }, '2m interval'],
    [{ type: 'interval', seconds: 900 }, '15m interval'],
    [{ type: 'immediate' }, 'immediate'],
    [{ type: 'manual' }, 'manual'],
    [null, 'manual'],
  ] as const)('%j reads %s', (policy, text) => expect(policyText(policy)).toBe(text));

  it.each([
    ['15m', { type: 'interval', seconds: 900 }],
    ['immediate', { type: 'immediate' }],
    ['manual', { type: 'manual' }],
  ] as const)('the choice %s registers %j', (choice, policy) => expect(policyFromChoice(choice)).toEqual(policy));
});

describe('filterProjects', () => {
  const projects = [
    project({ id: 'a', name: 'Docs-Site' }),
    project({ id: 'b', localPath: '/home/me/Work/api' }),
    project({ id: 'c', canonicalIdentity: 'github.com/org/Agents' }),
  ];
  it.each([
    ['docs', ['a']],
    ['WORK', ['b']],
    ['org/agents', ['c']],
    ['   ', ['a', 'b', 'c']],
    ['nothing', []],
  ])('"%s" keeps %j', (filter, ids) => expect(filterProjects(projects, filter).map((p) => p.id)).toEqual(ids));
});

describe('isPausedNow and failureMessage', () => {
  const now = Date.parse('2026-06-01T12:00:00Z');
  it.each([
    ['2026-06-01T13:00:00Z', true],
    ['2026-06-01T11:00:00Z', false],
    [null, false],
    ['not a time', false],
  ])('paused until %s: %s', (until, paused) => expect(isPausedNow(until, now)).toBe(paused));

  it('falls back to the action text only when the failure says nothing', () => {
    expect(failureMessage({ code: 'VALIDATION_ERROR', message: 'Path is not a folder' }, 'Failed to register project')).toBe('Path is not a folder');
    expect(failureMessage('', 'Failed to register project')).toBe('Failed to register project');
  });
});
