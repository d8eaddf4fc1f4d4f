import { describe, expect, it } from 'vitest';
import { resource } from '../../test/kit';
import { compareScan, scannedResources } from './liveCheck';

const A = resource('A.md');
const B = resource('B.md');

describe('live check comparison', () => {
  it.each([
    ['the same list', [A, B], [A, B], false],
    ['the same list in another order', [A, B], [B, A], false],
    ['a new file', [A], [A, B], true],
    ['a file gone', [A, B], [A], true],
    ['one path swapped for another', [A, B], [A, resource('C.md')], true],
    ['another hash', [A], [{ ...A, contentHash: 'f'.repeat(64) }], true],
    ['another size', [A], [{ ...A, sizeBytes: 7 }], true],
    ['another type', [A], [{ ...A, resourceType: 'rule' }], true],
    ['now binary', [A], [{ ...A, isBinary: true }], true],
    ['only warnings differ', [A], [{ ...A, warnings: ['new'] }], false],
  ])('%s: changed %s', (_, current, next, changed) => {
    expect(compareScan(current, next, null).changed).toBe(changed);
  });

  it('notes the selected file\'s new entry and whether its content changed', () => {
    const edited = { ...A, contentHash: 'f'.repeat(64) };
    expect(compareScan([A, B], [edited, B], A)).toEqual({ changed: true, selectedEntry: edited, selectedChanged: true });
    expect(compareScan([A, B], [A, resource('C.md')], A)).toEqual({ changed: true, selectedEntry: A, selectedChanged: false });
    expect(compareScan([A, B], [B], A)).toEqual({ changed: true, selectedEntry: undefined, selectedChanged: false });
  });

  it('reads no list out of an answer without one', () => {
    expect(scannedResources(null)).toEqual([]);
    expect(scannedResources({ resources: 'x' })).toEqual([]);
    expect(scannedResources({ resources: [A] })).toEqual([A]);
  });
});
