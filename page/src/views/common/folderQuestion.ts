/** The words of the question asked before a folder becomes a project, from what the core found there. */
import type { FolderInspection, FolderRelation, Project } from '../../api/types';
import { getProjectDisplayName } from '../../lib/projects';

/** Projects named one by one in a finding; the rest are counted. */
const NAMED_PROJECTS = 4;

const count = (value: number) => value.toLocaleString('en-US');

function projectList(projects: Project[]): string {
  const named = projects.slice(0, NAMED_PROJECTS).map((project) => `"${getProjectDisplayName(project)}" (${project.localPath ?? ''})`);
  const rest = projects.length - named.length;
  if (rest > 0) named.push(`${rest} more`);
  return named.length === 1 ? named[0] : `${named.slice(0, -1).join(', ')} and ${named[named.length - 1]}`;
}

function overlapFinding(relation: FolderRelation, projects: Project[]): string {
  const one = projects.length === 1;
  const list = projectList(projects);
  if (relation === 'same') {
    return one
      ? `It is the folder of the project ${list}, written another way: that project already tracks its files.`
      : `It is the folder of the projects ${list}, written other ways: they already track its files.`;
  }
  const twice = 'Tracking it too would sync those files twice, once for each project.';
  if (relation === 'inside') {
    return `It lies inside the folder of the project ${list}, which already tracks the files in it. ${twice}`;
  }
  return one
    ? `It holds the folder of the project ${list}, which already tracks those files. ${twice}`
    : `It holds the folders of ${projects.length} projects, which already track those files: ${list}. ${twice}`;
}

/**
 * One sentence for each thing the user should hear before the folder is tracked, in the order
 * they matter: the home folder, a tree too large to watch, the projects that already hold its
 * files. None: nothing to ask.
 */
export function folderFindings(inspection: FolderInspection | null | undefined): string[] {
  if (!inspection) return [];
  const findings: string[] = [];
  const home = inspection.isHome || inspection.holdsHome;
  if (home) {
    findings.push(`${inspection.isHome ? 'This is your home folder' : 'It holds your home folder'}: everything in it would be searched for context files.`);
  }
  const notCounted = '(build and dependency folders not counted)';
  if (inspection.overEntryLimit) {
    findings.push(
      `It holds more than ${count(inspection.entryLimit)} folders and files ${notCounted}: too many to watch, so changes there would not be noticed as they happen, and it would be synced on demand only.`,
    );
  } else if (home) {
    findings.push(`It holds ${count(inspection.entryCount)} folders and files ${notCounted}, and every folder among them would be watched for changes.`);
  }
  for (const relation of ['same', 'inside', 'around'] as const) {
    const projects = inspection.overlaps.filter((overlap) => overlap.relation === relation).map((overlap) => overlap.project);
    if (projects.length > 0) findings.push(overlapFinding(relation, projects));
  }
  return findings;
}
