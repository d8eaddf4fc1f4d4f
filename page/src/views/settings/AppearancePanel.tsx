import { Monitor, Moon, Palette, Sun } from 'lucide-react';
import { useState, type ReactNode } from 'react';
import { SettingsCard } from '../../components/SettingsCard';
import { ACCENT_PALETTES, DEFAULT_CUSTOM_ACCENT } from '../../theme/accents';
import { useAppTheme } from '../../theme/AppThemeProvider';

const THEMES: Array<{ id: 'dark' | 'light' | 'system'; title: string; description: string; icon: ReactNode }> = [
  { id: 'dark', title: 'Dark Mode', description: 'Sleek, high-contrast dark aesthetic tailored for low-light developer workflows.', icon: <Moon size={16} aria-hidden="true" /> },
  { id: 'light', title: 'Light Mode', description: 'Clean, high-clarity light theme with crisp borders and optimal daytime readability.', icon: <Sun size={16} aria-hidden="true" /> },
  {
    id: 'system',
    title: 'System Default',
    description: 'Automatically follow the light or dark preference of your desktop.',
    icon: <Monitor size={16} aria-hidden="true" />,
  },
];

const SIX_HEX = /^#?([0-9a-fA-F]{6})$/;

/** "#" and six hexadecimal digits when the typed text is a whole colour, else nothing. */
export function completeHex(text: string): string | undefined {
  const match = SIX_HEX.exec(text.trim());
  return match ? `#${match[1]}` : undefined;
}

interface ChoiceProps {
  active: boolean;
  title: ReactNode;
  description?: ReactNode;
  icon?: ReactNode;
  onSelect: () => void;
  className?: string;
}

export function ChoiceCard({ active, title, description, icon, onSelect, className }: ChoiceProps) {
  return (
    <button type="button" className={['mqs-choice', active ? 'mqs-choice--active' : '', className ?? ''].filter(Boolean).join(' ')} aria-pressed={active} onClick={onSelect}>
      <span className="mqs-choice__title">
        {icon}
        {title}
        {active && <span className="mqs-badge mqs-badge--info mqs-choice__badge">Active</span>}
      </span>
      {description !== undefined && <span className="mqs-choice__description">{description}</span>}
    </button>
  );
}

export function AppearancePanel() {
  const { theme, isDark, setTheme, accentColor, customHex, setAccentColor, activeAccent } = useAppTheme();
  const [hexText, setHexText] = useState(() => customHex || DEFAULT_CUSTOM_ACCENT);
  const isCustom = accentColor === 'custom';

  const typeHex = (text: string) => {
    setHexText(text);
    const colour = completeHex(text);
    if (colour) setAccentColor('custom', colour);
  };
  const pickHex = (colour: string) => {
    setHexText(colour);
    setAccentColor('custom', colour);
  };

  return (
    <div className="mqs-stack">
      <div>
        <h2 className="mqs-heading">Appearance &amp; Theme</h2>
        <p className="mqs-lead">Customize how Marrowquill looks on your screen. Theme and color palette choices are saved permanently to your device settings.</p>
      </div>

      <SettingsCard title="Color Mode" description="Choose between Dark, Light, or follow your Operating System preference.">
        <div className="mqs-choices">
          {THEMES.map((option) => (
            <ChoiceCard key={option.id} active={theme === option.id} title={option.title} description={option.description} icon={option.icon} onSelect={() => setTheme(option.id)} />
          ))}
        </div>
      </SettingsCard>

      <SettingsCard
        icon={<Palette size={18} aria-hidden="true" />}
        title="Accent & Brand Color"
        description="Select a signature accent color scheme applied across buttons, indicators, tabs, and focus highlights in both Light and Dark modes."
      >
        <div className="mqs-choices">
          {ACCENT_PALETTES.map((palette) => (
            <ChoiceCard
              key={palette.id}
              active={accentColor === palette.id}
              icon={<span className="mqs-swatch" style={{ background: palette.preview }} aria-hidden="true" />}
              title={palette.name}
              description={palette.description}
              onSelect={() => setAccentColor(palette.id)}
            />
          ))}
          <ChoiceCard
            active={isCustom}
            icon={<span className="mqs-swatch mqs-swatch--custom" style={{ background: completeHex(hexText) ?? customHex }} aria-hidden="true" />}
            title="Custom Hex"
            description="Choose any custom brand color with tailored light & dark variations."
            onSelect={() => setAccentColor('custom', completeHex(hexText) ?? customHex)}
          />
        </div>
        {isCustom && (
          <div className="mqs-custom-hex">
            <span className="mqs-row__label">Custom Brand Color Picker:</span>
            <div className="mqs-custom-hex__inputs">
              <input
                type="color"
                className="mqs-custom-hex__picker"
                title="Click to open native color picker"
                aria-label="Custom brand color"
                value={(completeHex(hexText) ?? customHex).toLowerCase()}
                onChange={(event) => pickHex(event.target.value)}
              />
              <input
                type="text"
                className="mqs-input mqs-custom-hex__text"
                maxLength={7}
                placeholder="#1F6FEB"
                aria-label="Custom hex color"
                value={hexText}
                onChange={(event) => typeHex(event.target.value)}
              />
            </div>
            <span className="mqs-row__description">Type any 6-digit hex code or use the color swatch. Light and dark contrasts are automatically generated.</span>
          </div>
        )}
      </SettingsCard>

      <div className="mqs-preview" aria-label="Live Theme Preview">
        <div className="mqs-preview__head">
          <span className="mqs-row__label">
            Live Theme Preview ({isDark ? 'Dark Mode' : 'Light Mode'} + {activeAccent.name})
          </span>
          {accentColor !== 'blue' && (
            <button type="button" className="mq-btn mq-btn--link" onClick={() => setAccentColor('blue')}>
              Reset to Classic Blue
            </button>
          )}
        </div>
        <div className="mqs-preview__samples">
          <span className="mq-btn mq-btn--primary mq-btn--sm" aria-hidden="true">
            Primary Action
          </span>
          <span className="mq-btn mq-btn--secondary mq-btn--sm" aria-hidden="true">
            Secondary Button
          </span>
          <span className="mqs-badge mqs-badge--info">Synced &amp; Active</span>
          <span className="mqs-preview__tab">Active Workspace Tab</span>
        </div>
      </div>
    </div>
  );
}
