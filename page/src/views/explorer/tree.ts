/** The folder tree of the explorer: filtering, building, ordering and which folders are open. */
import type { ScannedResource } from '../../api/types';

export interface TreeFolder {
  kind: 'folder';
  name: string;
  path: string;
  children: TreeNode[];
  /** The files anywhere below the folder: one count for every folder, whatever its nesting. */
  fileCount: number;
}

export interface TreeFile {
  kind: 'file';
  name: string;
  path: string;
  resource: ScannedResource;
}

export type TreeNode = TreeFolder | TreeFile;

export interface TreeRow {
  node: TreeNode;
  depth: number;
}

/** Expanded folder paths, and the file paths the tree has already shown. */
export interface Expansion {
  expanded: ReadonlySet<string>;
  seen: ReadonlySet<string>;
}

export const EMPTY_EXPANSION: Expansion = { expanded: new Set(), seen: new Set() };

const collator = new Intl.Collator();

export function isFilterActive(filter: string): boolean {
  return filter.trim() !== '';
}

/** Keeps a resource whose path or resource type contains the filter text, ignoring case. */
export function filterResources(resources: ScannedResource[], filter: string): ScannedResource[] {
  if (!isFilterActive(filter)) return resources;
  const needle = filter.toLowerCase();
  return resources.filter(
    (resource) => resource.relativePath.toLowerCase().includes(needle) || String(resource.resourceType ?? '').toLowerCase().includes(needle),
  );
}

/** "a/b/c.md" gives ["a", "a/b"]. */
export function ancestorFolders(path: string): string[] {
  const segments = path.split('/');
  const folders: string[] = [];
  for (let i = 1; i < segments.length; i += 1) folders.push(segments.slice(0, i).join('/'));
  return folders;
}

function compareNodes(a: TreeNode, b: TreeNode): number {
  if (a.kind !== b.kind) return a.kind === 'folder' ? -1 : 1;
  return collator.compare(a.name, b.name);
}

/** Sorts every folder's children and counts the files below it. */
function settleDeep(folder: TreeFolder): number {
  folder.children.sort(compareNodes);
  folder.fileCount = folder.children.reduce((count, child) => count + (child.kind === 'folder' ? settleDeep(child) : 1), 0);
  return folder.fileCount;
}

/** One folder node per path prefix, one file node per path (a later duplicate replaces it). */
export function buildTree(resources: ScannedResource[]): TreeFolder {
  const root: TreeFolder = { kind: 'folder', name: '', path: '', children: [], fileCount: 0 };
  const folders = new Map<string, TreeFolder>([['', root]]);
  const files = new Map<string, { parent: TreeFolder; index: number }>();
  for (const resource of resources) {
    const segments = resource.relativePath.split('/');
    let parent = root;
    for (let i = 0; i < segments.length - 1; i += 1) {
      const path = segments.slice(0, i + 1).join('/');
      let folder = folders.get(path);
      if (!folder) {
        folder = { kind: 'folder', name: segments[i], path, children: [], fileCount: 0 };
        folders.set(path, folder);
        parent.children.push(folder);
      }
      parent = folder;
    }
    const node: TreeFile = { kind: 'file', name: segments[segments.length - 1], path: resource.relativePath, resource };
    const earlier = files.get(resource.relativePath);
    if (earlier) earlier.parent.children[earlier.index] = node;
    else {
      files.set(resource.relativePath, { parent, index: parent.children.length });
      parent.children.push(node);
    }
  }
  settleDeep(root);
  return root;
}

export function allFolderPaths(root: TreeFolder): string[] {
  const paths: string[] = [];
  const walk = (folder: TreeFolder) => {
    for (const child of folder.children) {
      if (child.kind === 'folder') {
        paths.push(child.path);
        walk(child);
      }
    }
  };
  walk(root);
  return paths;
}

/** The rows on screen: a folder's children show while it is expanded or every folder is forced open. */
export function visibleRows(root: TreeFolder, expanded: ReadonlySet<string>, forceOpen: boolean): TreeRow[] {
  const rows: TreeRow[] = [];
  const walk = (folder: TreeFolder, depth: number) => {
    for (const child of folder.children) {
      rows.push({ node: child, depth });
      if (child.kind === 'folder' && (forceOpen || expanded.has(child.path))) walk(child, depth + 1);
    }
  };
  walk(root, 0);
  return rows;
}

/**
 * Opens the folders of files the tree has not shown before: all of them the first time,
 * afterwards only the ancestors of new paths, so the user's own choices stay.
 */
export function followResources(state: Expansion, resources: ScannedResource[]): Expansion {
  if (resources.length === 0) return state;
  const paths = resources.map((resource) => resource.relativePath);
  const expanded = new Set(state.seen.size === 0 ? [] : state.expanded);
  for (const path of paths) {
    if (state.seen.size > 0 && state.seen.has(path)) continue;
    for (const folder of ancestorFolders(path)) expanded.add(folder);
  }
  return { expanded, seen: new Set(paths) };
}

export function typeBadge(resourceType: unknown): string {
  switch (typeof resourceType === 'string' ? resourceType : 'custom') {
    case 'rule':
      return 'RULE';
    case 'skill':
      return 'SKILL';
    case 'prompt':
      return 'PROMPT';
    default:
      return 'FILE';
  }
}

/**
 * A file name cut for an ellipsis in its middle: the head gives way first, the tail (the last
 * letters and the extension) always shows, so "very-long-rule-name.mdc" reads "very-lo…name.mdc".
 * A short name is not cut (no tail).
 */
export function splitFileName(name: string): [head: string, tail: string] {
  const dot = name.lastIndexOf('.');
  const extension = dot > 0 && name.length - dot <= 8 ? name.length - dot : 0;
  const tailLength = extension + 4;
  if (name.length <= tailLength + 6) return [name, ''];
  return [name.slice(0, name.length - tailLength), name.slice(name.length - tailLength)];
}
