import { describe, expect, it } from 'vitest';
import type { JavaInfo } from '../api/types';
import { deferred } from '../testing/deferred';
import { memoryStorage } from '../testing/memoryStorage';
import {
  createPreferenceActions,
  currentTab,
  isolationShown,
  javaOptions,
  latestOffer,
  memoryText,
  presetSize,
  sameColor,
  sizeFromInput,
  stepState,
  wallpaperLook,
  wizardSteps,
  type PreferenceApi,
} from './preferences';
import { defaultSettings, SETTINGS_KEY, type AppSettings } from './settings';
import { createSettingsStore } from './settingsStore';
import { createStore } from './store';

describe('derived texts and inputs', () => {
  it.each([
    [{ page: 'settings' }, 'account'],
    [{ page: 'settings', tab: 'runtime' }, 'runtime'],
    [{ page: 'settings', tab: 'storage' }, 'storage'],
    [{ page: 'settings', tab: 'nonsense' }, 'account'],
  ])('the route %j shows the tab %s', (route, tab) => {
    expect(currentTab(route)).toBe(tab);
  });

  it.each([
    ['1920', 854, 1920],
    ['', 854, 854],
    ['  ', 480, 480],
    ['0', 480, 480],
    ['abc', 854, 854],
    // No other bound is applied: a negative number is stored as typed.
    ['-5', 854, -5],
  ])('the size input "%s" stores %s → %s', (text, fallback, expected) => {
    expect(sizeFromInput(text, fallback)).toBe(expected);
  });

  it.each([
    ['1920x1080', { winWidth: 1920, winHeight: 1080 }],
    ['854x480', { winWidth: 854, winHeight: 480 }],
    ['', null],
    ['0x720', null],
    ['1280', null],
    ['axb', null],
  ])('the preset "%s"', (value, expected) => {
    expect(presetSize(value)).toEqual(expected);
  });

  it.each([
    [4096, '4096 MB（4.0 GB）'],
    [1536, '1536 MB（1.5 GB）'],
    ['4096', '4096 MB（4.0 GB）'],
    [Number.NaN, '4096 MB（4.0 GB）'],
  ])('memory %s reads "%s"', (memory, text) => {
    expect(memoryText(memory)).toBe(text);
  });

  it.each([
    [{ wpOpacity: 0.86, wpBlur: 12 }, { opacity: 0.86, blur: 12, percent: 86 }],
    [{ wpOpacity: 0.55, wpBlur: 0 }, { opacity: 0.55, blur: 0, percent: 55 }],
    [{ wpOpacity: null, wpBlur: 'x' }, { opacity: 0.86, blur: 12, percent: 86 }],
  ])('the wallpaper sliders of %j', (stored, expected) => {
    expect(wallpaperLook(stored as unknown as AppSettings)).toEqual(expected);
  });

  it.each([
    ['', 'auto'],
    [undefined, 'auto'],
    ['shared', 'shared'],
    // An unknown stored value matches no segment until one is picked.
    ['sideways', 'sideways'],
  ])('the isolation %j shows %s', (stored, shown) => {
    expect(isolationShown(stored)).toBe(shown);
  });

  it('swatches compare colours without regard to case', () => {
    expect(sameColor('#2bb639', '#2BB639')).toBe(true);
    expect(sameColor('#2bb63a', '#2BB639')).toBe(false);
    expect(sameColor(7, '#2BB639')).toBe(false);
  });

  const found: JavaInfo[] = [
    { path: '/usr/lib/jvm/21/bin/java', version: '21.0.2', major: 21 },
    { path: '/usr/lib/jvm/17/bin/java', version: '17.0.9', major: 17 },
  ];
  it.each([
    ['auto', ['auto', '/usr/lib/jvm/21/bin/java', '/usr/lib/jvm/17/bin/java']],
    ['/usr/lib/jvm/17/bin/java', ['auto', '/usr/lib/jvm/21/bin/java', '/usr/lib/jvm/17/bin/java']],
    ['/opt/j/bin/java', ['auto', '/usr/lib/jvm/21/bin/java', '/usr/lib/jvm/17/bin/java', '/opt/j/bin/java']],
  ])('the Java options with %s chosen', (java, values) => {
    const options = javaOptions(java, found);
    expect(options.map((o) => o.value)).toEqual(values);
    expect(options[1].label).toBe('Java 21 (21.0.2) — /usr/lib/jvm/21/bin/java');
    if (values.length === 4) expect(options[3].label).toBe('自定义：/opt/j/bin/java');
  });
});

describe('the wizard', () => {
  it.each([
    [false, 1, ['current', 'todo', 'todo'], '下载首个版本'],
    [false, 3, ['done', 'done', 'current'], '下载首个版本'],
    [true, 2, ['done', 'current', 'done'], '已检测到版本'],
    // Current wins over done.
    [true, 3, ['done', 'done', 'current'], '已检测到版本'],
  ])('instances %s, step %s', (hasInstances, step, states, third) => {
    expect([1, 2, 3].map((n) => stepState(step, n, hasInstances))).toEqual(states);
    expect(wizardSteps(hasInstances).map((s) => s.label)).toEqual(['确认存储目录', '设置游戏账号', third]);
  });

  const v = (id: string) => ({ id, url: `https://x/${id}.json` });
  it.each([
    ['the latest release', { latest: { release: '1.20.1' }, versions: [v('24w01a'), v('1.20.1')] }, '1.20.1'],
    ['the first entry without it', { latest: { release: 'gone' }, versions: [v('24w01a'), v('1.20.1')] }, '24w01a'],
    ['none for an empty list', { latest: { release: '1.20.1' }, versions: [] }, null],
    ['none for a broken answer', { versions: 'x' }, null],
    ['none for no answer', null, null],
  ])('offers %s', (_name, manifest, id) => {
    expect(latestOffer(manifest as never)?.id ?? null).toBe(id);
  });
});

// The actions on a real settings store over a storage in memory; the backend is the given
// functions, and the toasts and questions are recorded.
function harness(api: Partial<PreferenceApi>, start: Partial<AppSettings> = {}, answer = false) {
  const storage = memoryStorage({ [SETTINGS_KEY]: JSON.stringify({ ...defaultSettings, root: '/games', ...start }) });
  const settings = createSettingsStore(storage);
  const rec = { toasts: [] as [string, string | undefined][], questions: [] as string[], calls: [] as string[] };
  const uri = createStore<string | null>(null);
  const record = <T extends (...a: never[]) => unknown>(name: string, fn: T | undefined) =>
    ((...a: never[]) => {
      rec.calls.push(`${name} ${JSON.stringify(a)}`);
      return fn ? fn(...a) : Promise.reject(`Command ${name} not found`);
    }) as unknown as T;
  const actions = createPreferenceActions({
    api: {
      instances: record('list_instances', api.instances),
      detectJava: record('detect_java', api.detectJava),
      pickFiles: record('pick_files', api.pickFiles),
      pickFolder: record('pick_folder', api.pickFolder),
      setWallpaper: record('set_wallpaper', api.setWallpaper),
      clearWallpaper: record('clear_wallpaper', api.clearWallpaper),
      openFolder: record('open_folder', api.openFolder),
    },
    settings,
    toasts: { show: (text, kind) => void rec.toasts.push([text, kind]) },
    wallpaper: { uri },
    confirm: async (_title, message) => {
      rec.questions.push(message);
      return answer;
    },
  });
  const stored = () => JSON.parse(storage.getItem(SETTINGS_KEY)!) as AppSettings;
  return { actions, settings, rec, stored, uri };
}

describe('the game root is kept only once the backend lists it', () => {
  it('keeps a root the listing accepts, and saves it', async () => {
    const h = harness({ instances: async () => [] }, { isolation: 'shared' });
    expect(await h.actions.commitRoot(' /home/me/.minecraft ')).toEqual({ ok: true });
    expect(h.rec.calls).toEqual(['list_instances ["/home/me/.minecraft","shared"]']);
    expect(h.stored().root).toBe('/home/me/.minecraft');
  });

  it.each([
    ['a relative path, without asking', 'games', '请填写完整的文件夹路径：games', 0],
    ['the listing refusing the home folder', '/home/me', '不能把此文件夹用作游戏目录：/home/me', 1],
    ['a listing that names a command', '/x', '此功能在当前版本中尚未开放', 1],
  ])('refuses %s and keeps the old root', async (_name, path, reason, calls) => {
    const h = harness({
      instances: async (root) => {
        if (root === '/x') throw 'Command list_instances not found';
        throw `不能把此文件夹用作游戏目录：${root}`;
      },
    });
    expect(await h.actions.commitRoot(path)).toEqual({ ok: false, reason });
    expect(h.rec.calls).toHaveLength(calls);
    expect(h.stored().root).toBe('/games');
  });

  it('the same root asks nothing; a picked folder goes through the same check', async () => {
    const h = harness({ instances: async () => [], pickFolder: async () => 'D:\\Games\\mc' });
    expect(await h.actions.commitRoot('/games')).toEqual({ ok: true });
    expect(h.rec.calls).toEqual([]);
    expect(await h.actions.pickRoot()).toEqual({ ok: true });
    expect(h.settings.settings.get().root).toBe('D:\\Games\\mc');
    expect(h.rec.calls[1]).toMatch(/^list_instances/);
  });

  it('an earlier root whose listing answers late does not replace the one chosen after it', async () => {
    const slow = deferred<never[]>();
    const h = harness({ instances: (root) => (root === '/slow' ? slow.promise : Promise.resolve([])) });
    const first = h.actions.commitRoot('/slow');
    expect(await h.actions.commitRoot('/fast')).toEqual({ ok: true });
    slow.resolve([]);
    // Superseded: nothing kept and nothing to say under the field.
    expect(await first).toEqual({ ok: true, superseded: true });
    expect(h.stored().root).toBe('/fast');

    const refused = deferred<never[]>();
    const g = harness({ instances: (root) => (root === '/slow' ? refused.promise : Promise.resolve([])) });
    const late = g.actions.commitRoot('/slow');
    await g.actions.commitRoot('/fast');
    refused.reject('不能把此文件夹用作游戏目录：/slow');
    expect(await late).toEqual({ ok: true, superseded: true });
    expect(g.stored().root).toBe('/fast');
  });

  it('a cancelled pick changes nothing; a failed one says why', async () => {
    const cancelled = harness({ pickFolder: async () => null });
    expect(await cancelled.actions.pickRoot()).toBeNull();
    expect(cancelled.rec.toasts).toEqual([]);
    const failed = harness({ pickFolder: () => Promise.reject('无法打开文件夹选择器') });
    expect(await failed.actions.pickRoot()).toBeNull();
    expect(failed.rec.toasts).toEqual([['无法打开文件夹选择器', 'error']]);
    expect(failed.stored().root).toBe('/games');
  });
});

describe('a Java executable is kept once the scan knows it or the user says so', () => {
  const scan = async () => [{ path: '/usr/lib/jvm/17/bin/java', version: '17.0.9', major: 17 }];

  it('keeps a runtime the scan found, with its version', async () => {
    const h = harness({ detectJava: scan });
    expect(await h.actions.chooseJava('/usr/lib/jvm/17/bin/java')).toEqual({ ok: true, note: '已选用 Java 17 (17.0.9)' });
    expect(h.rec.calls).toEqual(['detect_java ["/games"]']);
    expect(h.stored().java).toBe('/usr/lib/jvm/17/bin/java');
    expect(h.rec.questions).toEqual([]);
  });

  it.each([
    ['a file that is not java or javaw, without asking', '/usr/bin/python3', false, /「python3」不是 Java 程序/, 0],
    ['an unknown java the user declines', '/opt/j/bin/java', false, /^未采用「\/opt\/j\/bin\/java」：本机扫描没有找到这个 Java$/, 1],
  ])('refuses %s', async (_name, path, answer, reason, scans) => {
    const h = harness({ detectJava: scan }, { java: 'auto' }, answer);
    const r = await h.actions.chooseJava(path);
    expect(r.ok).toBe(false);
    expect(!r.ok && r.reason).toMatch(reason);
    expect(h.rec.calls).toHaveLength(scans);
    expect(h.stored().java).toBe('auto');
  });

  it('keeps an unknown java the user confirms, after saying why it asks', async () => {
    const h = harness({ detectJava: scan }, {}, true);
    expect((await h.actions.chooseJava('C:\\jdk\\bin\\javaw.exe')).ok).toBe(true);
    expect(h.rec.questions[0]).toMatch(/没有「C:\\jdk\\bin\\javaw.exe」/);
    expect(h.stored().java).toBe('C:\\jdk\\bin\\javaw.exe');
  });

  it('a scan that fails refuses with its reason', async () => {
    const h = harness({ detectJava: () => Promise.reject('无法读取文件夹') }, { java: '/j/bin/java' });
    expect(await h.actions.chooseJava('/k/bin/java')).toEqual({ ok: false, reason: '无法检查所选的 Java：无法读取文件夹' });
    expect(h.stored().java).toBe('/j/bin/java');
  });

  it('the picker: a pick is checked, a cancel does nothing, a failure is a toast', async () => {
    const picks = [['/usr/lib/jvm/17/bin/java'], []];
    const h = harness({ detectJava: scan, pickFiles: async () => picks.shift()! });
    expect((await h.actions.pickJava())?.ok).toBe(true);
    expect(h.rec.calls[0]).toBe('pick_files ["选择 java.exe 或 javaw.exe","Java 可执行文件 (java.exe;javaw.exe)|java.exe;javaw.exe|所有文件 (*.*)|*.*",false]');
    expect(await h.actions.pickJava()).toBeNull();
    const failed = harness({});
    expect(await failed.actions.pickJava()).toBeNull();
    expect(failed.rec.toasts).toEqual([['此功能在当前版本中尚未开放', 'error']]);
  });
});

describe('wallpaper and folder actions', () => {
  it('apply a picked image for this root, clear it, and report a refusal', async () => {
    const answers = [['/p/a.png'], ['/p/huge.png'], []];
    const h = harness({
      pickFiles: async () => answers.shift()!,
      setWallpaper: async (_root, path) => {
        if (path.includes('huge')) throw '图片超过 16 MB，不能用作壁纸';
        return { data_uri: 'data:image/png;base64,AA' };
      },
      clearWallpaper: async () => ({ cleared: true }),
    });
    await h.actions.pickWallpaper();
    expect(h.uri.get()).toBe('data:image/png;base64,AA');
    expect(h.rec.calls[1]).toBe('set_wallpaper ["/games","/p/a.png"]');
    await h.actions.pickWallpaper();
    expect(h.uri.get()).toBe('data:image/png;base64,AA');
    await h.actions.pickWallpaper();
    await h.actions.clearWallpaper();
    expect(h.uri.get()).toBeNull();
    expect(h.rec.toasts).toEqual([
      ['背景壁纸已应用！', 'success'],
      ['图片超过 16 MB，不能用作壁纸', 'error'],
      ['已恢复纯色背景', 'info'],
    ]);
  });

  it('opening the root says what failed', async () => {
    const h = harness({ openFolder: () => Promise.reject('找不到文件管理器') });
    await h.actions.openRoot();
    expect(h.rec.calls).toEqual(['open_folder ["/games",[]]']);
    expect(h.rec.toasts).toEqual([['打开游戏目录失败：找不到文件管理器', 'error']]);
  });
});
