import { Cloud, FolderGit2, ListChecks, Palette, Timer } from 'lucide-react';
import { AlertBanner } from '../../components/AlertBanner';
import { ScheduleSelect } from './ProjectStep';
import type { Wizard } from './useWizard';
import { presetSummary, stagedRepository, storageSummary, themeWord } from './wizardModel';

const TIPS = [
  ['Cross-Context Portability:', ' Easily copy and translate instructions between Cursor, Claude, and Copilot in Context Explorer.'],
  ['Cloud-Only Workspaces:', ' Workspaces synced from another machine appear in your Projects list. You can view their files or bind a local folder anytime.'],
  ['Zero Silent Overwrites:', ' 3-way reconciliation stops concurrent overwrites before any changes touch local files.'],
];

export function LaunchStep({ wizard }: { wizard: Wizard }) {
  const { theme } = wizard;
  const staged = stagedRepository(wizard.connection, wizard.repoMode, wizard.newRepoName, wizard.selectedRepoFullName);
  const presets = presetSummary(wizard.selectedPresets, wizard.customRules.length);
  const path = wizard.projectPath.trim();
  return (
    <div className="mq-wiz-step">
      <header className="mq-wiz-step__header">
        <h2>Setup Complete &amp; Ready to Launch</h2>
        <p className="mq-muted">Review your workspace setup below and jump into Context Explorer or your Developer Dashboard.</p>
      </header>
      <section className="mq-wiz-overview" aria-labelledby="mq-wiz-overview">
        <header>
          <h3 id="mq-wiz-overview">Configuration Overview</h3>
          <span className="mq-wiz-badge mq-wiz-badge--success">Ready to Sync</span>
        </header>
        <dl>
          <div>
            <dt>
              <Palette size={14} aria-hidden="true" /> Theme &amp; Navigation
            </dt>
            <dd>
              <span>{themeWord(theme.theme)}</span>
              <span className="mq-wiz-accent">
                <span className="mq-wiz-accent__dot" style={{ background: theme.activeAccent.preview }} aria-hidden="true" />
                {theme.activeAccent.name}
              </span>
              <span>{wizard.navLayout === 'sidebar' ? 'Sidebar' : 'Top Tabs'}</span>
            </dd>
          </div>
          <div>
            <dt>
              <Cloud size={14} aria-hidden="true" /> Storage Provider
            </dt>
            <dd>{storageSummary(wizard.selectedProvider, wizard.connection, staged)}</dd>
          </div>
          <div>
            <dt>
              <FolderGit2 size={14} aria-hidden="true" /> Project Root Directory
            </dt>
            <dd>
              {path ? (
                <code>{path}</code>
              ) : (
                <>
                  Cloud-Only / Add Later (Discover and view synced workspaces) <span className="mq-wiz-badge">Remote Mode</span>
                </>
              )}
            </dd>
          </div>
          <div>
            <dt>
              <ListChecks size={14} aria-hidden="true" /> Tracked Context Rules
            </dt>
            <dd>
              <span>{presets.activeText}</span>
              {presets.customText && <span>{presets.customText}</span>}
              {presets.names.map((name) => (
                <code key={name}>{name}</code>
              ))}
              {presets.moreText && <span>{presets.moreText}</span>}
            </dd>
          </div>
          <div>
            <dt>
              <Timer size={14} aria-hidden="true" /> Synchronization Schedule
            </dt>
            <dd>
              <ScheduleSelect wizard={wizard} label="Synchronization Schedule" review />
            </dd>
          </div>
        </dl>
      </section>
      <section className="mq-wiz-tips" aria-label="Developer Pro-Tips">
        <strong>Developer Pro-Tips:</strong>
        <ul>
          {TIPS.map(([title, text]) => (
            <li key={title}>
              <strong>{title}</strong>
              {text}
            </li>
          ))}
        </ul>
      </section>
      {wizard.errorMessage !== null && <AlertBanner variant="error">{wizard.errorMessage}</AlertBanner>}
    </div>
  );
}
