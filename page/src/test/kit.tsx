import { render, act, type RenderOptions } from '@testing-library/react';
import { ConfigProvider } from 'antd';
import type { ReactElement, ReactNode } from 'react';
import { vi } from 'vitest';
import type { ContextFileContent, ScannedResource } from '../api/types';

/** The component kit without its animations: a closed modal leaves the page at once. */
export function KitProvider({ children }: { children: ReactNode }) {
  return <ConfigProvider theme={{ token: { motion: false } }}>{children}</ConfigProvider>;
}

export function renderUi(ui: ReactElement, options?: RenderOptions) {
  return render(ui, { wrapper: KitProvider, ...options });
}

const hex = (seed: string): string => seed.repeat(64).slice(0, 64);

export function resource(relativePath: string, fields: Partial<ScannedResource> = {}): ScannedResource {
  return {
    relativePath,
    canonicalPath: `/work/project/${relativePath}`,
    resourceType: relativePath.includes('rules') ? 'rule' : 'instruction',
    contentHash: hex('a'),
    sizeBytes: 100,
    isBinary: false,
    isOversized: false,
    warnings: [],
    ...fields,
  };
}

export function fileContent(relativePath: string, content: string, fields: Partial<ContextFileContent> = {}): ContextFileContent {
  return {
    relativePath,
    canonicalPath: `/work/project/${relativePath}`,
    content,
    sizeBytes: new TextEncoder().encode(content).length,
    contentHash: hex('a'),
    resourceType: 'instruction',
    isBinary: false,
    isOversized: false,
    lineCount: content === '' ? 0 : content.split('\n').length,
    charCount: content.length,
    ...fields,
  };
}

/** Lets answers, effects and (fake or real) zero-delay timers run. */
export async function settle(rounds = 4): Promise<void> {
  for (let i = 0; i < rounds; i += 1) {
    await act(async () => {
      if (vi.isFakeTimers()) await vi.advanceTimersByTimeAsync(0);
      else await new Promise<void>((resolve) => setTimeout(resolve, 0));
    });
  }
}

/** A text selection in the window, as the viewer and the inspector read it. */
export function selectText(text: string): void {
  vi.spyOn(window, 'getSelection').mockReturnValue({ toString: () => text } as unknown as Selection);
}
