import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';

const SOURCE_ROOT = path.resolve(__dirname, '..');

function pageSources(folder: string): string[] {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const full = path.join(folder, entry.name);
    if (entry.isDirectory()) return pageSources(full);
    return /\.(ts|tsx)$/.test(entry.name) && !/\.test\.(ts|tsx)$/.test(entry.name) ? [full] : [];
  });
}

// This is a Linux program: its words name the keyring, the tray and the file manager, and the
// keys a Linux keyboard has; its first screen promises only the store this build offers.
const OTHER_SYSTEMS_WORDS: Array<[string, RegExp, RegExp?]> = [
  ['a keychain', /keychain/i],
  ['an operating system vault', /native OS (vault|storage|secure)/i],
  ['a menu bar', /menu bar/i],
  ['Finder', /\bFinder\b/],
  ['an OS file manager', /\bOS file manager/i],
  ['the Command key for saving', /Cmd\+S\b/],
  ['Windows beside Linux', /Linux\/Windows/],
  ['iCloud Drive on the first step', /iCloud Drive/, /onboarding\/EnvironmentStep\.tsx$/],
];

describe('the page speaks of the Linux desktop', () => {
  const sources = pageSources(SOURCE_ROOT).map((file) => ({ file: path.relative(SOURCE_ROOT, file), text: readFileSync(file, 'utf8') }));

  it.each(OTHER_SYSTEMS_WORDS)('never names %s', (_, words, only) => {
    const offending = sources.filter(({ file, text }) => (!only || only.test(file)) && words.test(text)).map(({ file }) => file);
    expect(offending).toEqual([]);
  });
});
