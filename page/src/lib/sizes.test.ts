import { describe, expect, it } from 'vitest';
import { formatSize, inspectorSize, mebibytes } from './sizes';

// One form for every size on the page: the viewer, the inspector, the restore dialog and the
// diagnostics all read alike, and alike with the sizes in the sync messages.
describe('sizes', () => {
  it.each([
    [0, '0 B', '0 B'],
    [512, '512 B', '512 B'],
    [1023, '1023 B', '1023 B'],
    [1024, '1.0 KiB', '1.0 KiB (1,024 bytes)'],
    // 1.25 KiB exactly: the tenth rounds up, as the sync messages round it.
    [1280, '1.3 KiB', '1.3 KiB (1,280 bytes)'],
    [1536, '1.5 KiB', '1.5 KiB (1,536 bytes)'],
    [245_760, '240.0 KiB', '240.0 KiB (245,760 bytes)'],
    [1_048_524, '1023.9 KiB', '1023.9 KiB (1,048,524 bytes)'],
    // Just under a MiB: the size rounds to 1024.0 KiB, which is the next unit.
    [1_048_575, '1.0 MiB', '1.0 MiB (1,048,575 bytes)'],
    [1024 * 1024, '1.0 MiB', '1.0 MiB (1,048,576 bytes)'],
    [3_565_158, '3.4 MiB', '3.4 MiB (3,565,158 bytes)'],
    // The size the sync banner gives a file too large to sync ("3.0 MiB (limit 2 MiB)").
    [3 * 1024 * 1024, '3.0 MiB', '3.0 MiB (3,145,728 bytes)'],
    [5 * 1024 ** 3, '5120.0 MiB', '5120.0 MiB (5,368,709,120 bytes)'],
    [2 ** 50, '1073741824.0 MiB', '1073741824.0 MiB (1,125,899,906,842,624 bytes)'],
  ])('%i bytes: %s, in the inspector %s', (bytes, short, inspector) => {
    expect(formatSize(bytes)).toBe(short);
    expect(inspectorSize(bytes)).toBe(inspector);
  });

  it('reads a count that is no size as nothing, and says bytes in the sync words', () => {
    for (const bad of [Number.NaN, Number.POSITIVE_INFINITY, -5]) {
      expect(formatSize(bad)).toBe('0 B');
      expect(inspectorSize(bad)).toBe('0 B');
      expect(mebibytes(bad)).toBe('0 bytes');
    }
    expect(mebibytes(1)).toBe('1 byte');
    expect(mebibytes(700)).toBe('700 bytes');
    expect(mebibytes(1_048_575)).toBe('1.0 MiB');
    expect(mebibytes(3 * 1024 * 1024)).toBe('3.0 MiB');
  });
});
