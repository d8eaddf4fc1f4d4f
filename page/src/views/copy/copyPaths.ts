/** Where a copied context file goes: folder choice, destination path and the collision rename. */
import type { ContextDestination } from '../../api/types';

export const FALLBACK_FILE_NAME = 'context.md';
export const FIRST_TARGET_FOLDER = '.cursor/rules';

const withoutLeadingSlashes = (path: string): string => path.replace(/^\/+/, '');
const withoutTrailingSlashes = (path: string): string => path.replace(/\/+$/, '');

export function isSnippetMode(snippet: string | null | undefined): boolean {
  return typeof snippet === 'string' && snippet.trim() !== '';
}

/** The source's last path segment, or "context.md". */
export function defaultFileName(sourcePath: string | null | undefined): string {
  if (!sourcePath) return FALLBACK_FILE_NAME;
  const last = sourcePath.split('/').pop() ?? '';
  return last === '' ? FALLBACK_FILE_NAME : last;
}

/** The first agent folder that is not the source's own, so a copy goes to another agent. */
export function initialTargetFolder(destinations: ContextDestination[], sourcePath: string | null | undefined): string | undefined {
  if (destinations.length === 0) return undefined;
  const first = sourcePath ? withoutLeadingSlashes(sourcePath).split('/')[0] : '';
  if (first === '') return destinations[0].folder;
  return (destinations.find((destination) => !destination.folder.startsWith(first)) ?? destinations[0]).folder;
}

export interface DestinationInput {
  snippetMode: boolean;
  copyMode: 'create_new' | 'append';
  appendTarget: string;
  customMode: boolean;
  customPath: string;
  targetFolder: string;
  fileName: string;
  preserveStructure: boolean;
  sourcePath: string | null | undefined;
}

/** The source's inner folders (all segments but the first and the last), when it has any. */
function innerFolders(sourcePath: string | null | undefined): string {
  if (!sourcePath) return '';
  const segments = withoutLeadingSlashes(sourcePath).split('/');
  return segments.length > 2 ? segments.slice(1, -1).join('/') : '';
}

export function destinationPath(input: DestinationInput): string {
  if (input.snippetMode && input.copyMode === 'append') return input.appendTarget;
  if (input.customMode) return input.customPath.trim();
  const folder = withoutTrailingSlashes(input.targetFolder);
  const inner = input.preserveStructure ? innerFolders(input.sourcePath) : '';
  const name = withoutLeadingSlashes(input.fileName.trim());
  return [folder, inner].filter((part) => part !== '').map((part) => `${part}/`).join('') + name;
}

/** Turning preserve-structure on or off swaps the ending of a typed custom path. */
export function togglePreserveInCustomPath(customPath: string, on: boolean, sourcePath: string | null | undefined): string {
  if (customPath.trim() === '' || !sourcePath) return customPath;
  const source = withoutLeadingSlashes(sourcePath);
  const name = defaultFileName(sourcePath);
  if (on && customPath.endsWith(name)) return customPath.slice(0, customPath.length - name.length) + source;
  if (!on && customPath.endsWith(source)) return customPath.slice(0, customPath.length - source.length) + name;
  return customPath;
}

/** A browsed folder becomes a full destination: the folder, then the source path or the file name. */
export function browsedCustomPath(folder: string, preserveStructure: boolean, sourcePath: string | null | undefined): string {
  const base = folder.endsWith('/') ? folder : `${folder}/`;
  return base + (preserveStructure && sourcePath ? withoutLeadingSlashes(sourcePath) : defaultFileName(sourcePath));
}

/** "-copy" before the name's last "."; a name without one gets "-copy.md"; no name counts as "file.md". */
export function proposeRenamePath(destination: string): string {
  const cut = destination.lastIndexOf('/') + 1;
  const folder = destination.slice(0, cut);
  const name = destination.slice(cut) || 'file.md';
  const dot = name.lastIndexOf('.');
  if (dot < 0) return `${folder}${name}-copy.md`;
  return `${folder}${name.slice(0, dot)}-copy${name.slice(dot)}`;
}

/** A cloud-only workspace has no folder on this computer: only an absolute destination can be written. */
export function isAbsoluteDestination(destination: string): boolean {
  return destination.startsWith('/') || destination.includes(':\\');
}

/** A path inside another project goes there as an absolute path below its folder; an absolute one stays as it is. */
export function inProjectFolder(projectFolder: string, destination: string): string {
  if (destination === '' || isAbsoluteDestination(destination)) return destination;
  return `${withoutTrailingSlashes(projectFolder)}/${withoutLeadingSlashes(destination)}`;
}
