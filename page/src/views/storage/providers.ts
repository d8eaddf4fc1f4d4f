import { Box, Cloud, CloudCog, FolderOpen, GitBranch, type LucideIcon } from 'lucide-react';
import type { ConnectionHealth, ICloudPlatformStatus, StorageConnection } from '../../api/types';

export interface StorageProviderOption {
  type: 'github' | 'google_drive' | 'dropbox' | 'icloud_drive';
  title: string;
  description: string;
  icon: LucideIcon;
  badge: string;
  isGitBacked: boolean;
  /** Offered on the page in this build. */
  open: boolean;
}

export const STORAGE_PROVIDER_OPTIONS: StorageProviderOption[] = [
  {
    type: 'github',
    title: 'GitHub',
    description: 'Synchronize private AI context to a dedicated private GitHub repository with atomic commits.',
    icon: GitBranch,
    badge: 'Git-Backed',
    isGitBacked: true,
    open: true,
  },
  {
    type: 'google_drive',
    title: 'Google Drive',
    description: 'Store context in a dedicated /Marrowquill Google Drive folder with revision history.',
    icon: Cloud,
    badge: 'Cloud Storage',
    isGitBacked: false,
    open: false,
  },
  {
    type: 'dropbox',
    title: 'Dropbox',
    description: 'Sync context to an isolated /Apps/Marrowquill app folder with cursor-based delta updates.',
    icon: Box,
    badge: 'Cloud Storage',
    isGitBacked: false,
    open: false,
  },
  {
    type: 'icloud_drive',
    title: 'iCloud Drive',
    description: 'Native iCloud Drive folder synchronization with direct filesystem monitoring.',
    icon: CloudCog,
    badge: 'iCloud Drive',
    isGitBacked: false,
    open: false,
  },
];

/**
 * The store of an "icloud_drive" connection on this system: the iCloud Drive container exists on
 * no system the application runs on, so such a connection is the local-folder store over the
 * folder it names (its destination path).
 */
export const LOCAL_FOLDER_OPTION: StorageProviderOption = {
  type: 'icloud_drive',
  title: 'Local folder',
  description: 'Keeps the context files in a folder on this computer or a mounted disk; another device syncs through the same folder.',
  icon: FolderOpen,
  badge: 'Filesystem',
  isGitBacked: false,
  open: false,
};

/** The entry that names a connection of this type: the local folder for "icloud_drive". */
export function connectionOption(type: string): StorageProviderOption | undefined {
  return type === LOCAL_FOLDER_OPTION.type ? LOCAL_FOLDER_OPTION : providerOption(type);
}

export function isLocalFolder(connection: Pick<StorageConnection, 'providerType'> | null | undefined): boolean {
  return connection?.providerType === LOCAL_FOLDER_OPTION.type;
}

/** A connection in words: "GitHub", "Local folder". */
export function connectionTitle(connection: Pick<StorageConnection, 'providerType'>): string {
  return connectionOption(connection.providerType)?.title ?? connection.providerType;
}

/** iCloud Drive counts as allowed until the platform says it is not supported. */
export function isIcloudAllowed(status: ICloudPlatformStatus | null | undefined): boolean {
  return !status || status.status !== 'platform_not_supported';
}

/**
 * The provider cards: those offered for a new connection, and the store of the active connection
 * when it is none of them (a local folder made through the commands), shown as the connected one.
 */
export function offeredProviders(status: ICloudPlatformStatus | null | undefined, connection?: Pick<StorageConnection, 'providerType'> | null): StorageProviderOption[] {
  const offered = STORAGE_PROVIDER_OPTIONS.filter((option) => option.open && (option.type !== 'icloud_drive' || isIcloudAllowed(status)));
  if (isLocalFolder(connection) && !offered.some((option) => option.type === LOCAL_FOLDER_OPTION.type)) return [...offered, LOCAL_FOLDER_OPTION];
  return offered;
}

export function providerOption(type: string): StorageProviderOption | undefined {
  return STORAGE_PROVIDER_OPTIONS.find((option) => option.type === type);
}

/** The destination shown when a connection names none. */
export const DEFAULT_DESTINATIONS: Record<string, string> = {
  google_drive: '/Marrowquill',
  dropbox: '/Apps/Marrowquill',
  icloud_drive: 'Marrowquill',
  github: 'Not configured',
};

const AUTH_PROBLEM = /expired|invalid|failed|unauthorized/i;

/** What the page says of an active connection whose health check failed, true of its kind of store. */
export interface ConnectionTrouble {
  /** The banner's bold lead and its text. */
  title: string;
  text: string;
  /** The short forms: the dashboard's storage card and the provider card's pill. */
  note: string;
  pill: string;
  /** Whether signing in again is what helps (a local folder has no sign-in). */
  signIn: boolean;
}

export function connectionTrouble(connection: Pick<StorageConnection, 'providerType' | 'destinationPath'>, providerName: string): ConnectionTrouble {
  if (isLocalFolder(connection)) {
    const folder = connection.destinationPath ? `The local folder ${connection.destinationPath}` : 'The local folder';
    return {
      title: 'Storage Folder Not Reachable:',
      text: `${folder} cannot be reached: it was removed or moved, or its disk is not mounted. Syncing resumes once it is back.`,
      note: '⚠️ Folder not reachable',
      pill: '⚠️ Not reachable',
      signIn: false,
    };
  }
  return {
    title: 'Storage Provider Authentication Expired:',
    text: `${providerName} connection failed. Please re-authenticate to resume syncing.`,
    note: '⚠️ Reconnect Required',
    pill: '⚠️ Expired',
    signIn: true,
  };
}

/** The status pill of one provider card. */
export function providerPill(type: string, selectedType: string, connection: StorageConnection | null | undefined, health: ConnectionHealth | null | undefined): string {
  if (connection && connection.isActive && connection.providerType === type) {
    if (health && (health.state === 'error' || health.state === 'disconnected' || AUTH_PROBLEM.test(health.message ?? ''))) return connectionTrouble(connection, type).pill;
    if (health?.state === 'degraded') return '⚠️ Degraded';
    return '● Active Sync';
  }
  return type === selectedType ? 'Selected' : 'Available';
}
