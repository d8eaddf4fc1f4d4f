import { describe, expect, it } from 'vitest';
import type { FolderInspection, FolderRelation, Project } from '../../api/types';
import { folderFindings } from './folderQuestion';

const project = (name: string): Project => ({
  id: `id-${name}`,
  name,
  localPath: `/home/dev/code/${name}`,
  syncPolicy: { type: 'manual' },
  syncEnabled: true,
  createdAt: '',
  updatedAt: '',
});

const inspection = (fields: Partial<FolderInspection> = {}): FolderInspection => ({
  localPath: '/home/dev/code/app',
  isHome: false,
  holdsHome: false,
  entryCount: 812,
  entryLimit: 200_000,
  overEntryLimit: false,
  overlaps: [],
  ...fields,
});

const overlapping = (relation: FolderRelation, ...names: string[]) => names.map((name) => ({ relation, project: project(name) }));

const HOME = 'This is your home folder: everything in it would be searched for context files.';
const TOO_MANY =
  'It holds more than 200,000 folders and files (build and dependency folders not counted): too many to watch, so changes there would not be noticed as they happen, and it would be synced on demand only.';
const TWICE = 'Tracking it too would sync those files twice, once for each project.';

describe('the findings said before a folder is tracked', () => {
  it.each<[string, Partial<FolderInspection>, string[]]>([
    ['an ordinary folder: nothing to ask', {}, []],
    ['a home folder within the bound, with its count', { isHome: true, entryCount: 148_311 }, [HOME, 'It holds 148,311 folders and files (build and dependency folders not counted), and every folder among them would be watched for changes.']],
    ['a home folder over the bound: more than the bound, not watched', { isHome: true, entryCount: 200_000, overEntryLimit: true }, [HOME, TOO_MANY]],
    ['a folder around the home folder', { holdsHome: true, entryCount: 3 }, ['It holds your home folder: everything in it would be searched for context files.', 'It holds 3 folders and files (build and dependency folders not counted), and every folder among them would be watched for changes.']],
    ['a large folder that is no home folder', { overEntryLimit: true, entryCount: 200_000 }, [TOO_MANY]],
    ['inside a project', { overlaps: overlapping('inside', 'api') }, [`It lies inside the folder of the project "api" (/home/dev/code/api), which already tracks the files in it. ${TWICE}`]],
    ['around one project', { overlaps: overlapping('around', 'api') }, [`It holds the folder of the project "api" (/home/dev/code/api), which already tracks those files. ${TWICE}`]],
    [
      'around six projects: four named, the rest counted',
      { overlaps: overlapping('around', 'a', 'b', 'c', 'd', 'e', 'f') },
      [`It holds the folders of 6 projects, which already track those files: "a" (/home/dev/code/a), "b" (/home/dev/code/b), "c" (/home/dev/code/c), "d" (/home/dev/code/d) and 2 more. ${TWICE}`],
    ],
    ['the same folder written another way', { overlaps: overlapping('same', 'Api') }, ['It is the folder of the project "Api" (/home/dev/code/Api), written another way: that project already tracks its files.']],
  ])('%s', (_name, fields, expected) => {
    expect(folderFindings(inspection(fields))).toEqual(expected);
  });

  it('says the home folder first, the size next, then the projects, one finding for each kind', () => {
    const findings = folderFindings(inspection({ isHome: true, overEntryLimit: true, overlaps: [...overlapping('around', 'a'), ...overlapping('inside', 'b')] }));
    expect(findings.map((finding) => finding.slice(0, 20))).toEqual([HOME.slice(0, 20), TOO_MANY.slice(0, 20), 'It lies inside the f', 'It holds the folder ']);
  });

  it('asks nothing without an answer', () => {
    expect(folderFindings(null)).toEqual([]);
  });
});
