import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { accentText, contrastRatio, defaultAccentSheet, hexToRgb, scaleRgb, themeVariables, type Rgb } from './theme';

describe('hexToRgb', () => {
  it.each([
    ['#2BB639', [43, 182, 57]],
    ['  #ff0080 ', [255, 0, 128]],
    ['000000', [0, 0, 0]],
    ['#12345', [43, 182, 57]],
    ['#1234567', [43, 182, 57]],
    ['#zz0000', [43, 182, 57]],
    ['-12345', [43, 182, 57]],
    ['#12zzzz', [0, 0, 18]],
    ['', [43, 182, 57]],
  ])('%j -> %j', (hex, rgb) => expect(hexToRgb(hex)).toEqual(rgb));
});

describe('scaleRgb', () => {
  it.each([
    [[43, 182, 57], 0.84, 'rgb(36, 153, 48)'],
    [[43, 182, 57], 0.5, 'rgb(22, 91, 29)'],
    [[250, 10, 0], 1.06, 'rgb(255, 11, 0)'],
    [[100, 100, 100], -1, 'rgb(0, 0, 0)'],
  ])('%j × %d', (rgb, f, text) => expect(scaleRgb(rgb as [number, number, number], f)).toBe(text));
});

describe('themeVariables', () => {
  it('derives the light accent shades', () => {
    expect(themeVariables({ theme: 'light', accentColor: '#2BB639', wpOpacity: 0.5, wpBlur: 4 })).toEqual({
      '--green': 'rgb(43, 182, 57)',
      '--green-dark': 'rgb(36, 153, 48)',
      '--green-header': 'linear-gradient(180deg, rgb(43, 182, 57) 0%, rgb(37, 157, 49) 100%)',
      '--green-soft': 'rgba(43, 182, 57, 0.13)',
      '--green-text': 'rgb(26, 109, 34)',
      '--btn-grad': 'linear-gradient(180deg, rgb(46, 193, 60) 0%, rgb(37, 157, 49) 100%)',
      '--wp-alpha': '0.5',
      '--wp-blur': '4px',
    });
  });

  it.each([
    ['#2BB639', false],
    ['#2BB639', true],
    ['#FFD700', false],
    ['#00FFFF', false],
    ['#1A237E', true],
    ['#000000', true],
    ['#FFFFFF', false],
  ])('accent text of %s (dark %s) reads at 4.5:1 on the page and on the soft fill', (hex, dark) => {
    const a = hexToRgb(hex);
    const text = accentText(a, dark);
    const page: Rgb = dark ? [39, 46, 40] : [237, 240, 235];
    const soft = page.map((v, i) => Math.round(v + (a[i] - v) * (dark ? 0.18 : 0.13))) as Rgb;
    expect(contrastRatio(text, page)).toBeGreaterThanOrEqual(4.5);
    expect(contrastRatio(text, soft)).toBeGreaterThanOrEqual(4.5);
  });

  it('keeps the accent in the dark theme with its own header and soft fill', () => {
    const v = themeVariables({ theme: 'dark', accentColor: '', wpOpacity: null, wpBlur: undefined });
    expect(v['--green']).toBe('rgb(43, 182, 57)');
    expect(v['--green-header']).toBe('linear-gradient(180deg, rgb(22, 91, 29) 0%, rgb(17, 73, 23) 100%)');
    expect(v['--green-soft']).toBe('rgba(43, 182, 57, 0.18)');
    expect(v['--wp-alpha']).toBe('0.86');
    expect(v['--wp-blur']).toBe('12px');
  });
});

describe('the default accent', () => {
  it('is spelled once in the page, and the frame paints it as the theme effect does in both themes', () => {
    // Every source of the page but the tests, and the page itself, read as the files they are.
    const files = [
      ...Object.keys(import.meta.glob(['../**/*.{ts,tsx,css}', '!../**/*.test.{ts,tsx}'])),
      '../../index.html',
      '../../vite.config.ts',
    ];
    const spelled = files.filter((file) => {
      const text = readFileSync(new URL(file, import.meta.url), 'utf8');
      return /#?2bb639\b|\b43,\s*182,\s*57\b/i.test(text);
    });
    expect(spelled).toEqual(['./theme.ts']);

    const sheet = defaultAccentSheet();
    for (const [selector, theme] of [[':root {', 'light'], [":root[data-theme='dark'] {", 'dark']]) {
      const block = sheet.slice(sheet.indexOf(selector), sheet.indexOf('}', sheet.indexOf(selector)));
      for (const [name, value] of Object.entries(themeVariables({ theme, accentColor: '' }))) {
        if (name.startsWith('--green') || name === '--btn-grad') expect(block).toContain(`${name}: ${value};`);
      }
    }
  });
});
