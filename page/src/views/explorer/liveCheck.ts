import type { ScannedResource } from '../../api/types';

export interface ScanComparison {
  /** Something a person would see differs: a path, a hash, a size, a type or the binary flag. */
  changed: boolean;
  /** The new entry of the selected path, when the new scan still lists it. */
  selectedEntry: ScannedResource | undefined;
  /** The selected file's content differs from what the view holds (hash or size). */
  selectedChanged: boolean;
}

function differs(a: ScannedResource, b: ScannedResource): boolean {
  return a.contentHash !== b.contentHash || a.sizeBytes !== b.sizeBytes || a.resourceType !== b.resourceType || a.isBinary !== b.isBinary;
}

/** Compares a fresh scan with the resources on screen in one pass over each list. */
export function compareScan(current: ScannedResource[], next: ScannedResource[], selected: ScannedResource | null): ScanComparison {
  const byPath = new Map<string, ScannedResource>();
  for (const resource of current) byPath.set(resource.relativePath, resource);
  let changed = current.length !== next.length;
  let selectedEntry: ScannedResource | undefined;
  const nextPaths = new Set<string>();
  for (const resource of next) {
    nextPaths.add(resource.relativePath);
    const known = byPath.get(resource.relativePath);
    if (!known || differs(known, resource)) changed = true;
    if (selected && resource.relativePath === selected.relativePath) selectedEntry = resource;
  }
  if (!changed) changed = current.some((resource) => !nextPaths.has(resource.relativePath));
  const selectedChanged =
    selected !== null && selectedEntry !== undefined && (selectedEntry.contentHash !== selected.contentHash || selectedEntry.sizeBytes !== selected.sizeBytes);
  return { changed, selectedEntry, selectedChanged };
}

/** The scan answer's resources, or none when the answer does not hold a list. */
export function scannedResources(result: unknown): ScannedResource[] {
  const resources = (result as { resources?: unknown } | null | undefined)?.resources;
  return Array.isArray(resources) ? (resources as ScannedResource[]) : [];
}

/** The links a scan left out (it never follows one), in its order; none from an answer without the list. */
export function scannedLinks(result: unknown): string[] {
  const links = (result as { skippedSymlinks?: unknown } | null | undefined)?.skippedSymlinks;
  return Array.isArray(links) ? links.filter((link): link is string => typeof link === 'string') : [];
}
