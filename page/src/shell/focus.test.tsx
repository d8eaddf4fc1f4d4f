import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { readFileSync, existsSync } from 'node:fs';
import path from 'node:path';
import { FakeBridge } from '../test/fakeBridge';
import { App } from './App';
import { clickWhenEnabled } from '../test/kit';

describe('keyboard focus and announcements of the frame', () => {
  it('announces the loading screen as a status', () => {
    // A backend that never answers keeps the loading screen up.
    const bridge = FakeBridge.install();
    bridge.respond('get_app_info', () => new Promise(() => undefined));
    render(<App />);
    expect(screen.getByRole('status', { name: 'Loading Marrowquill' })).toHaveAttribute('aria-busy', 'true');
  });

  it('moves the focus into the navigation drawer, keeps Tab inside it and gives it back on close', async () => {
    render(<App />);
    // Preview mode starts with the first-run wizard, which holds the focus until it is skipped.
    await clickWhenEnabled('button', { name: 'Skip onboarding' });
    await waitFor(() => expect(screen.queryByRole('dialog', { name: 'Welcome to Marrowquill' })).toBeNull());
    const menu = await screen.findByRole('button', { name: 'Toggle navigation menu' });
    menu.focus();
    fireEvent.click(menu);
    const drawer = screen.getByRole('dialog', { name: 'Navigation Drawer' });
    expect(drawer).toHaveAttribute('aria-modal', 'true');
    await waitFor(() => expect(drawer.contains(document.activeElement)).toBe(true));
    expect(document.activeElement).toHaveAttribute('aria-current', 'page');

    const buttons = within(drawer).getAllByRole('button');
    buttons[buttons.length - 1].focus();
    fireEvent.keyDown(document.activeElement as Element, { key: 'Tab' });
    expect(document.activeElement).toBe(buttons[0]);
    fireEvent.keyDown(document.activeElement as Element, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(buttons[buttons.length - 1]);

    fireEvent.keyDown(window, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByRole('dialog', { name: 'Navigation Drawer' })).toBeNull());
    expect(document.activeElement).toBe(menu);
  });

  it('declares the logo as the page icon, so no /favicon.ico is asked for', () => {
    const root = path.resolve(__dirname, '../..');
    const html = readFileSync(path.join(root, 'index.html'), 'utf8');
    const icon = /<link\s+rel="icon"[^>]*href="([^"]+)"/.exec(html);
    expect(icon?.[1]).toBe('/marrowquill-logo.png');
    expect(existsSync(path.join(root, 'public', 'marrowquill-logo.png'))).toBe(true);
  });
});
