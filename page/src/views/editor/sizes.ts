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
