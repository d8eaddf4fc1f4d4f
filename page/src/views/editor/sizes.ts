const KIB = 1024;
const MIB = 1024 * 1024;

/** The viewer's short size: "512 B", "1.5 KB", "2.00 MB". */
export function viewerSize(bytes: number): string {
  if (bytes < KIB) return `${bytes} B`;
  if (bytes < MIB) return `${(bytes / KIB).toFixed(1)} KB`;
  return `${(bytes / MIB).toFixed(2)} MB`;
}

/** The inspector's size, with the exact byte count in the locale's grouping. */
export function inspectorSize(bytes: number): string {
  if (bytes < KIB) return `${bytes} B`;
  const exact = bytes.toLocaleString();
  if (bytes < MIB) return `${(bytes / KIB).toFixed(1)} KB (${exact} bytes)`;
  return `${(bytes / MIB).toFixed(2)} MB (${exact} bytes)`;
}

/** A size in the words the sync messages use: "3.0 MiB". */
export function mebibytes(bytes: number): string {
  if (bytes < KIB) return `${bytes} ${bytes === 1 ? 'byte' : 'bytes'}`;
  if (bytes < MIB) return `${(bytes / KIB).toFixed(1)} KiB`;
  return `${(bytes / MIB).toFixed(1)} MiB`;
}
