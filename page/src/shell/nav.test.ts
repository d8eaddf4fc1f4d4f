import { describe, expect, it } from 'vitest';
import type { Project } from '../api/types';
import { buildNavEntries, type ConnectionKnowledge } from './nav';

const project = (id: string, localPath: string | null): Project => ({
  id,
  localPath,
  storageConnectionId: null,
  syncPolicy: { type: 'manual' },
  syncEnabled: true,
  createdAt: '2026-01-01T00:00:00Z',
  updatedAt: '2026-01-01T00:00:00Z',
});

const LOCAL = project('local', '/home/u/code');
const CLOUD = project('cloud', null);
const ACTIVE: ConnectionKnowledge = { isActive: true };
const INACTIVE: ConnectionKnowledge = { isActive: false };

describe('explorer entry availability', () => {
  const ROWS: Array<{ name: string; projects: Project[]; selected: Project | null; connection: ConnectionKnowledge; disabled: boolean; tooltip: string }> = [
    { name: 'no projects, nothing selected', projects: [], selected: null, connection: ACTIVE, disabled: true, tooltip: 'Context Explorer (No project registered)' },
    { name: 'no projects, no provider around', projects: [], selected: null, connection: undefined, disabled: true, tooltip: 'Context Explorer (No project registered)' },
    { name: 'no projects but an old selection', projects: [], selected: LOCAL, connection: ACTIVE, disabled: false, tooltip: 'Context Explorer' },
    { name: 'no connection, cloud-only project selected', projects: [CLOUD], selected: CLOUD, connection: null, disabled: true, tooltip: 'Context Explorer (Cloud storage disconnected)' },
    { name: 'inactive connection, cloud-only project selected', projects: [CLOUD, LOCAL], selected: CLOUD, connection: INACTIVE, disabled: true, tooltip: 'Context Explorer (Cloud storage disconnected)' },
    { name: 'no connection, local project selected', projects: [CLOUD, LOCAL], selected: LOCAL, connection: null, disabled: false, tooltip: 'Context Explorer' },
    { name: 'no connection, only cloud-only projects, nothing selected', projects: [CLOUD], selected: null, connection: null, disabled: true, tooltip: 'Context Explorer (Connect cloud storage or register a local project)' },
    { name: 'no connection, a local project, nothing selected', projects: [CLOUD, LOCAL], selected: null, connection: null, disabled: false, tooltip: 'Context Explorer' },
    { name: 'active connection, cloud-only project selected', projects: [CLOUD], selected: CLOUD, connection: ACTIVE, disabled: false, tooltip: 'Context Explorer' },
    { name: 'no provider: connection rules do not apply', projects: [CLOUD], selected: CLOUD, connection: undefined, disabled: false, tooltip: 'Context Explorer' },
  ];

  it.each(ROWS)('$name', ({ projects, selected, connection, disabled, tooltip }) => {
    const explorer = buildNavEntries(projects, selected, connection).find((entry) => entry.key === 'explorer')!;
    expect({ disabled: explorer.disabled, tooltip: explorer.tooltip }).toEqual({ disabled, tooltip });
  });
});

describe('navigation entries', () => {
  it('keep the fixed order, short labels and the projects badge', () => {
    const entries = buildNavEntries([LOCAL, CLOUD], LOCAL, ACTIVE);
    expect(entries.map((entry) => [entry.key, entry.label, entry.shortLabel ?? null, entry.ariaLabel])).toEqual([
      ['dashboard', 'Dashboard', null, 'Dashboard'],
      ['projects', 'Projects', null, 'Projects (2)'],
      ['explorer', 'Context Explorer', 'Explorer', 'Context Explorer'],
      ['storage', 'Cloud Storage', 'Storage', 'Cloud Storage'],
      ['activity', 'Activity', null, 'Activity History'],
      ['shortcuts', 'Shortcuts', null, 'Shortcuts'],
      ['desktop', 'Tray & Notifications', 'Tray', 'Tray & Notifications'],
      ['diagnostics', 'Diagnostics & Recovery', 'Diagnostics', 'Diagnostics & Recovery'],
      ['settings', 'Settings', null, 'Settings'],
    ]);
    expect(entries.find((entry) => entry.key === 'projects')?.badge).toBe(2);
    expect(entries.filter((entry) => entry.disabled)).toEqual([]);
  });
});
