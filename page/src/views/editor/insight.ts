import type { ContextFileInsight } from '../../api/types';

export interface InsightView {
  typeLabel?: string;
  scopeLabel?: string;
  convention?: string;
  explicit?: { globs: string[]; triggers: string[] };
  heuristics?: string[];
}

const SCOPE_LABELS: Record<string, string> = { projectLevel: 'Project-level', fileScoped: 'File-scoped', global: 'Global' };
const PLAIN_CONVENTIONS = new Set(['Context Resource', 'Plain Text Context']);

const textList = (value: unknown): string[] => (Array.isArray(value) ? value.filter((entry): entry is string => typeof entry === 'string') : []);

/** What the inspector shows of an insight, or null when none of it would show. */
export function insightView(insight: ContextFileInsight | null | undefined): InsightView | null {
  if (!insight) return null;
  const view: InsightView = {};
  const fileType = typeof insight.fileType === 'string' ? insight.fileType : '';
  if (fileType && fileType !== 'genericContext') view.typeLabel = fileType.charAt(0).toUpperCase() + fileType.slice(1);
  const scope = SCOPE_LABELS[insight.scope];
  if (scope) view.scopeLabel = scope;
  const convention = typeof insight.convention === 'string' ? insight.convention : '';
  if (convention && !convention.toLowerCase().includes('generic') && !PLAIN_CONVENTIONS.has(convention)) view.convention = convention;
  if (insight.isExplicitConfig) view.explicit = { globs: textList(insight.globs), triggers: textList(insight.triggers) };
  else {
    const heuristics = textList(insight.heuristics);
    if (heuristics.length > 0) view.heuristics = heuristics;
  }
  return Object.keys(view).length > 0 ? view : null;
}
