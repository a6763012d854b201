// The theme effect's arithmetic: the accent colour and its shades, and the variables written on
// the document's root element (they win over the style sheet's light and dark values).

export type Rgb = [number, number, number];

/** The accent colour the page has until the player picks another: written here alone. */
export const DEFAULT_ACCENT_HEX = '#2BB639';

export const DEFAULT_ACCENT: Rgb = [1, 2, 3].map((i) => parseInt(DEFAULT_ACCENT_HEX.slice(2 * i - 1, 2 * i + 1), 16)) as Rgb;

/** "#RRGGBB" to its channels; anything that is not six characters of hex gives the default. */
export function hexToRgb(hex: string): Rgb {
  const s = String(hex ?? '').replace('#', '').trim();
  if (s.length !== 6) return [...DEFAULT_ACCENT];
  const digits = /^[0-9a-fA-F]*/.exec(s)![0];
  if (digits === '') return [...DEFAULT_ACCENT];
  const n = parseInt(digits, 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

const channel = (v: number) => Math.min(255, Math.max(0, Math.round(v)));

export function scaleRgb([r, g, b]: Rgb, factor: number): string {
  return `rgb(${channel(r * factor)}, ${channel(g * factor)}, ${channel(b * factor)})`;
}

/** Relative luminance of an sRGB colour (WCAG). */
function luminance(c: Rgb): number {
  const [r, g, b] = c.map((v) => {
    const s = v / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

/** WCAG contrast ratio of two colours. */
export function contrastRatio(a: Rgb, b: Rgb): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

const mix = (a: Rgb, b: Rgb, t: number): Rgb => [0, 1, 2].map((i) => Math.round(a[i] + (b[i] - a[i]) * t)) as Rgb;

/**
 * The accent as a text colour that reads at 4.5:1 or better wherever accent text stands: on the
 * page's own backgrounds and on the accent's soft fill over them. In the light theme the accent
 * is darkened step by step, in the dark theme lightened.
 */
export function accentText(a: Rgb, dark: boolean): Rgb {
  const pages: Rgb[] = dark ? [[39, 46, 40]] : [[237, 240, 235]];
  const behind = pages.flatMap((bg) => [bg, mix(bg, a, dark ? 0.18 : 0.13)]);
  const reads = (c: Rgb) => behind.every((bg) => contrastRatio(c, bg) >= 4.6);
  for (let t = 0; t <= 1; t += 0.04) {
    const c = mix(a, dark ? [255, 255, 255] : [0, 0, 0], t);
    if (reads(c)) return c;
  }
  return dark ? [255, 255, 255] : [0, 0, 0];
}

export interface ThemeInput {
  theme: string;
  accentColor: string;
  wpOpacity?: number | null;
  wpBlur?: number | null;
}

/** The variables of an accent ("#RRGGBB", else the default) in one theme. */
export function accentVariables(accent: string, dark: boolean): Record<string, string> {
  const a = hexToRgb(accent || DEFAULT_ACCENT_HEX);
  const [r, g, b] = a;
  const header = dark ? [0.5, 0.4] : [1, 0.86];
  return {
    '--green': `rgb(${r}, ${g}, ${b})`,
    '--green-dark': scaleRgb(a, 0.84),
    '--green-header': `linear-gradient(180deg, ${scaleRgb(a, header[0])} 0%, ${scaleRgb(a, header[1])} 100%)`,
    '--green-soft': `rgba(${r}, ${g}, ${b}, ${dark ? 0.18 : 0.13})`,
    '--green-text': `rgb(${accentText(a, dark).join(', ')})`,
    '--btn-grad': `linear-gradient(180deg, ${scaleRgb(a, 1.06)} 0%, ${scaleRgb(a, 0.86)} 100%)`,
  };
}

/** The variables of the accent and the wallpaper for one theme. */
export function themeVariables(s: ThemeInput): Record<string, string> {
  return {
    ...accentVariables(s.accentColor, s.theme === 'dark'),
    '--wp-alpha': String(s.wpOpacity ?? 0.86),
    '--wp-blur': `${s.wpBlur ?? 12}px`,
  };
}

/**
 * The default accent's declarations for both themes, as a style sheet: the frame that index.html
 * paints before the application's script has run takes them (vite.config.ts adds them to
 * frame.css), so the page's first colours are the theme effect's own.
 */
export function defaultAccentSheet(): string {
  const block = (selector: string, dark: boolean) =>
    `${selector} {\n${Object.entries(accentVariables(DEFAULT_ACCENT_HEX, dark))
      .map(([name, value]) => `  ${name}: ${value};\n`)
      .join('')}}\n`;
  return block(':root', false) + block(":root[data-theme='dark']", true);
}

/** Writes the theme attributes and variables on `el` (the document's root element). */
export function applyTheme(el: HTMLElement, s: ThemeInput, wallpaperOn: boolean): void {
  el.setAttribute('data-theme', s.theme === 'dark' ? 'dark' : 'light');
  el.setAttribute('data-wallpaper', wallpaperOn ? 'on' : 'off');
  for (const [name, value] of Object.entries(themeVariables(s))) el.style.setProperty(name, value);
}
