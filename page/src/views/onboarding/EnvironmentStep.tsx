import { CodeXml, GitMerge, ServerOff } from 'lucide-react';
import { ACCENT_PALETTES } from '../../theme/accents';
import type { Wizard } from './useWizard';

const CARDS = [
  { icon: CodeXml, title: 'Developer & Project First', text: 'Your AI instructions, skills, rules, and prompts follow you and your project—never locked to one vendor.' },
  { icon: ServerOff, title: 'Zero Proprietary Backend', text: 'You own your data. Context is synced directly to a private GitHub repository of your own.' },
  { icon: GitMerge, title: 'Deterministic 3-Way Sync', text: 'Strict reconciliation halts silent overwrites. Automatic secret filtering keeps keys and tokens safe.' },
];

const COLOR_MODES = [
  { value: 'dark', label: 'Dark' },
  { value: 'light', label: 'Light' },
  { value: 'system', label: 'System' },
];

const LAYOUTS = [
  { value: 'sidebar', label: 'Sidebar' },
  { value: 'top', label: 'Top Tabs' },
] as const;

export function Segmented<T extends string>({ label, options, value, onChange }: { label: string; options: ReadonlyArray<{ value: T; label: string }>; value: string; onChange: (value: T) => void }) {
  return (
    <div className="mq-wiz-segmented" role="group" aria-label={label}>
      {options.map((option) => (
        <button key={option.value} type="button" aria-pressed={value === option.value} onClick={() => onChange(option.value)}>
          {option.label}
        </button>
      ))}
    </div>
  );
}

export function EnvironmentStep({ wizard }: { wizard: Wizard }) {
  const { theme } = wizard;
  return (
    <div className="mq-wiz-step">
      <header className="mq-wiz-step__header">
        <h2 id="mq-wiz-title">Welcome to Marrowquill</h2>
        <p className="mq-muted">Universal, secure developer context synchronization across AI coding assistants, machines, and user-owned storage providers.</p>
      </header>
      <div className="mq-wiz-cards">
        {CARDS.map(({ icon: Icon, title, text }) => (
          <article key={title} className="mq-wiz-card">
            <Icon size={18} aria-hidden="true" className="mq-wiz-card__icon" />
            <h3>{title}</h3>
            <p>{text}</p>
          </article>
        ))}
      </div>
      <section className="mq-wiz-section" aria-labelledby="mq-wiz-appearance">
        <h3 id="mq-wiz-appearance">Customize Workspace Appearance &amp; Layout</h3>
        <div className="mq-wiz-appearance">
          <div className="mq-wiz-field">
            <span className="mq-wiz-label">Color Mode</span>
            <Segmented label="Color Mode" options={COLOR_MODES} value={theme.theme} onChange={theme.setTheme} />
          </div>
          <div className="mq-wiz-field">
            <span className="mq-wiz-label">Navigation Style</span>
            <Segmented label="Navigation Style" options={LAYOUTS} value={wizard.navLayout} onChange={wizard.chooseLayout} />
          </div>
        </div>
        <div className="mq-wiz-field">
          <span className="mq-wiz-label">Accent Palette:</span>
          <div className="mq-wiz-swatches" role="group" aria-label="Accent Palette">
            {ACCENT_PALETTES.map((palette) => (
              <button
                key={palette.id}
                type="button"
                className="mq-wiz-swatch"
                style={{ background: palette.preview }}
                title={palette.name}
                aria-label={`Select accent ${palette.name}`}
                aria-pressed={theme.accentColor === palette.id}
                onClick={() => theme.setAccentColor(palette.id)}
              />
            ))}
          </div>
        </div>
      </section>
    </div>
  );
}
