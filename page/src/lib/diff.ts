import type { ConflictDiff } from '../api/types';

export interface SplitDiffRow {
  localLineNum: number | null;
  localMarker: ' ' | '-';
  localContent: string;
  localType: 'unchanged' | 'deleted' | 'empty';
  remoteLineNum: number | null;
  remoteMarker: ' ' | '+';
  remoteContent: string;
  remoteType: 'unchanged' | 'added' | 'empty';
}

type DiffInput = Partial<Pick<ConflictDiff, 'diffLines' | 'localContent' | 'remoteContent'>>;

const EMPTY_LOCAL = { localLineNum: null, localMarker: ' ', localContent: '', localType: 'empty' } as const;
const EMPTY_REMOTE = { remoteLineNum: null, remoteMarker: ' ', remoteContent: '', remoteType: 'empty' } as const;

function rowsFromDiffLines(lines: NonNullable<DiffInput['diffLines']>): SplitDiffRow[] {
  const rows: SplitDiffRow[] = [];
  for (const line of lines) {
    const local = line.localLineNum ?? null;
    const remote = line.remoteLineNum ?? null;
    switch (line.lineType) {
      case 'unchanged':
        rows.push({
          localLineNum: local,
          localMarker: ' ',
          localContent: line.content,
          localType: 'unchanged',
          remoteLineNum: remote,
          remoteMarker: ' ',
          remoteContent: line.content,
          remoteType: 'unchanged',
        });
        break;
      case 'deleted':
        rows.push({ localLineNum: local, localMarker: '-', localContent: line.content, localType: 'deleted', ...EMPTY_REMOTE });
        break;
      case 'added':
        rows.push({ ...EMPTY_LOCAL, remoteLineNum: remote, remoteMarker: '+', remoteContent: line.content, remoteType: 'added' });
        break;
      case 'modified':
        rows.push({
          localLineNum: local,
          localMarker: '-',
          localContent: line.content,
          localType: 'deleted',
          remoteLineNum: remote,
          remoteMarker: '+',
          remoteContent: line.content,
          remoteType: 'added',
        });
        break;
      default:
        break;
    }
  }
  return rows;
}

function splitLines(content: string | null | undefined): string[] {
  if (!content) return [];
  return content.split(/\r\n|\n|\r/);
}

function rowsByPosition(localContent: string | null | undefined, remoteContent: string | null | undefined): SplitDiffRow[] {
  const local = splitLines(localContent);
  const remote = splitLines(remoteContent);
  const rows: SplitDiffRow[] = [];
  for (let i = 0; i < Math.max(local.length, remote.length); i += 1) {
    const hasLocal = i < local.length;
    const hasRemote = i < remote.length;
    if (hasLocal && hasRemote && local[i] === remote[i]) {
      rows.push({
        localLineNum: i + 1,
        localMarker: ' ',
        localContent: local[i],
        localType: 'unchanged',
        remoteLineNum: i + 1,
        remoteMarker: ' ',
        remoteContent: remote[i],
        remoteType: 'unchanged',
      });
      continue;
    }
    rows.push({
      ...(hasLocal
        ? { localLineNum: i + 1, localMarker: '-' as const, localContent: local[i], localType: 'deleted' as const }
        : EMPTY_LOCAL),
      ...(hasRemote
        ? { remoteLineNum: i + 1, remoteMarker: '+' as const, remoteContent: remote[i], remoteType: 'added' as const }
        : EMPTY_REMOTE),
    });
  }
  return rows;
}

/** Side-by-side rows of a conflict diff: from its diff lines, else by line position. */
export function buildSplitDiffRows(diff: DiffInput): SplitDiffRow[] {
  if (diff.diffLines && diff.diffLines.length > 0) return rowsFromDiffLines(diff.diffLines);
  return rowsByPosition(diff.localContent, diff.remoteContent);
}
