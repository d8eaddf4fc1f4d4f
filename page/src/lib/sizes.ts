const KIB = 1024;
const MIB = 1024 * 1024;

// Every size the page shows is in binary units with one decimal, as the sync messages say them
// ("3.0 MiB (limit 2 MiB)"), so one file never reads as two different sizes. The tenth is rounded
// half up from the exact byte count, as the sync messages round it, and a size that rounds to
// 1024.0 KiB reads as the 1.0 MiB it is.

/** A byte count that is no size (negative, not a number) counts as nothing. */
const sizeOf = (bytes: number): number => (Number.isFinite(bytes) && bytes > 0 ? bytes : 0);

const tenthsOf = (bytes: number, unit: number): number => Math.round((bytes * 10) / unit);

const withTenth = (tenths: number, unit: string): string => `${Math.floor(tenths / 10)}.${tenths % 10} ${unit}`;

/** The page's short size: "512 B", "1.5 KiB", "3.4 MiB". */
export function formatSize(bytes: number): string {
  const size = sizeOf(bytes);
  if (size < KIB) return `${size} B`;
  const kibTenths = tenthsOf(size, KIB);
  if (kibTenths < 10 * KIB) return withTenth(kibTenths, 'KiB');
  return withTenth(tenthsOf(size, MIB), 'MiB');
}

/** The inspector's size, with the exact byte count in the locale's grouping. */
export function inspectorSize(bytes: number): string {
  const size = sizeOf(bytes);
  if (size < KIB) return formatSize(size);
  return `${formatSize(size)} (${size.toLocaleString()} bytes)`;
}

/** A size in the words the sync messages use: "3.0 MiB". */
export function mebibytes(bytes: number): string {
  const size = sizeOf(bytes);
  if (size < KIB) return `${size} ${size === 1 ? 'byte' : 'bytes'}`;
  return formatSize(size);
}
