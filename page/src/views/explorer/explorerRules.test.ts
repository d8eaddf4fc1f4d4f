import { describe, expect, it } from 'vitest';
import type { FolderCopyResult, SyncPolicy } from '../../api/types';
import { folderCopiedText, pauseBannerText, pausedText, policyFromSelectValue, policySelectValue } from './explorerRules';

describe('sync policy select', () => {
  it.each<[SyncPolicy | null | undefined, string]>([
    [{ type: 'manual' }, 'manual'],
    [{ type: 'immediate' }, 'immediate'],
    [{ type: 'interval', seconds: 900 }, 'interval:900'],
    [{ type: 'interval', seconds: 600 }, 'interval:600'],
    [{ type: 'weekly' } as unknown as SyncPolicy, 'manual'],
    [null, 'manual'],
  ])('%j shows %s', (policy, value) => {
    expect(policySelectValue(policy)).toBe(value);
  });

  it.each<[string, SyncPolicy]>([
    ['manual', { type: 'manual' }],
    ['immediate', { type: 'immediate' }],
    ['interval:1800', { type: 'interval', seconds: 1800 }],
    ['interval:soon', { type: 'interval', seconds: 900 }],
  ])('%s sends %j', (value, policy) => {
    expect(policyFromSelectValue(value)).toEqual(policy);
  });
});

describe('pause texts', () => {
  it.each<[number | null, string]>([
    [900, 'Synchronization paused for 15 minutes'],
    [3600, 'Synchronization paused for 60 minutes'],
    [null, 'Synchronization paused until manually resumed'],
  ])('pausing for %j reports %s', (seconds, text) => {
    expect(pausedText(seconds)).toBe(text);
  });

  it.each<[number | null | undefined, string]>([
    [61, 'Paused with ~2 minute(s) remaining.'],
    [3600, 'Paused with ~60 minute(s) remaining.'],
    [undefined, 'Paused until manually resumed.'],
    [0, 'Paused until manually resumed.'],
    [-5, 'Paused until manually resumed.'],
    // A pause without end, as the core reports it: until the end of the year 9999.
    [(Date.parse('9999-12-31T23:59:59Z') - Date.parse('2026-12-18T05:00:00Z')) / 1000, 'Paused until manually resumed.'],
    [100 * 365 * 24 * 3600, 'Paused with ~52560000 minute(s) remaining.'],
  ])('remaining %j reads %s', (remaining, text) => {
    expect(pauseBannerText(remaining)).toBe(text);
  });
});

describe('folder copy notice', () => {
  const base = { sourceFolder: '.cursor/rules', targetFolder: '.agents', targetProjectPath: '', filesSkipped: 0, copiedFiles: [], skippedFiles: [], message: '' };
  it('names the target project folder, else the target folder, with the file count', () => {
    expect(folderCopiedText({ ...base, filesCopied: 1, targetProjectPath: '/code/other' })).toBe("✓ Successfully copied folder '.cursor/rules' (1 file) to /code/other");
    expect(folderCopiedText({ ...base, filesCopied: 3 })).toBe("✓ Successfully copied folder '.cursor/rules' (3 files) to .agents");
  });

  it.each<[string, Partial<FolderCopyResult>, RegExp]>([
    ['named files', { filesSkipped: 2, skippedFiles: ['.agents/a.mdc', '.agents/b.mdc'] }, /^Copied 1 file of folder '\.cursor\/rules' to \.agents; 2 files were not copied: \.agents\/a\.mdc, \.agents\/b\.mdc\. /],
    ['a count alone', { filesSkipped: 1 }, /^Copied 1 file of folder '\.cursor\/rules' to \.agents; 1 file was not copied\. A file already stood there/],
    [
      'each file with its reason',
      { filesSkipped: 2, skippedFiles: ['.agents/logo.png', '.agents/a.mdc'], skipReasons: [{ relativePath: '.agents/a.mdc', reason: 'a file already exists there' }, { relativePath: '.agents/logo.png', reason: 'not a text file' }] },
      /^Copied 1 file of folder '\.cursor\/rules' to \.agents; 2 files were not copied: \.agents\/logo\.png \(not a text file\), \.agents\/a\.mdc \(a file already exists there\)\. Nothing was written in their place\.$/,
    ],
  ])('a copy that left files out names them (%s), without a tick', (_, fields, text) => {
    expect(folderCopiedText({ ...base, filesCopied: 1, ...fields })).toMatch(text);
  });
});
