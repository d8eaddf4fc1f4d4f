import { render, act, fireEvent, screen, waitFor, type ByRoleMatcher, type ByRoleOptions, type RenderOptions } from '@testing-library/react';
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

/**
 * Clicks the control once it is shown and enabled, as a user can. A control may be drawn
 * disabled while its data loads; a click on it then does nothing, and a test that clicked too
 * early would wait for good on a machine slow enough to show that moment.
 */
export async function clickWhenEnabled(role: ByRoleMatcher, options: ByRoleOptions): Promise<void> {
  const control = await waitFor(() => {
    const found = screen.getByRole(role, options);
    if (found.hasAttribute('disabled') || found.getAttribute('aria-disabled') === 'true') throw new Error(`${String(options.name)} is still disabled`);
    return found;
  });
  fireEvent.click(control);
}

/** Shift+Tab as the web view reports it under X: the key ISO_Left_Tab has no name there. */
export const X_SHIFT_TAB = { key: 'Unidentified', code: 'Tab', keyCode: 9, shiftKey: true } as const;
