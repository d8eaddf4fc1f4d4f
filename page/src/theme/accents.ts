export interface AccentModeColors {
  primary: string;
  hover: string;
  active: string;
  button: string;
  buttonHover: string;
  subtle: string;
  border: string;
  focusRing: string;
}

export interface AccentPalette {
  id: string;
  name: string;
  description: string;
  preview: string;
  dark: AccentModeColors;
  light: AccentModeColors;
}

type Five = [primary: string, hover: string, active: string, button: string, buttonHover: string];

function channels(hex: string): [number, number, number] {
  const value = parseInt(hex.slice(1), 16);
  return [(value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff];
}

const rgba = (hex: string, alpha: number): string => `rgba(${channels(hex).join(', ')}, ${alpha})`;

function mode([primary, hover, active, button, buttonHover]: Five, subtleAlpha: number): AccentModeColors {
  return {
    primary,
    hover,
    active,
    button,
    buttonHover,
    subtle: rgba(primary, subtleAlpha),
    border: rgba(primary, 0.35),
    focusRing: `0 0 0 3px ${rgba(primary, 0.35)}`,
  };
}

function palette(id: string, name: string, description: string, preview: string, dark: Five, light: Five): AccentPalette {
  return { id, name, description, preview, dark: mode(dark, 0.15), light: mode(light, 0.12) };
}

export const ACCENT_PALETTES: AccentPalette[] = [
  palette('blue', 'Classic Blue', 'Original developer blue with high clarity and balance', '#388bfd',
    ['#388bfd', '#58a6ff', '#1f6feb', '#1f6feb', '#388bfd'], ['#0969da', '#0550ae', '#043d84', '#0969da', '#0550ae']),
  palette('green', 'Emerald Green', 'Vibrant emerald green inspired by verified sync & growth', '#2ea043',
    ['#3fb950', '#56d364', '#2ea043', '#238636', '#2ea043'], ['#1a7f37', '#116329', '#0c4a1e', '#1a7f37', '#116329']),
  palette('purple', 'Electric Purple', 'Creative violet & purple for high-focus AI agent workflows', '#a371f7',
    ['#bc8cff', '#d2a8ff', '#8957e5', '#8957e5', '#a371f7'], ['#8250df', '#6639ba', '#51249f', '#8250df', '#6639ba']),
  palette('amber', 'Sunset Amber', 'Warm amber & golden glow providing energetic warmth', '#f59e0b',
    ['#f59e0b', '#fbbf24', '#d97706', '#d97706', '#f59e0b'], ['#d97706', '#b45309', '#92400e', '#d97706', '#b45309']),
  palette('rose', 'Rose Crimson', 'Bold rose & crimson with modern energetic contrast', '#f43f5e',
    ['#fb7185', '#fda4af', '#e11d48', '#e11d48', '#f43f5e'], ['#e11d48', '#be123c', '#9f1239', '#e11d48', '#be123c']),
  palette('cyan', 'Cyan Teal', 'Futuristic cyan & teal evoking high-tech precision', '#06b6d4',
    ['#22d3ee', '#67e8f9', '#0891b2', '#0891b2', '#06b6d4'], ['#0891b2', '#0e7490', '#155e75', '#0891b2', '#0e7490']),
];

export const DEFAULT_CUSTOM_ACCENT = '#1f6feb';

function parseHexColor(text: string): [number, number, number] {
  let digits = text.trim().replace(/^#/, '').trim();
  if (/^[0-9a-fA-F]{3}$/.test(digits)) digits = digits.replace(/./g, (digit) => digit + digit);
  if (!/^[0-9a-fA-F]{6}$/.test(digits)) return [31, 111, 235];
  return channels(`#${digits}`);
}

const toHex = (rgb: number[]): string => `#${rgb.map((channel) => channel.toString(16).padStart(2, '0')).join('')}`;

function shift(rgb: [number, number, number], delta: number): string {
  return toHex(rgb.map((channel) => Math.min(255, Math.max(0, Math.round(channel + delta)))));
}

/** A palette built from one colour the user picked. */
export function buildCustomAccent(color: string): AccentPalette {
  const rgb = parseHexColor(color);
  const base = toHex(rgb);
  const alpha = (a: number) => `rgba(${rgb.join(', ')}, ${a})`;
  const ring = `0 0 0 3px ${alpha(0.35)}`;
  return {
    id: 'custom',
    name: 'Custom Color',
    description: 'Custom user-selected accent color applied across all screens',
    preview: base,
    dark: {
      primary: shift(rgb, 20),
      hover: shift(rgb, 45),
      active: base,
      button: base,
      buttonHover: shift(rgb, 25),
      subtle: alpha(0.18),
      border: alpha(0.4),
      focusRing: ring,
    },
    light: {
      primary: shift(rgb, -15),
      hover: shift(rgb, -35),
      active: shift(rgb, -55),
      button: shift(rgb, -10),
      buttonHover: shift(rgb, -30),
      subtle: alpha(0.12),
      border: alpha(0.35),
      focusRing: ring,
    },
  };
}

export function resolveAccent(accentId: string, customHex: string | null | undefined): AccentPalette {
  if (accentId === 'custom') return buildCustomAccent(customHex || DEFAULT_CUSTOM_ACCENT);
  return ACCENT_PALETTES.find((entry) => entry.id === accentId) ?? ACCENT_PALETTES[0];
}
