// The one Node.js function the build configuration uses (the page itself has no Node.js types).
declare module 'node:fs' {
  export function readFileSync(path: URL, encoding: 'utf8'): string;
}
