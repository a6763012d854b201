// The style sheets take their colours from the theme's tokens: a colour written out in a rule
// (a hexadecimal colour, rgb() or hsl()) would keep its value in the other theme and when the
// palette changes. Only the token declarations of the theme sheet (frame.css) spell colours.
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';

// Every sheet of the page's sources, by its path from this folder ("./frame.css",
// "../pages/TopBar.css"), read as the file it is (the test runner would hand its imports over
// empty).
const sheets = Object.keys(import.meta.glob('../**/*.css')).map((file) => ({
  file,
  text: readFileSync(new URL(file, import.meta.url), 'utf8'),
}));
const themeSheet = './frame.css';

/** "file:line: text" for each line of `file` that writes a colour out outside a theme token. */
function bareColours(file: string, text: string, tokensAllowed: boolean): string[] {
  // Comments go, their lines kept so the numbers stay right.
  const lines = text.replace(/\/\*[\s\S]*?\*\//g, (c) => c.replace(/[^\n]/g, ' ')).split('\n');
  return lines.flatMap((line, i) => {
    if (tokensAllowed && /^\s*--[\w-]+\s*:/.test(line)) return [];
    return /#[0-9a-f]{3,8}\b|\b(rgba?|hsla?)\(/i.test(line) ? [`${file}:${i + 1}: ${line.trim()}`] : [];
  });
}

describe('style sheets', () => {
  it('the finder sees colours in rules and leaves tokens, comments and names alone', () => {
    const sheet = ['a { color: #fff; }', '/* #123456 */', '--x: rgba(0, 0, 0, 0.1);', '#root { fill: rgb(1 2 3); }', 'b { color: var(--text); }'];
    expect(bareColours('s.css', sheet.join('\n'), true)).toEqual(['s.css:1: a { color: #fff; }', 's.css:4: #root { fill: rgb(1 2 3); }']);
    expect(bareColours('s.css', sheet.join('\n'), false)).toHaveLength(3);
  });

  it('write no colour of their own outside the theme tokens', () => {
    expect(sheets.map((s) => s.file)).toContain(themeSheet);
    expect(sheets.filter((s) => s.text.includes('{'))).toHaveLength(sheets.length);
    const found = sheets.flatMap(({ file, text }) => bareColours(file, text, file === themeSheet));
    expect(found).toEqual([]);
  });
});
