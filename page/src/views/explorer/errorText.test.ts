import { describe, expect, it } from 'vitest';
import { failureText } from './errorText';

describe('failure text', () => {
  it.each([
    [{ code: 'NOT_FOUND', message: "Context file not found: 'x'" }, "Context file not found: 'x'"],
    ['Command x not found', 'Command x not found'],
    [new Error('boom'), 'boom'],
    [new Error(''), 'Failed to save file'],
    [{ code: 'INTERNAL_ERROR', message: '' }, 'Failed to save file'],
    ['', 'Failed to save file'],
    [null, 'Failed to save file'],
    [{ detail: 'odd' }, '{"detail":"odd"}'],
  ])('%j shows %j', (error, text) => {
    expect(failureText(error, 'Failed to save file')).toBe(text);
  });
});
