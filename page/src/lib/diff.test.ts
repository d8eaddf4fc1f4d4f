import { describe, expect, it } from 'vitest';
import { buildSplitDiffRows } from './diff';

describe('buildSplitDiffRows from diff lines', () => {
  it('maps each line type to its sides and drops unknown types', () => {
    const rows = buildSplitDiffRows({
      diffLines: [
        { lineType: 'unchanged', localLineNum: 1, remoteLineNum: 1, content: '# Title' },
        { lineType: 'deleted', localLineNum: 2, remoteLineNum: null, content: 'old' },
        { lineType: 'added', localLineNum: null, remoteLineNum: 2, content: 'new' },
        { lineType: 'modified', localLineNum: 3, remoteLineNum: 3, content: 'changed' },
        { lineType: 'header', localLineNum: null, remoteLineNum: null, content: '@@' },
      ],
      localContent: 'ignored when diff lines exist',
    });
    expect(rows.map((row) => [row.localLineNum, row.localMarker, row.localContent, row.localType, row.remoteLineNum, row.remoteMarker, row.remoteContent, row.remoteType])).toEqual([
      [1, ' ', '# Title', 'unchanged', 1, ' ', '# Title', 'unchanged'],
      [2, '-', 'old', 'deleted', null, ' ', '', 'empty'],
      [null, ' ', '', 'empty', 2, '+', 'new', 'added'],
      [3, '-', 'changed', 'deleted', 3, '+', 'changed', 'added'],
    ]);
  });
});

describe('buildSplitDiffRows by position', () => {
  const ROWS = [
    {
      name: 'local longer: three rows, the third with an empty remote side',
      local: 'a\nb\nc',
      remote: 'a\nX',
      expected: [
        [1, 'unchanged', 1, 'unchanged'],
        [2, 'deleted', 2, 'added'],
        [3, 'deleted', null, 'empty'],
      ],
    },
    { name: 'missing local content counts as empty', local: null, remote: 'x\ny', expected: [[null, 'empty', 1, 'added'], [null, 'empty', 2, 'added']] },
    { name: 'CRLF and LF compare equal line by line', local: 'a\r\nb', remote: 'a\nb', expected: [[1, 'unchanged', 1, 'unchanged'], [2, 'unchanged', 2, 'unchanged']] },
    { name: 'both missing gives no rows', local: undefined, remote: undefined, expected: [] },
  ];
  it.each(ROWS)('$name', ({ local, remote, expected }) => {
    const rows = buildSplitDiffRows({ diffLines: [], localContent: local, remoteContent: remote });
    expect(rows.map((row) => [row.localLineNum, row.localType, row.remoteLineNum, row.remoteType])).toEqual(expected);
  });

  it('marks changed sides with - and + and keeps the texts', () => {
    const [row] = buildSplitDiffRows({ localContent: 'tabs', remoteContent: 'spaces' });
    expect(row).toMatchObject({ localMarker: '-', localContent: 'tabs', remoteMarker: '+', remoteContent: 'spaces' });
  });
});
