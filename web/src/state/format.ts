// Short Chinese texts for numbers from the backend: download counts, sizes and ages.

/** One decimal, halves rounded up. */
export function oneDecimal(x: number): string {
  return (Math.round(x * 10) / 10).toFixed(1);
}

export function formatCount(n: number): string {
  if (n >= 100_000_000) return `${oneDecimal(n / 100_000_000)} 亿`;
  if (n >= 10_000) return `${oneDecimal(n / 10_000)} 万`;
  return String(n);
}

const KB = 1024;
const MB = KB * 1024;
const GB = MB * 1024;

export function formatBytes(n: number): string {
  if (n >= GB) return `${oneDecimal(n / GB)} GB`;
  if (n >= MB) return `${oneDecimal(n / MB)} MB`;
  return `${Math.round(n / KB)} KB`;
}

const MINUTE = 60;
const HOUR = 3600;
const DAY = 86400;

/** How long ago the Unix time `t` (seconds) was; `now` is in seconds too. */
export function relativeTime(t: number | null | undefined, now: number = Date.now() / 1000): string {
  if (!t) return '';
  const d = now - t;
  if (d < MINUTE) return '刚刚';
  if (d < HOUR) return `${Math.floor(d / MINUTE)} 分钟前`;
  if (d < DAY) return `${Math.floor(d / HOUR)} 小时前`;
  if (d < 30 * DAY) return `${Math.floor(d / DAY)} 天前`;
  return new Date(t * 1000).toLocaleDateString();
}

/** The loader as lists name it: "原版" for Vanilla, else the loader's name. */
export function loaderName(loader: string): string {
  return loader === 'Vanilla' ? '原版' : loader;
}
