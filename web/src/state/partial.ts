// Answers that are failures on the wire but partial successes for the player: the work was done
// and is there to use, only some files are missing. Each pack format words its own (a pack import
// names the instance it made, a CurseForge pack says what it made, and both name the files that
// did not arrive) and a market install names what it installed before what it could not. The page reads them all
// through this one rule, so each is a warning and never a failure. The forms are the backend's:
// tests/web/partial_answers.json holds them, and both sides are tested against it.

import { errorText } from './errors';

export interface PartialSuccess {
  /** A pack that made its instance (else a market install into an instance). */
  pack: boolean;
  /** The instance the pack made, when the answer names it. */
  instance: string | null;
}

const FORMS: { form: RegExp; pack: boolean }[] = [
  // Modrinth, MCBBS/HMCL and the program's own packs.
  { form: /^整合包「(.+?)」已导入，但部分文件未能获取：/, pack: true },
  // CurseForge packs.
  { form: /^整合包已创建并解压覆盖配置，但部分模组下载未完成（[\s\S]*）$/, pack: true },
  // A project with its dependencies.
  { form: /^已安装：[\s\S]*；但有 \d+ 项未能安装：/, pack: false },
];

/** The partial success an answer reports, or null for any other failure. */
export function partialSuccess(e: unknown): PartialSuccess | null {
  const text = errorText(e).trim();
  for (const { form, pack } of FORMS) {
    const m = form.exec(text);
    if (m) return { pack, instance: m[1] ?? null };
  }
  return null;
}

// The notes a market answer ends with: the files taken without a SHA-1 and the dependencies the
// cap left out, each in full-width parentheses.
const NOTE_AT_END = /（([^（）]*(?:未能校验|另有 \d+ 项未安装))）$/;

/** The notes at the end of a market answer, in the order written. */
export function answerNotes(answer: string): string[] {
  const notes: string[] = [];
  let rest = answer.trim();
  for (let m = NOTE_AT_END.exec(rest); m; m = NOTE_AT_END.exec(rest)) {
    notes.unshift(m[1]);
    rest = rest.slice(0, m.index);
  }
  return notes;
}
