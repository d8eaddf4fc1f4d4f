const KIB = 1024;
const MIB = 1024 * 1024;

// Every size the page shows is in binary units with one decimal, as the sync messages say them
// ("3.0 MiB (limit 2 MiB)"), so one file never reads as two different sizes.

/** The viewer's short size: "512 B", "1.5 KiB", "3.4 MiB". */
export function viewerSize(bytes: number): string {
  if (bytes < KIB) return `${bytes} B`;
  if (bytes < MIB) return `${(bytes / KIB).toFixed(1)} KiB`;
  return `${(bytes / MIB).toFixed(1)} MiB`;
}

/** The inspector's size, with the exact byte count in the locale's grouping. */
export function inspectorSize(bytes: number): string {
  if (bytes < KIB) return `${bytes} B`;
  return `${viewerSize(bytes)} (${bytes.toLocaleString()} bytes)`;
}

/** A size in the words the sync messages use: "3.0 MiB". */
export function mebibytes(bytes: number): string {
  if (bytes < KIB) return `${bytes} ${bytes === 1 ? 'byte' : 'bytes'}`;
  return viewerSize(bytes);
}
