import { Box, Cloud, CloudCog, GitBranch, type LucideIcon } from 'lucide-react';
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

/** iCloud Drive counts as allowed until the platform says it is not supported. */
export function isIcloudAllowed(status: ICloudPlatformStatus | null | undefined): boolean {
  return !status || status.status !== 'platform_not_supported';
}

export function offeredProviders(status: ICloudPlatformStatus | null | undefined): StorageProviderOption[] {
  return STORAGE_PROVIDER_OPTIONS.filter((option) => option.open && (option.type !== 'icloud_drive' || isIcloudAllowed(status)));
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

/** The status pill of one provider card. */
export function providerPill(type: string, selectedType: string, connection: StorageConnection | null | undefined, health: ConnectionHealth | null | undefined): string {
  if (connection && connection.isActive && connection.providerType === type) {
    if (health && (health.state === 'error' || health.state === 'disconnected' || AUTH_PROBLEM.test(health.message ?? ''))) return '⚠️ Expired';
    if (health?.state === 'degraded') return '⚠️ Degraded';
    return '● Active Sync';
  }
  return type === selectedType ? 'Selected' : 'Available';
}
