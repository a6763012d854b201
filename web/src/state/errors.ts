// Failures as the user reads them. The backend's own messages are Chinese sentences and are shown
// unchanged; a few answers name a command instead (a command the program does not know, an
// argument the page sent wrong) and are turned into a sentence about what the user asked for,
// never a command name.

/** A rejection as text, unchanged. */
export function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

const UNKNOWN_COMMAND = /^Command \S+ not found$/;
const BAD_ARGS = /^invalid args `[^`]*` for command `[^`]*`/;

/** The text to show for a failure: the backend's message, or a plain sentence for internal ones. */
export function userMessage(e: unknown): string {
  const text = errorText(e).trim();
  if (UNKNOWN_COMMAND.test(text)) return '此功能在当前版本中尚未开放';
  if (BAD_ARGS.test(text)) return '页面发出的请求不完整，请刷新页面后重试';
  if (text === '') return '未知错误';
  return text;
}

/** "{what}失败：{message}": the frame for a failure whose message alone would not say what failed. */
export function failedText(what: string, e: unknown): string {
  return `${what}失败：${userMessage(e)}`;
}
