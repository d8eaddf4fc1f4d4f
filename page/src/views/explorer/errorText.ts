import { getErrorMessage } from '../../api/client';

const UNKNOWN_ERROR = 'An unknown error occurred';

/** A failure that carries no words: nothing at all, an empty text, or a record whose message is empty. */
function isSilent(error: unknown): boolean {
  if (!error) return true;
  if (typeof error !== 'object') return false;
  const { message, error: text } = error as { message?: unknown; error?: unknown };
  return message === '' && (text === undefined || text === '');
}

/** The text shown for a failed operation: the failure's own message, or the operation's fallback when it says nothing. */
export function failureText(error: unknown, fallback: string): string {
  if (isSilent(error)) return fallback;
  const text = getErrorMessage(error);
  return text === UNKNOWN_ERROR ? fallback : text;
}

/** A failed read or action with its reason, as the other views show it: "Summary: reason", or "Summary." when the failure says nothing. */
export function failureWithReason(summary: string, error: unknown): string {
  const reason = failureText(error, '');
  return reason === '' ? `${summary}.` : `${summary}: ${reason}`;
}
