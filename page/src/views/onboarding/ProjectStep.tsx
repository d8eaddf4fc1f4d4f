import { FolderOpen } from 'lucide-react';
import type { FormEvent, KeyboardEvent } from 'react';
import { AlertBanner } from '../../components/AlertBanner';
import { Button } from '../../components/Button';
import type { PolicyChoice } from '../projects/projectsModel';
import type { Wizard } from './useWizard';
import { CONTEXT_PRESETS, SCHEDULE_CHOICES } from './wizardModel';

export function ScheduleSelect({ wizard, label, review = false }: { wizard: Wizard; label: string; review?: boolean }) {
  return (
    <select className="mq-field mq-wiz-input mq-wiz-select" aria-label={label} value={wizard.syncPolicyType} onChange={(event) => wizard.setSyncPolicyType(event.target.value as PolicyChoice)}>
      {SCHEDULE_CHOICES.map((choice) => (
        <option key={choice.value} value={choice.value}>
          {review ? choice.review : choice.label}
        </option>
      ))}
    </select>
  );
}

function CustomRules({ wizard }: { wizard: Wizard }) {
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    // Enter adds the rule here instead of submitting the step.
    if (event.key === 'Enter') {
      event.preventDefault();
      wizard.addRule();
    }
  };
  const isFile = wizard.customRuleType === 'file';
  return (
    <section className="mq-wiz-section" aria-labelledby="mq-wiz-rules">
      <h3 id="mq-wiz-rules">Custom Context Tracking Rules (Optional)</h3>
      <p className="mq-wiz-hint">
        Track a specific file (e.g. <code>prompts.json</code>) or a specific subfolder (e.g. <code>docs/ai/</code>). Broad whole-codebase root folders (like{' '}
        <code>src/</code>) are protected against whole-repo syncing.
      </p>
      <div className="mq-wiz-rule-row">
        <select
          className="mq-field mq-wiz-input mq-wiz-rule-type"
          aria-label="Rule type"
          value={wizard.customRuleType}
          onChange={(event) => wizard.setCustomRuleType(event.target.value as 'file' | 'folder')}
        >
          <option value="file">Specific File</option>
          <option value="folder">Specific Subfolder</option>
        </select>
        <input
          className="mq-field mq-wiz-input mq-wiz-rule-path"
          type="text"
          aria-label="Rule path"
          value={wizard.customRuleInput}
          placeholder={isFile ? 'e.g. prompts.json or config/ai.yaml' : 'e.g. docs/ai or src/modules/prompts'}
          onChange={(event) => wizard.setCustomRuleInput(event.target.value)}
          onKeyDown={onKeyDown}
        />
        <Button title={`Browse ${isFile ? 'file' : 'subfolder'}`} onClick={() => void wizard.browseRule()}>
          Browse...
        </Button>
        <Button onClick={wizard.addRule}>+ Add Rule</Button>
      </div>
      {wizard.customRuleError !== null && (
        <p className="mq-wiz-rule-error" role="alert">
          {wizard.customRuleError}
        </p>
      )}
      {wizard.customRules.length > 0 && (
        <ul className="mq-wiz-pills" aria-label="Custom tracking rules">
          {wizard.customRules.map((rule) => (
            <li key={rule.id} className="mq-wiz-pill">
              <span className="mq-wiz-badge">{rule.type === 'file' ? 'File' : 'Folder'}</span>
              <code>{rule.path}</code>
              <button type="button" className="mq-wiz-pill__remove" title="Remove rule" aria-label={`Remove rule ${rule.path}`} onClick={() => wizard.removeRule(rule.id)}>
                ×
              </button>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

export function ProjectStep({ wizard }: { wizard: Wizard }) {
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (!wizard.isSubmitting) wizard.review();
  };
  return (
    <form id="mq-wiz-project-form" className="mq-wiz-step" onSubmit={submit}>
      <header className="mq-wiz-step__header">
        <h2>Track Your First Project &amp; Rules</h2>
        <p className="mq-muted">
          Optionally register a local repository to start tracking immediately, or proceed without a local folder to view your cloud-synced context workspaces.
        </p>
      </header>
      <section className="mq-wiz-section">
        <label htmlFor="mq-wiz-project-path" className="mq-wiz-label">
          Project Root Directory Path <span className="mq-muted">(Optional)</span>
        </label>
        <p className="mq-wiz-hint">
          {wizard.connection
            ? 'Specify a local Git folder now, or leave blank to browse and view your cloud-synced workspaces.'
            : 'Specify a local Git folder now, or leave blank to configure projects later from your Dashboard.'}
        </p>
        <div className="mq-wiz-rule-row">
          <input
            id="mq-wiz-project-path"
            className="mq-field mq-wiz-input mq-wiz-rule-path"
            type="text"
            value={wizard.projectPath}
            placeholder="e.g. /home/you/code/project (Optional)"
            disabled={wizard.isSubmitting}
            onChange={(event) => wizard.setProjectPath(event.target.value)}
          />
          <Button leftIcon={<FolderOpen size={14} aria-hidden="true" />} aria-label="Browse folder" onClick={() => void wizard.browseProject()}>
            Browse...
          </Button>
        </div>
      </section>
      <section className="mq-wiz-section" aria-labelledby="mq-wiz-presets">
        <h3 id="mq-wiz-presets">Standard Context Presets</h3>
        <p className="mq-wiz-hint">Marrowquill tracks the standard context files of this project:</p>
        <div className="mq-wiz-presets">
          {CONTEXT_PRESETS.map((preset) => (
            <label key={preset.id} className="mq-wiz-preset">
              <input type="checkbox" aria-label={`Track ${preset.name}`} checked={wizard.selectedPresets.includes(preset.id)} onChange={() => wizard.togglePreset(preset.id)} />
              <span>
                <code>{preset.name}</code>
                <span className="mq-muted">{preset.description}</span>
              </span>
            </label>
          ))}
        </div>
      </section>
      <CustomRules wizard={wizard} />
      <section className="mq-wiz-section">
        <span className="mq-wiz-label">Synchronization Schedule</span>
        <ScheduleSelect wizard={wizard} label="Synchronization Schedule" />
      </section>
      {wizard.errorMessage !== null && <AlertBanner variant="error">{wizard.errorMessage}</AlertBanner>}
    </form>
  );
}
