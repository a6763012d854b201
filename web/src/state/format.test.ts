import { describe, expect, it } from 'vitest';
import { formatBytes, formatCount, relativeTime } from './format';

describe('formatCount', () => {
  it.each([
    [0, '0'],
    [9999, '9999'],
    [10_000, '1.0 万'],
    [12_345, '1.2 万'],
    [99_999, '10.0 万'],
    [15_500, '1.6 万'],
    [99_999_999, '10000.0 万'],
    [150_000_000, '1.5 亿'],
  ])('%d -> %s', (n, text) => expect(formatCount(n)).toBe(text));
});

describe('formatBytes', () => {
  it.each([
    [0, '0 KB'],
    [511, '0 KB'],
    [512, '1 KB'],
    [1023, '1 KB'],
    [2 ** 20 - 1, '1024 KB'],
    [2 ** 20, '1.0 MB'],
    [5_242_880, '5.0 MB'],
    [2 ** 30, '1.0 GB'],
    [1.25 * 2 ** 30, '1.3 GB'],
  ])('%d -> %s', (n, text) => expect(formatBytes(n)).toBe(text));
});

describe('relativeTime', () => {
  const now = 1_800_000_000;
  it.each([
    [0, ''],
    [now - 59, '刚刚'],
    [now + 500, '刚刚'],
    [now - 61, '1 分钟前'],
    [now - 3599, '59 分钟前'],
    [now - 3600, '1 小时前'],
    [now - 86_399, '23 小时前'],
    [now - 29 * 86_400, '29 天前'],
  ])('%d -> %s', (t, text) => expect(relativeTime(t, now)).toBe(text));

  it('shows a date from 30 days on', () => {
    const t = now - 31 * 86_400;
    expect(relativeTime(t, now)).toBe(new Date(t * 1000).toLocaleDateString());
  });
});
