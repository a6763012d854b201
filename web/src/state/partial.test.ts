// The page reads the backend's partial answers as the backend words them: every answer of
// tests/web/partial_answers.json, which the backend's own test makes with its own code.
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { answerNotes, partialSuccess } from './partial';

interface Answers {
  packs: { words: string; answer: string; instance: string | null }[];
  installs: { answer: string }[];
  notes: { answer: string; notes: string[] }[];
}

// Read from the source tree as it is (a literal `new URL(…, import.meta.url)` would be taken for
// an asset of the page and served instead).
const here = import.meta.url;
const answers = JSON.parse(readFileSync(new URL('../../../tests/web/partial_answers.json', here), 'utf8')) as Answers;

describe('partial answers', () => {
  it.each(answers.packs.map((p) => [p.words, p] as const))('a pack made but for some files, in the %s words', (_words, p) => {
    expect(partialSuccess(p.answer)).toEqual({ pack: true, instance: p.instance });
  });

  it.each(answers.installs.map((i) => [i.answer]))('a market install but for some dependencies: %s', (answer) => {
    expect(partialSuccess(answer)).toEqual({ pack: false, instance: null });
  });

  it.each(answers.notes.map((n) => [n.answer, n.notes] as const))('the notes a whole answer ends with: %s', (answer, notes) => {
    expect(partialSuccess(answer)).toBeNull();
    expect(answerNotes(answer)).toEqual(notes);
  });

  it('any other failure, or a note that is part of a name, is none of these', () => {
    for (const failure of [
      '找不到原版 9.9.9',
      '未能安装：前置依赖 #9：该资源暂无适配 Minecraft 1.20.1 (fabric) 的版本',
      '整合包「Tech」导入失败：下载整合包资源：2 个文件下载失败',
      '下载整合包资源：2 个文件下载失败，可尝试切换下载源后重试',
    ])
      expect(partialSuccess(failure)).toBeNull();
    expect(answerNotes('a.jar, shaders（未能校验）.zip')).toEqual([]);
    expect(answerNotes('a.jar, b.jar')).toEqual([]);
  });
});
