import type { SplitDiffRow } from '../../lib/diff';

export type PaneSide = 'local' | 'remote';

export interface PaneLine {
  lineNum: number | null;
  marker: ' ' | '+' | '-';
  text: string;
  kind: 'unchanged' | 'added' | 'deleted' | 'empty';
}

/**
 * One pane's lines read as the change from the store's text to this device's: a line only this
 * device has was added here (+), a line only the store has was removed here (-). Read the other
 * way, the user's own new lines would show as deletions.
 */
export function paneLines(rows: readonly SplitDiffRow[], side: PaneSide): PaneLine[] {
  return rows.map((row) => {
    if (side === 'local') {
      const only = row.localType === 'deleted';
      return { lineNum: row.localLineNum, marker: only ? '+' : ' ', text: row.localContent, kind: only ? 'added' : row.localType };
    }
    const only = row.remoteType === 'added';
    return { lineNum: row.remoteLineNum, marker: only ? '-' : ' ', text: row.remoteContent, kind: only ? 'deleted' : row.remoteType };
  });
}
