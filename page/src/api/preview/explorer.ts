/**
 * Preview answers of the context-file commands: a project tree with folders of every kind,
 * a Markdown guide worth searching, an oversized export and a binary image, and files that
 * preview mode writes, copies, untracks and deletes in memory (lost when the page reloads).
 */
import type { ContextFileContent, ContextFileInsight, ContextScanResult, CopyMode, FolderCopyResult, ResourceCopyResult, ScannedResource, SkippedCopy } from '../types';
import { PREVIEW_CONFLICT_PATH, PREVIEW_PROJECT_IDS, PREVIEW_PROJECTS, previewContextFile, previewInsight, previewScanResult } from './data';
import { previewMemory, type PreviewMemory } from './memory';

interface PreviewFile {
  content: string;
  resourceType: string;
  isBinary?: boolean;
  /** Size of a file too large to preview; its content is not held. */
  oversizedBytes?: number;
}

const GUIDE = [
  '# AGENTS.md',
  '',
  'How agents build, test and commit in this repository.',
  '',
  '## Build',
  'Run the test suite before every commit:',
  '```bash',
  'npm ci && npm test',
  '```',
  '',
  '## Conventions',
  '- Keep components small and typed.',
  '- Never commit generated files.',
  '- Write tests beside the code they test.',
  '',
  '> Agents must ask before deleting a test.',
  '',
  '---',
  '### Review',
  'Every change gets one review; a test that fails blocks the merge.',
  '<script>alert("this text is shown, never run")</script>',
].join('\n');

const STYLE_RULE = previewContextFile(PREVIEW_CONFLICT_PATH).content;

const DOCS_FILES: Array<[string, PreviewFile]> = [
  ['AGENTS.md', { content: GUIDE, resourceType: 'instruction' }],
  ['CLAUDE.md', { content: '# CLAUDE.md\n\nFollow AGENTS.md. Prefer small, reviewed changes.\n', resourceType: 'instruction' }],
  ['NOTES.MD', { content: 'Scratch notes (upper-case ending: shown as source).\n- review the lint rule\n- move prompts under .claude\n', resourceType: 'custom' }],
  [PREVIEW_CONFLICT_PATH, { content: STYLE_RULE, resourceType: 'rule' }],
  ['.cursor/rules/lint.mdc', { content: '---\ndescription: Lint before commit\nglobs: src/**/*.{ts,tsx}\n---\n# Lint\nRun the linter and fix every warning.\n', resourceType: 'rule' }],
  ['.github/copilot-instructions.md', { content: '# Copilot instructions\n\nUse the project conventions in AGENTS.md.\n', resourceType: 'instruction' }],
  ['.claude/commands/review.md', { content: '# /review\n\nReview the staged diff for bugs and missing tests.\n', resourceType: 'prompt' }],
  ['.agents/AGENTS.md', { content: '# Agent index\n\nShared guides for every agent.\n', resourceType: 'instruction' }],
  ['.agents/skills/triage/SKILL.md', { content: '# Triage skill\n\n1. Reproduce.\n2. Bisect.\n3. Write the failing test first.\n', resourceType: 'skill' }],
  ['prompts/refactor.prompt.md', { content: '# Refactor prompt\n\nRefactor {file} without changing behaviour.\n', resourceType: 'prompt' }],
  ['docs/context-export.json', { content: '', resourceType: 'custom', oversizedBytes: 3_565_158 }],
  ['assets/architecture.png', { content: '', resourceType: 'custom', isBinary: true }],
];

type Store = Map<string, Map<string, PreviewFile>>;
const stores = new WeakMap<PreviewMemory, Store>();

function seed(projectId: string): Map<string, PreviewFile> {
  if (projectId === PREVIEW_PROJECT_IDS.localAndCloud) return new Map(DOCS_FILES.map(([path, file]) => [path, { ...file }]));
  const files = new Map<string, PreviewFile>();
  for (const resource of previewScanResult(projectId).resources) {
    files.set(resource.relativePath, { content: previewContextFile(resource.relativePath).content, resourceType: resource.resourceType });
  }
  return files;
}

/** The files of one project in this preview session (a fresh preview memory starts afresh). */
function filesOf(projectId: string): Map<string, PreviewFile> {
  const memory = previewMemory();
  let store = stores.get(memory);
  if (!store) {
    store = new Map();
    stores.set(memory, store);
  }
  let files = store.get(projectId);
  if (!files) {
    files = seed(projectId);
    store.set(projectId, files);
  }
  return files;
}

/** A stable 64-digit hex digest of the text (FNV-1a, repeated with different seeds): changes when the text does. */
function digest(text: string): string {
  let out = '';
  for (let round = 0; round < 8; round += 1) {
    let hash = 0x811c9dc5 ^ round;
    for (let i = 0; i < text.length; i += 1) {
      hash ^= text.charCodeAt(i);
      hash = Math.imul(hash, 0x01000193);
    }
    out += (hash >>> 0).toString(16).padStart(8, '0');
  }
  return out;
}

const byteLength = (text: string): number => new TextEncoder().encode(text).length;

function rootOf(projectId: string): string {
  return PREVIEW_PROJECTS.find((project) => project.id === projectId)?.localPath ?? `/home/preview/code/${projectId}`;
}

function resourceOf(projectId: string, path: string, file: PreviewFile): ScannedResource {
  const sizeBytes = file.oversizedBytes ?? (file.isBinary ? 48_213 : byteLength(file.content));
  return {
    relativePath: path,
    canonicalPath: `${rootOf(projectId)}/${path}`,
    resourceType: file.resourceType,
    contentHash: digest(file.oversizedBytes !== undefined || file.isBinary ? `${path}:${sizeBytes}` : file.content),
    sizeBytes,
    isBinary: file.isBinary === true,
    isOversized: file.oversizedBytes !== undefined,
    warnings: file.oversizedBytes !== undefined ? ['File exceeds the 2 MiB preview limit'] : [],
  };
}

function contentOf(projectId: string, path: string, file: PreviewFile): ContextFileContent {
  const resource = resourceOf(projectId, path, file);
  return {
    relativePath: path,
    canonicalPath: resource.canonicalPath,
    content: file.content,
    sizeBytes: resource.sizeBytes,
    contentHash: resource.contentHash,
    resourceType: file.resourceType,
    isBinary: resource.isBinary,
    isOversized: resource.isOversized,
    lineCount: file.content === '' ? 0 : file.content.split('\n').length,
    charCount: file.content.length,
  };
}

export function scanResult(projectId: string): ContextScanResult {
  const resources = [...filesOf(projectId)].map(([path, file]) => resourceOf(projectId, path, file));
  return {
    projectRoot: rootOf(projectId),
    resources,
    excludedSecrets: ['.env'],
    // A rule shared from another checkout through a link: never followed, so named as left out.
    skippedSymlinks: projectId === PREVIEW_PROJECT_IDS.localAndCloud ? ['.cursor/rules/shared-team.mdc'] : [],
    warnings: [],
    totalFiles: resources.length,
    totalBytes: resources.reduce((sum, resource) => sum + resource.sizeBytes, 0),
  };
}

export function readFile(projectId: string, path: string): ContextFileContent {
  const file = filesOf(projectId).get(path);
  return file ? contentOf(projectId, path, file) : previewContextFile(path);
}

export function writeFile(projectId: string, path: string, content: string): ContextFileContent {
  const files = filesOf(projectId);
  const file: PreviewFile = { content, resourceType: files.get(path)?.resourceType ?? (path.includes('rules') ? 'rule' : 'custom') };
  files.set(path, file);
  return contentOf(projectId, path, file);
}

export function removeFile(projectId: string, path: string): void {
  filesOf(projectId).delete(path);
}

export function insight(projectId: string, path: string): ContextFileInsight {
  const file = filesOf(projectId).get(path);
  const base = previewInsight(path);
  const lineCount = file && file.content !== '' ? file.content.split('\n').length : 0;
  const stats = { lineCount, charCount: file?.content.length ?? 0 };
  if (file?.resourceType === 'skill') return { ...base, fileType: 'skill', convention: 'Agent skill (SKILL.md)', scope: 'projectLevel', isExplicitConfig: false, heuristics: ['Numbered procedure', 'Skill folder'], stats };
  if (file?.resourceType === 'prompt') return { ...base, fileType: 'prompt', convention: 'Prompt template', scope: 'unspecified', isExplicitConfig: false, heuristics: ['Template placeholder {file}'], stats };
  if (file?.resourceType === 'custom') return { ...base, fileType: 'genericContext', convention: 'Plain Text Context', scope: 'unspecified', isExplicitConfig: false, heuristics: [], globs: [], triggers: [], stats };
  return { ...base, stats };
}

/** A relative destination inside the project: an absolute one is outside what preview keeps. */
const isInsideProject = (destination: string): boolean => !destination.startsWith('/') && !destination.includes(':\\');

export function copyResource(projectId: string, source: string | null, destination: string, content: string | null, mode: CopyMode): ResourceCopyResult {
  const files = filesOf(projectId);
  const text = content ?? (source ? (files.get(source)?.content ?? '') : '');
  const existing = isInsideProject(destination) ? files.get(destination) : undefined;
  if (existing && mode === 'create_new') {
    return { status: 'collision_detected', sourcePath: source, destinationPath: destination, createdFile: null, existingContent: existing.content, message: `Destination '${destination}' already exists` };
  }
  const written = mode === 'append' && existing ? `${existing.content}\n\n${text}` : text;
  const createdFile = isInsideProject(destination) ? writeFile(projectId, destination, written) : { ...previewContextFile(destination), content: written };
  const status = mode === 'append' ? 'appended' : mode === 'overwrite' ? 'overwritten' : 'created';
  return { status, sourcePath: source, destinationPath: destination, createdFile, existingContent: existing?.content ?? null, message: `Copied into '${destination}'`, tracked: isInsideProject(destination) };
}

export function copyFolder(
  sourceProjectId: string,
  sourceFolder: string,
  targetProjectId: string | null,
  targetProjectPath: string | null,
  targetFolder: string | null,
  overwrite: boolean,
): FolderCopyResult {
  const prefix = `${sourceFolder.replace(/\/+$/, '')}/`;
  const into = (targetFolder ?? sourceFolder).replace(/\/+$/, '');
  const target = targetProjectId ? filesOf(targetProjectId) : null;
  const copied: string[] = [];
  const skipped: SkippedCopy[] = [];
  for (const [path, file] of filesOf(sourceProjectId)) {
    if (!path.startsWith(prefix)) continue;
    const destination = `${into}/${path.slice(prefix.length)}`;
    // The reasons the backend gives for the files it leaves out.
    const reason = file.isBinary
      ? 'not a text file (binary or not UTF-8): only text is copied'
      : file.oversizedBytes !== undefined
        ? 'larger than 2 MiB: only smaller files are copied'
        : target?.has(destination) && !overwrite
          ? 'a file already exists there; copy again with overwrite on to replace it'
          : null;
    if (reason !== null) {
      skipped.push({ relativePath: destination, reason });
      continue;
    }
    target?.set(destination, { ...file });
    copied.push(destination);
  }
  const targetPath = targetProjectPath ?? (targetProjectId ? rootOf(targetProjectId) : '');
  return {
    sourceFolder,
    targetFolder: into,
    targetProjectPath: targetPath,
    filesCopied: copied.length,
    filesSkipped: skipped.length,
    copiedFiles: copied,
    skippedFiles: skipped.map((entry) => entry.relativePath),
    message: `Copied ${copied.length} file(s)`,
    skipReasons: skipped,
  };
}
