import { AlertTriangle, Check, Copy, FileSearch, FolderOpen, Send, ShieldCheck, Sparkles, Trash2, Unlink, Zap } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import type { ContextFileContent, ContextFileInsight, ScannedResource } from '../../api/types';
import { Button } from '../../components/Button';
import { useFileSyncState } from '../../state/syncHooks';
import { insightView } from './insight';
import { countOf } from '../../lib/plural';
import { inspectorSize, mebibytes } from '../../lib/sizes';
import './editor.css';

export interface ContextInspectorPanelProps {
  projectId?: string | null;
  resource: ScannedResource | null;
  content: ContextFileContent | null;
  insight: ContextFileInsight | null;
  insightLoading: boolean;
  localPath?: string | null;
  onReveal: (relativePath: string) => void;
  onUntrack?: (relativePath: string) => void;
  onDelete?: (relativePath: string) => void;
  onCopyToContext: (relativePath: string) => void;
  onCopySelection: (text: string) => void;
}

export const PATH_COPIED_MS = 2_000;

export function absolutePathOf(resource: ScannedResource, localPath: string | null | undefined): string {
  if (resource.canonicalPath) return resource.canonicalPath;
  if (localPath) return `${localPath}/${resource.relativePath}`;
  return resource.relativePath;
}

function SyncStatusBadge({ projectId, relativePath, localHash }: { projectId: string; relativePath: string; localHash?: string | null }) {
  const { status, label } = useFileSyncState(projectId, relativePath, localHash);
  return <span className={`mq-badge mq-badge--status mq-badge--${status}`}>{label}</span>;
}

function PathCopyButton({ label, copied, onCopy }: { label: string; copied: boolean; onCopy: () => void }) {
  return (
    <button type="button" className="mq-inspector__copy" title={label} aria-label={label} onClick={onCopy}>
      {copied ? <Check size={12} aria-hidden="true" /> : <Copy size={12} aria-hidden="true" />}
    </button>
  );
}

function InsightSection({ insight, loading }: { insight: ContextFileInsight | null; loading: boolean }) {
  if (loading) {
    return (
      <div className="mq-inspector__loading">
        <span className="mq-spinner" aria-hidden="true" /> Analyzing rule &amp; triggers...
      </div>
    );
  }
  const view = insightView(insight);
  if (!view) return null;
  return (
    <section className="mq-inspector__insight" aria-label="Insight">
      {(view.typeLabel || view.scopeLabel) && (
        <div className="mq-inspector__badges">
          {view.typeLabel && <span className="mq-badge mq-badge--type">{view.typeLabel}</span>}
          {view.scopeLabel && <span className="mq-badge mq-badge--scope">{view.scopeLabel}</span>}
        </div>
      )}
      {view.convention && <p className="mq-inspector__convention">{view.convention}</p>}
      {view.explicit && (
        <div className="mq-insight-card mq-insight-card--explicit">
          <div className="mq-insight-card__header">
            <ShieldCheck size={14} aria-hidden="true" /> Explicit Configuration <span className="mq-tag mq-tag--success">Verified</span>
          </div>
          {view.explicit.globs.length > 0 && (
            <div className="mq-insight-card__group">
              <div className="mq-inspector__label">File Patterns / Globs</div>
              <div className="mq-inspector__tags">
                {view.explicit.globs.map((glob, index) => (
                  <span key={index} className="mq-tag">
                    {glob}
                  </span>
                ))}
              </div>
            </div>
          )}
          {view.explicit.triggers.length > 0 && (
            <div className="mq-insight-card__group">
              <div className="mq-inspector__label">Trigger Conditions</div>
              {view.explicit.triggers.map((trigger, index) => (
                <div key={index} className="mq-insight-card__line">
                  <Zap size={12} aria-hidden="true" /> {trigger}
                </div>
              ))}
            </div>
          )}
        </div>
      )}
      {view.heuristics && (
        <div className="mq-insight-card">
          <div className="mq-insight-card__header">
            <Sparkles size={14} aria-hidden="true" /> Inferred Heuristics <span className="mq-tag">Heuristic</span>
          </div>
          {view.heuristics.map((heuristic, index) => (
            <div key={index} className="mq-insight-card__line">
              • {heuristic}
            </div>
          ))}
        </div>
      )}
    </section>
  );
}

export function ContextInspectorPanel(props: ContextInspectorPanelProps) {
  const { resource, content, insight, projectId } = props;
  const [copied, setCopied] = useState<'relative' | 'absolute' | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);

  if (!resource) {
    return (
      <aside className="mq-inspector mq-inspector--empty" aria-label="Context Inspector">
        <FileSearch size={32} className="mq-muted" aria-hidden="true" />
        <p className="mq-muted">Select a file to inspect rule insights and metadata</p>
      </aside>
    );
  }

  const path = resource.relativePath;
  const absolute = absolutePathOf(resource, props.localPath);
  const copyPath = async (which: 'relative' | 'absolute', value: string) => {
    try {
      await navigator.clipboard.writeText(value);
      setCopied(which);
      clearTimeout(timer.current);
      timer.current = setTimeout(() => setCopied(null), PATH_COPIED_MS);
    } catch (error) {
      console.error('Failed to copy:', error);
    }
  };
  const size = content?.sizeBytes ?? resource.sizeBytes ?? 0;
  const lines = content?.lineCount ?? insight?.stats?.lineCount ?? 0;
  const chars = content?.charCount ?? insight?.stats?.charCount ?? size ?? 0;
  // A file over the limit is never read whole, so it has no line or character count to show.
  const tooLarge = resource.isOversized === true || content?.isOversized === true;
  const resourceType = typeof resource.resourceType === 'string' ? resource.resourceType : 'custom';
  const warnings = Array.isArray(resource.warnings) ? resource.warnings : [];

  return (
    <aside className="mq-inspector" aria-label="Context Inspector">
      <div className="mq-inspector__scroll">
        <h2 className="mq-inspector__title">Context Inspector</h2>
        <div className="mq-inspector__actions">
          <Button size="sm" fullWidth leftIcon={<Send size={14} aria-hidden="true" />} title="Copy full file to another agent context" onClick={() => props.onCopyToContext(path)}>
            Copy to Agent Context
          </Button>
          <Button
            size="sm"
            fullWidth
            leftIcon={<Copy size={14} aria-hidden="true" />}
            title="Copy selected snippet or file to agent context"
            onClick={() => {
              const selection = window.getSelection?.()?.toString() ?? '';
              props.onCopySelection(selection !== '' ? selection : (content?.content ?? ''));
            }}
          >
            Copy Selection to Context
          </Button>
          <Button size="sm" fullWidth leftIcon={<FolderOpen size={14} aria-hidden="true" />} onClick={() => props.onReveal(path)}>
            Reveal in File Manager
          </Button>
        </div>
        <InsightSection insight={insight} loading={props.insightLoading} />
        <dl className="mq-inspector__details">
          {projectId && (
            <>
              <dt className="mq-inspector__label">Sync Status</dt>
              <dd>
                <SyncStatusBadge projectId={projectId} relativePath={path} localHash={resource.contentHash} />
              </dd>
            </>
          )}
          <dt className="mq-inspector__label">Resource Type</dt>
          <dd className="mq-inspector__value">{resourceType.toUpperCase()}</dd>
          <dt className="mq-inspector__label">
            Relative Path <PathCopyButton label="Copy relative path" copied={copied === 'relative'} onCopy={() => void copyPath('relative', path)} />
          </dt>
          <dd className="mq-inspector__path" title={path}>
            {path}
          </dd>
          <dt className="mq-inspector__label">
            Absolute Path <PathCopyButton label="Copy absolute path" copied={copied === 'absolute'} onCopy={() => void copyPath('absolute', absolute)} />
          </dt>
          <dd className="mq-inspector__path" title={absolute}>
            {absolute}
          </dd>
        </dl>
        <div className="mq-inspector__badges">
          {tooLarge ? (
            <span className="mq-badge">Too large to show ({mebibytes(size)})</span>
          ) : (
            <>
              <span className="mq-badge">{countOf(lines, 'line')}</span>
              <span className="mq-badge">{countOf(chars, 'char')}</span>
            </>
          )}
          <span className="mq-badge">{inspectorSize(size)}</span>
        </div>
        {warnings.length > 0 && (
          <div className="mq-inspector__warnings">
            <div className="mq-inspector__label">Warnings</div>
            {warnings.map((warning, index) => (
              <div key={index} className="mq-inspector__warning">
                <AlertTriangle size={12} aria-hidden="true" /> {warning}
              </div>
            ))}
          </div>
        )}
      </div>
      {(props.onUntrack || props.onDelete) && (
        <footer className="mq-inspector__footer">
          {props.onUntrack && (
            <Button size="sm" fullWidth variant="outline" className="mq-btn--warning" leftIcon={<Unlink size={14} aria-hidden="true" />} title="Stop tracking this file in Marrowquill (preserves physical file)" onClick={() => props.onUntrack?.(path)}>
              Remove from Marrowquill
            </Button>
          )}
          {props.onDelete && (
            <Button size="sm" fullWidth variant="danger" leftIcon={<Trash2 size={14} aria-hidden="true" />} title="Permanently delete this file from local disk" onClick={() => props.onDelete?.(path)}>
              Delete from Project
            </Button>
          )}
        </footer>
      )}
    </aside>
  );
}
