// Failures as the user reads them. The backend's own messages are short Chinese sentences that
// name what failed and at most a host; a few answers name a command or a library instead (a command
// the program does not know, an argument the page sent wrong) and are
// turned into a sentence about what the user asked for, never a command name; a text with no word
// of the user's language (an exception's own) becomes a plain sentence. Whatever arrives,
// what is shown holds no whole address (only its host), no library's English after " -> ", no
// prefix said twice, and stays within `MAX_MESSAGE` characters, a list of names giving way before
// the cause that follows it; the log keeps the raw text.

/** A rejection as text, unchanged. */
export function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

const UNKNOWN_COMMAND = /^Command \S+ not found$/;
const BAD_ARGS = /^invalid args `[^`]*` for command `[^`]*`/;

/** The longest failure text the page shows, in characters. */
export const MAX_MESSAGE = 160;

// An address: its scheme, its host (kept) and whatever follows (dropped: path, query, fragment).
const ADDRESS = /\b[a-z][a-z0-9+.-]*:\/\/(?:[^\s/?#@]*@)?([^\s/?#，。；、）)」]+)[^\s，。；、）)」]*/gi;
const CJK = /[\u3000-\u9fff\uff00-\uffef]/;
// A frame said twice in a row: "删除失败：删除失败：…".
const REPEATED_FRAME = /^([^：:]{1,40}失败(?:（[^）]*）)?\s*[：:]\s*)\1+/;

/** At most `max` characters, the end replaced by "…" when cut. */
export function clip(text: string, max: number = MAX_MESSAGE): string {
  const chars = Array.from(text);
  return chars.length <= max ? text : `${chars.slice(0, max - 1).join('')}…`;
}

const length = (text: string) => Array.from(text).length;

// A list of names joined by "、" (the files a pack lacks), with the count the backend may give after
// it ("a.jar、b.jar、c.jar 等 5 个").
const NAME_LIST = /[^\s：:；;，,、（）()「」]+(?:、[^\s：:；;，,、（）()「」]+)+(?:\s*等\s*(\d+)\s*([个项]\S*?)(?=[；;，,。）)]|$))?/gu;

/**
 * At most `max` characters, what follows a list of names kept: a sentence too long gives up the
 * names of its lists first (the first name and the count stay), then the end of the first name,
 * and only then its own end, so the cause after the names is still read.
 */
export function fit(text: string, max: number = MAX_MESSAGE): string {
  let t = text;
  const lists = [...text.matchAll(NAME_LIST)].sort((a, b) => b[0].length - a[0].length);
  for (const m of lists) {
    const over = length(t) - max;
    if (over <= 0) break;
    const whole = m[0];
    const names = (m[1] !== undefined ? whole.slice(0, whole.lastIndexOf('等')).trim() : whole).split('、');
    // A count the backend wrote after the list stays; one that it did not is added.
    const counted = m[1] !== undefined || /^\s*等/.test(t.slice(t.indexOf(whole) + whole.length));
    const count = m[1] !== undefined ? ` 等 ${m[1]} ${m[2]}` : counted ? '' : ` 等 ${names.length} 个`;
    let keep = names.length - 1;
    while (keep > 1 && length(whole) - length(names.slice(0, keep).join('、') + count) < over) keep--;
    let shorter = names.slice(0, keep).join('、') + count;
    const still = over - (length(whole) - length(shorter));
    // One name left, itself too long: its end gives way, down to a few characters.
    if (keep === 1 && still > 0) {
      const name = Array.from(names[0]);
      const room = Math.max(8, name.length - still - 1);
      if (room < name.length) shorter = `${name.slice(0, room).join('')}…${count}`;
    }
    t = t.replace(whole, shorter);
  }
  return clip(t, max);
}

// A service's own English quoted after the sentence ("（Invalid credentials. Invalid username or
// password.）"): words and no figure, nothing in the user's language. The log keeps it.
const FOREIGN_ASIDE = /\s*[（(]([^（）()]*)[）)]/g;
const isForeignAside = (inside: string) => !CJK.test(inside) && !/\d/.test(inside) && /[A-Za-z]{2,}\W+[A-Za-z]{2,}/.test(inside);

// An address the player is told to match ("应以 https://…/oauth20_desktop.srf 开头"): guidance,
// not the address of a failure, so it is kept whole.
const GUIDANCE_AFTER = /^\s*开头/;

/** A message made fit to show: hosts in place of addresses, no English tail, no doubled frame, clipped. */
export function tidyMessage(text: string): string {
  // Punctuation that ends the sentence around an address is not part of it.
  let t = text.replace(ADDRESS, (whole: string, host: string, at: number, all: string) => {
    if (GUIDANCE_AFTER.test(all.slice(at + whole.length)) && !/[?#]/.test(whole)) return whole;
    const trailing = /[:.,;!]+$/.exec(whole)?.[0] ?? '';
    return host.replace(/[:.,;!]+$/, '') + trailing;
  });
  // A chain's later parts that are a library's English (" -> Failed to connect …") are for the log.
  const parts = t.split(' -> ');
  t = [parts[0], ...parts.slice(1).filter((p) => CJK.test(p))].join(' -> ');
  t = t.replace(FOREIGN_ASIDE, (whole: string, inside: string) => (isForeignAside(inside) ? '' : whole));
  t = t.replace(REPEATED_FRAME, '$1');
  return fit(t.trim(), MAX_MESSAGE);
}

/** What the page says for a failure that holds no word of the user's language. */
export const INTERNAL_MESSAGE = '内部错误：程序遇到了意外的问题，操作没有完成';

// "内部错误：{an exception's own text}" from a backend that let it through.
const INTERNAL = /^内部错误\s*[：:]\s*/;

/** The text to show for a failure: the backend's message, or a plain sentence for internal ones. */
export function userMessage(e: unknown): string {
  const text = errorText(e).trim();
  if (UNKNOWN_COMMAND.test(text)) return '此功能在当前版本中尚未开放';
  if (BAD_ARGS.test(text)) return '页面发出的请求不完整，请刷新页面后重试';
  if (text === '') return '未知错误';
  // A runtime's or a library's English alone (an exception's text, "Failed to fetch") is for the log.
  if (!CJK.test(text.replace(INTERNAL, ''))) return INTERNAL_MESSAGE;
  return tidyMessage(text);
}

// The backend's general frames ("删除失败：", "请求失败 host: ", "操作失败（游戏是否仍在运行？）："),
// which the page's own "{what}失败" replaces; a hint in a frame's parentheses is kept after the cause.
const GENERAL_FRAME = /^(?:操作|删除|重命名|请求)失败(（[^）]*）)?(?:\s+[^\s：:，。]+)?\s*[：:]\s*/;
// A frame of a lower layer's own that says what failed in its words ("启动 Java 失败: …").
const OWN_FRAME = /^[^：:，。；（）]{1,40}?失败(?:（[^）]*）)?(?:\s+[^\s：:，。]+)?\s*[：:]/;
// A sentence that ends by saying what failed ("下载 forge 安装器失败", "皮肤站登录失败（…）"): its
// own frame, which another would only repeat. A bare verb ("读取失败") names nothing and is framed.
const ENDS_FAILED = /^(.*?)失败(?:[（(][^（）()]*[）)])?[。.]?$/;
const endsFailed = (text: string) => Array.from(ENDS_FAILED.exec(text)?.[1] ?? '').length >= 4;

/**
 * "{what}失败：{message}": the frame for a failure whose message alone would not say what failed.
 * "失败" is said once: a message that already says what failed (a frame of its own, or a sentence
 * that ends in "失败") is shown as it is, and a general
 * frame of the backend's gives way to the page's. The whole sentence, frame included, is clipped.
 */
export function failedText(what: string, e: unknown): string {
  const message = userMessage(e);
  if (message.startsWith(`${what}失败`)) return message;
  let cause = message;
  let hints = '';
  for (let frame = GENERAL_FRAME.exec(cause); frame && cause.length > frame[0].length; frame = GENERAL_FRAME.exec(cause)) {
    cause = cause.slice(frame[0].length);
    hints = (frame[1] ?? '') + hints;
  }
  if (OWN_FRAME.test(cause) || endsFailed(cause)) return fit(`${cause}${hints}`, MAX_MESSAGE);
  return fit(`${what}失败：${cause}${hints}`, MAX_MESSAGE);
}
