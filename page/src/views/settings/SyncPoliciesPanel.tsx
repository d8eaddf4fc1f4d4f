import { Select } from 'antd';
import { FolderOpen, GitMerge, ListChecks, ShieldCheck, X } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { getErrorMessage } from '../../api/client';
import {
  clearReconciliationDecisions,
  listProjects,
  listReconciliationDecisions,
  pickProjectDirectory,
  pickProjectFile,
  revokeReconciliationDecision,
  setGlobalIngestPolicy,
} from '../../api/commands';
import type { Project, ReconciliationDecision } from '../../api/types';
import { AlertBanner } from '../../components/AlertBanner';
import { Button } from '../../components/Button';
import { SettingsCard } from '../../components/SettingsCard';
import { toIngestPolicyName, type IngestPolicyName } from '../../lib/projects';
import { STORAGE_KEYS, readPreference, writePreference } from '../../lib/storage';
import { PrefRow } from './PrefRow';
import { addTrackingRule, readTrackingRules, removeTrackingRule, type CustomTrackingRule } from '../../shell/trackingRules';

export const INGEST_POLICY_OPTIONS: Array<{ value: IngestPolicyName; label: string }> = [
  { value: 'PromptAlways', label: 'Prompt Always (Review) (Default)' },
  { value: 'ApplyToLocal', label: 'Apply to Local Disk' },
  { value: 'AppPreviewOnly', label: 'App Preview Only (Safe)' },
];

const POLICY_NAMES = new Set<string>(INGEST_POLICY_OPTIONS.map((option) => option.value));
const DECISION_FEEDBACK_MS = 4_000;

export function readStoredIngestPolicy(): IngestPolicyName {
  const stored = readPreference(STORAGE_KEYS.defaultIngestPolicy);
  return stored !== null && POLICY_NAMES.has(stored) ? (stored as IngestPolicyName) : 'PromptAlways';
}

/**
 * The default a failed change falls back to: the policy every project still has when they all
 * agree, else the default shown before the change.
 */
export function policyProjectsHave(projects: Pick<Project, 'remoteIngestPolicy'>[], previous: IngestPolicyName): IngestPolicyName {
  if (projects.length === 0) return previous;
  const names = new Set(projects.map((project) => toIngestPolicyName(project.remoteIngestPolicy)));
  return names.size === 1 ? [...names][0] : previous;
}

const policyLabel = (policy: IngestPolicyName) => INGEST_POLICY_OPTIONS.find((option) => option.value === policy)?.label ?? policy;

function decisionBadge(decisionType: string): string {
  if (decisionType === 'keep_remote_only') return 'Keep Remote Only';
  if (decisionType === 'keep_local_only') return 'Keep Local Only';
  return decisionType;
}

function useTimedText(durationMs: number): [string | null, (text: string) => void] {
  const [text, setText] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const show = useCallback(
    (next: string) => {
      clearTimeout(timer.current);
      setText(next);
      timer.current = setTimeout(() => setText(null), durationMs);
    },
    [durationMs],
  );
  return [text, show];
}

export interface SyncPoliciesPanelProps {
  /** The project whose decisions are shown; kept by the settings view across panels. */
  selectedProjectId: string | null;
  onSelectProject: (projectId: string) => void;
}

export function SyncPoliciesPanel({ selectedProjectId, onSelectProject }: SyncPoliciesPanelProps) {
  const [policy, setPolicy] = useState<IngestPolicyName>(readStoredIngestPolicy);
  const [policyError, setPolicyError] = useState<string | null>(null);
  const policySerial = useRef(0);
  const [projects, setProjects] = useState<Project[]>([]);
  const [decisions, setDecisions] = useState<ReconciliationDecision[]>([]);
  const [decisionsLoading, setDecisionsLoading] = useState(false);
  const [decisionsFeedback, showDecisionsFeedback] = useTimedText(DECISION_FEEDBACK_MS);
  const [rules, setRules] = useState<CustomTrackingRule[]>(readTrackingRules);
  const [ruleType, setRuleType] = useState<'file' | 'folder'>('file');
  const [rulePath, setRulePath] = useState('');
  const [ruleError, setRuleError] = useState<string | null>(null);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  // Whenever this panel becomes active: the projects, then the chosen project's decisions.
  useEffect(() => {
    const load = async () => {
      setDecisionsLoading(true);
      try {
        const list = await listProjects();
        if (!mounted.current) return;
        setProjects(list);
        const chosen = list.find((project) => project.id === selectedProjectId)?.id ?? selectedProjectId ?? list[0]?.id ?? null;
        if (chosen && chosen !== selectedProjectId) onSelectProject(chosen);
        const loaded = chosen ? await listReconciliationDecisions(chosen) : [];
        if (mounted.current) setDecisions(loaded);
      } catch (error) {
        console.error('Failed to load projects/decisions in settings:', error);
      } finally {
        if (mounted.current) setDecisionsLoading(false);
      }
    };
    void load();
    // Runs once per activation (the panel mounts when it is chosen); a later choice of project
    // reloads through chooseProject.
  }, []);

  const chooseProject = async (projectId: string) => {
    onSelectProject(projectId);
    try {
      const loaded = await listReconciliationDecisions(projectId);
      if (mounted.current) setDecisions(loaded);
    } catch (error) {
      console.error('Failed to load decisions for project:', error);
    }
  };

  const changePolicy = async (next: IngestPolicyName) => {
    const previous = policy;
    const serial = ++policySerial.current;
    setPolicy(next);
    setPolicyError(null);
    if (!writePreference(STORAGE_KEYS.defaultIngestPolicy, next)) console.error('Failed to propagate default ingest policy:', 'local storage refused the value');
    try {
      await setGlobalIngestPolicy(next);
    } catch (error) {
      console.error('Failed to propagate default ingest policy:', error);
      // Only the latest change may undo itself; an older failure must not undo a newer choice.
      if (!mounted.current || serial !== policySerial.current) return;
      const restored = policyProjectsHave(projects, previous);
      setPolicy(restored);
      writePreference(STORAGE_KEYS.defaultIngestPolicy, restored);
      setPolicyError(`"${policyLabel(next)}" could not be applied to your projects: ${getErrorMessage(error)}. The default stays "${policyLabel(restored)}".`);
    }
  };

  const addRule = () => {
    const outcome = addTrackingRule(rules, rulePath, ruleType);
    if (outcome.error !== undefined) {
      setRuleError(outcome.error);
      return;
    }
    setRules(outcome.rules);
    setRulePath('');
    setRuleError(null);
  };

  const browse = async () => {
    try {
      const chosen = ruleType === 'file' ? await pickProjectFile(null) : await pickProjectDirectory(null);
      if (chosen && mounted.current) {
        setRulePath(chosen);
        setRuleError(null);
      }
    } catch (error) {
      if (mounted.current) setRuleError(getErrorMessage(error) || 'Failed to browse context path');
    }
  };

  const revoke = async (decision: ReconciliationDecision) => {
    if (!selectedProjectId) return;
    try {
      await revokeReconciliationDecision(selectedProjectId, decision.relativePath);
      showDecisionsFeedback(`Revoked decision for "${decision.relativePath}". Normal 3-way reconciliation will resume.`);
      const loaded = await listReconciliationDecisions(selectedProjectId);
      if (mounted.current) setDecisions(loaded);
    } catch (error) {
      console.error('Failed to revoke decision:', error);
    }
  };

  const clearAll = async () => {
    if (!selectedProjectId) return;
    try {
      const removed = await clearReconciliationDecisions(selectedProjectId);
      showDecisionsFeedback(`Cleared ${removed} decision(s). All files restored to normal 3-way reconciliation.`);
      setDecisions([]);
    } catch (error) {
      console.error('Failed to clear decisions:', error);
    }
  };

  return (
    <div className="mqs-stack">
      <div>
        <h2 className="mqs-heading">Default Synchronization Policies</h2>
        <p className="mqs-lead">Set global default behaviors for file watching, debounce windows, conflict handling, and custom context file/folder tracking.</p>
      </div>

      <SettingsCard icon={<ShieldCheck size={18} aria-hidden="true" />} title="Reconciliation & Watcher Policy">
        <PrefRow label="Filesystem Watcher Debounce" description="Collapses rapid file saves into a single pending change event (default ~1000ms).">
          <span className="mqs-badge mqs-badge--info">1000ms (Active)</span>
        </PrefRow>
        <PrefRow
          label="Automatic Secret Exclusions"
          description={
            <>
              Prevents <code className="mqs-code">.env*</code>, <code className="mqs-code">*.pem</code>, <code className="mqs-code">*.key</code>, and private certificates
              from being included in manifests.
            </>
          }
        >
          <span className="mqs-badge mqs-badge--success">Strictly Enforced</span>
        </PrefRow>
        <PrefRow label="Conflict Resolution Strategy" description="Deterministic 3-way reconciliation halts automated sync and prompts the user with diff previews.">
          <span className="mqs-badge mqs-badge--warning">Zero Silent Overwrite</span>
        </PrefRow>
      </SettingsCard>

      <SettingsCard
        icon={<GitMerge size={18} aria-hidden="true" />}
        title="Remote Change Ingest Policy"
        description="Configure how incoming changes from cloud storage (including direct GitHub commits or browser edits) are handled on this device."
      >
        <PrefRow labelId="mqs-ingest-label" label="Default Ingest Mode" description="Control whether remote edits automatically apply to local disk or stay in preview mode.">
          <Select
            className="mqs-select"
            aria-labelledby="mqs-ingest-label"
            value={policy}
            onChange={(value: IngestPolicyName) => void changePolicy(value)}
            options={INGEST_POLICY_OPTIONS}
            popupMatchSelectWidth={false}
          />
        </PrefRow>
        {policyError !== null && (
          <AlertBanner variant="error" onClose={() => setPolicyError(null)}>
            {policyError}
          </AlertBanner>
        )}
      </SettingsCard>

      <SettingsCard
        icon={<ListChecks size={18} aria-hidden="true" />}
        title="Custom Context Tracking Rules"
        description="Specify additional custom files or specific subfolders to include across your projects. Exact files track ONLY that single file (not all files of that extension), and subfolders track all files within that directory."
      >
        <div className="mqs-rule-form">
          <Select
            className="mqs-rule-form__type"
            aria-label="Rule type"
            value={ruleType}
            onChange={(value: 'file' | 'folder') => setRuleType(value)}
            options={[
              { value: 'file', label: 'Specific File' },
              { value: 'folder', label: 'Specific Subfolder' },
            ]}
          />
          <input
            type="text"
            className="mqs-input mqs-rule-form__path"
            aria-label="Rule path"
            placeholder={ruleType === 'file' ? 'e.g. prompts.json or config/ai.yaml' : 'e.g. docs/ai or src/modules/prompts'}
            value={rulePath}
            onChange={(event) => {
              setRulePath(event.target.value);
              setRuleError(null);
            }}
            onKeyDown={(event) => {
              if (event.key === 'Enter') addRule();
            }}
          />
          <Button leftIcon={<FolderOpen size={14} aria-hidden="true" />} title={ruleType === 'file' ? 'Browse file' : 'Browse subfolder'} onClick={() => void browse()}>
            Browse...
          </Button>
          <Button variant="primary" onClick={addRule}>
            + Add Rule
          </Button>
        </div>
        {ruleError !== null && <AlertBanner variant="error">{ruleError}</AlertBanner>}
        {rules.length === 0 ? (
          <p className="mq-muted mqs-rules__empty">
            No custom tracking rules configured. Marrowquill tracks standard presets (<code className="mqs-code">.agents/</code>, <code className="mqs-code">.cursor/rules/</code>,{' '}
            <code className="mqs-code">CLAUDE.md</code>, etc.) by default.
          </p>
        ) : (
          <ul className="mqs-rules" aria-label="Custom tracking rules">
            {rules.map((rule) => (
              <li key={rule.id} className="mqs-rule">
                <span className="mqs-badge mqs-badge--info">{rule.type === 'file' ? 'File' : 'Folder'}</span>
                <code className="mqs-code">{rule.path}</code>
                <button type="button" className="mqs-rule__remove" title="Remove rule" aria-label={`Remove rule ${rule.path}`} onClick={() => setRules(removeTrackingRule(rules, rule.id))}>
                  <X size={12} aria-hidden="true" />
                </button>
              </li>
            ))}
          </ul>
        )}
      </SettingsCard>

      <SettingsCard
        icon={<GitMerge size={18} aria-hidden="true" />}
        title="Reconciliation & Selective Sync Decisions"
        description="Manage persistent decisions created when you choose to keep files remote-only or local-only. Revoking a rule restores normal 3-way reconciliation on your next sync."
      >
        {decisionsFeedback !== null && <AlertBanner variant="info">{decisionsFeedback}</AlertBanner>}
        {projects.length > 1 && (
          <PrefRow labelId="mqs-decisions-project" label="Active Workspace Project" description="Select which workspace project to inspect decisions for.">
            <Select
              className="mqs-select"
              aria-labelledby="mqs-decisions-project"
              value={selectedProjectId ?? undefined}
              onChange={(value: string) => void chooseProject(value)}
              options={projects.map((project) => ({ value: project.id, label: project.name ?? project.id }))}
              popupMatchSelectWidth={false}
            />
          </PrefRow>
        )}
        {decisionsLoading ? (
          <p className="mq-muted">Loading reconciliation decisions...</p>
        ) : decisions.length === 0 ? (
          <p className="mq-muted">No persistent reconciliation decisions active for this project. All files follow standard 3-way reconciliation.</p>
        ) : (
          <>
            <ul className="mqs-decisions">
              {decisions.map((decision) => (
                <li key={decision.id} className="mqs-decision">
                  <div className="mqs-decision__text">
                    <code className="mqs-code">{decision.relativePath}</code>
                    <span className="mqs-badge mqs-badge--warning">{decisionBadge(decision.decisionType)}</span>
                    {decision.remoteDestination && <span className="mq-muted">Remote: {decision.remoteDestination}</span>}
                  </div>
                  <Button size="xs" onClick={() => void revoke(decision)}>
                    Revoke Rule
                  </Button>
                </li>
              ))}
            </ul>
            <Button size="sm" variant="danger-outline" onClick={() => void clearAll()}>
              Clear All Decisions for Project
            </Button>
          </>
        )}
      </SettingsCard>
    </div>
  );
}
